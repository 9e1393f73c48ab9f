// The lines of a contract or supplementary agreement, each with the proposal line it came from.
#include <string>
#include <utility>
#include <vector>

#include "controller/procedure/specification/pages.h"
#include "controller/procedure/specification/save.h"
#include "lib/form/context.h"
#include "lib/references/xrefs.h"
#include "lib/specification/form.h"
#include "middleware/render/render.h"

namespace controller::procedure::specification::detail {

namespace {

namespace render = middleware::render;
namespace sp = lib::specification;
using lib::contract::Contract;
using Line = sp::SpecificationWithDistribution;

base::Result<Contract> ReadContract(const diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.contracts) return base::Fail(base::Code::kUnavailable, "specification pages: no contracts client");
  return p.contracts->GetContract(p.ID(c, "entityId"), user);
}

lib::form::Form LineForm(const Line& line, const lib::auth::User& user, const Contract& contract, const Pages& p) {
  return sp::FormContract(line, user, contract.MetaInfo.ProposalId, contract.MetaInfo.ProcedureId, contract.ContractId,
                          p.form_hooks);
}

}  // namespace

void ListContract(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto contract = ReadContract(c, user, p);
  if (!contract) return render::Error(c, contract.error());
  const OwnerRights rights = RightsOf(sp::kContract);
  // The page shows the whole contract record: it asks the view right, as the lot's page does.
  if (!contract->HasAccess(rights.view)) return Forbidden(c);
  auto form = LineForm(Line{}, user, *contract, p);
  const std::uint64_t owner = contract->ContractId;

  if (c.Request.IsPost()) {
    // A contract tied to plan positions is blocked in the page only: a direct save still lands.
    SaveSteps<Line> steps{
        .can_edit = contract->HasAccess(rights.edit),
        .entity = sp::kContract,
        .owner = owner,
        .invalid = PlainInvalid,
        .read = [&](std::uint64_t id) { return p.specification->ItemContract(user, id); },
        .map = [](const lib::form::Form& f, Line& line) { return sp::MapContractForm(f, line); },
        .save =
            [&](const Line& line) { return p.specification->EditSpecItemContract(user, sp::kContract, owner, line); },
    };
    return SaveLine(c, form, steps);
  }

  const nlohmann::json& number_value = contract->MetaInfo.FormValues.ValueOf("contract_number");
  const std::string number = Text(number_value);
  lib::references::XRefs xrefs{.Type = std::string(sp::kContract),
                               .Id = owner,
                               .Number = number,
                               .Name = Text(contract->MetaInfo.FormValues.ValueOf("contract_object")),
                               .TypeName = contract->MetaInfo.TypeName};
  auto links = contract->Menu(p.ids);
  if (!p.refs) return render::Error(c, base::Error(base::Code::kUnavailable, "references: no client"));
  auto refs = p.refs->GetContractRefs(user, owner);
  if (!refs) return render::Error(c, refs.error());
  p.LogView(user, std::string(sp::kContract), owner, {std::string(kTag)});
  const bool can_edit = contract->HasAccess(rights.edit);
  const bool can_delete = contract->HasAccess(rights.remove);
  const std::uint64_t proposal = contract->MetaInfo.ProposalId;
  const std::uint64_t procedure = contract->MetaInfo.ProcedureId;
  render::HTML(c, "procedure/specification/contract.html",
               {{"entity", tmpl::Value(std::string(sp::kContract))},
                {"entityId", tmpl::Value(owner)},
                {"entityKey", tmpl::Value(c.Request.Param("entityId"))},
                {"proposalId", tmpl::Value(proposal)},
                {"procedureId", tmpl::Value(procedure)},
                {"xrefs", tmpl::Value::From(std::move(xrefs))},
                {"number", tmpl::Value(number)},
                {"links", tmpl::Value::From(std::move(links))},
                {"entityName", tmpl::Value(std::string(sp::kContract))},
                {"contract", tmpl::Value::From(std::move(*contract))},
                {"formTemplate", tmpl::Value::From(form.Context())},
                {"canEdit", tmpl::Value(can_edit)},
                {"canDelete", tmpl::Value(can_delete)},
                {"isBlocked", tmpl::Value(!refs->GpzItems.empty())}});
}

void GridContract(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto contract = ReadContract(c, user, p);
  if (!contract) return GridFailWith(c, contract.error());
  const OwnerRights rights = RightsOf(sp::kContract);
  if (!contract->HasAccess(rights.view)) return GridFail(c, kGridNotAllowed);
  auto lines = p.specification->SpecListContract(user, sp::kContract, contract->ContractId);
  if (!lines) return GridFailWith(c, lines.error());
  render::JSON(c, Grid<sp::ListContract>{.items = std::move(*lines),
                                         .canEdit = contract->HasAccess(rights.edit),
                                         .canDelete = contract->HasAccess(rights.remove)});
}

void ItemContract(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto contract = ReadContract(c, user, p);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess(RightsOf(sp::kContract).edit)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->ItemContract(user, *id);
  if (!line) return FailWith(c, line.error());
  if (!OwnedBy(*line, sp::kContract, contract->ContractId)) return Fail(c, kNotAllowed);
  auto form = LineForm(*line, user, *contract, p);
  render::JSON(c, ItemAnswer{ItemObject(form, *line, line->ForeignSpecId)});
}

void ItemDeleteContract(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto contract = ReadContract(c, user, p);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess(RightsOf(sp::kContract).remove)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->ItemContract(user, *id);
  if (!line) return FailWith(c, line.error());
  if (!OwnedBy(*line, sp::kContract, contract->ContractId)) return Fail(c, kNotAllowed);
  if (auto deleted = p.specification->DeleteItem(user, *id); !deleted) return FailWith(c, deleted.error());
  render::JSON(c, Reply{.Error = "", .Result = true});
}

}  // namespace controller::procedure::specification::detail
