// The lines of a procedure's lot and of a participant's proposal, under the procedure's
// header. Every right is one the back end gives the user on the lot.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/procedure/specification/pages.h"
#include "controller/procedure/specification/save.h"
#include "lib/form/context.h"
#include "diverere/tools/tools.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "lib/references/xrefs.h"
#include "lib/specification/form.h"
#include "middleware/render/render.h"

namespace controller::procedure::specification::detail {

namespace {

namespace render = middleware::render;
namespace sp = lib::specification;
using lib::procedure::ApprovalEntity;

// Added beside kTag by ListProposal alone, so the views of a proposal's lines can be told from
// those of a lot in the event log.
constexpr std::string_view kProposalsTag = "ЗаявкиУчастников";

// Pages.procedures may be null, and the check shared by the routes looks only at the specification
// client. The handlers here therefore answer this error themselves before they use procedures.
base::Error NoBackEnd() { return base::Error(base::Code::kUnavailable, "specification pages: no procedure client"); }

// The numbers come from the procedure's own fields. Fill then adds to them from Meta_info, and it
// takes the scrambler as well as the map. The designated initializers must keep the order in which
// XProcLinks declares its members, or this will not compile.
lib::procedure::xlinks::XProcLinks ProcLinks(const ApprovalEntity& procedure, const Pages& p) {
  lib::procedure::xlinks::XProcLinks links{.GpzId = procedure.Gpz_item_id,
                                           .ProcNumber = procedure.ProcNumber,
                                           .GpzNumber = procedure.GpzNumber,
                                           .GpzPosNumber = procedure.Entity_number,
                                           .ProcId = procedure.ProcId};
  links.Fill(procedure.Meta_info, p.ids);
  return links;
}

// Text turns a missing or non-string tender_object into an empty name, so a sparse Meta_info still
// gives a usable header.
lib::references::XRefs ProcRefs(const ApprovalEntity& procedure, std::uint64_t procedure_id) {
  lib::references::XRefs refs{.Type = "procedure",
                              .Id = procedure_id,
                              .Number = procedure.Entity_number,
                              .Name = Text(procedure.Meta_info.ValueOf("tender_object"))};
  // TypeName comes from the entry's Label, not from its value. find is used so that a procedure
  // without the entry keeps the default TypeName.
  if (const auto it = procedure.Meta_info.find("procedure_type_name"); it != procedure.Meta_info.end())
    refs.TypeName = Text(it->second.Label);
  return refs;
}

// Whether plan positions are linked to the procedure.
base::Result<bool> Linked(const lib::auth::User& user, const Pages& p, std::uint64_t procedure_id) {
  // An absent client is an error and not "not linked". Were it false, the lot page would offer
  // editing while the link is unknown.
  if (!p.refs) return std::unexpected(base::Error(base::Code::kUnavailable, "references: no client"));
  auto refs = p.refs->GetProcedureRefs(user, procedure_id);
  if (!refs) return std::unexpected(refs.error());
  // One plan position is enough: a list of one gives true, an empty list gives false.
  return !refs->GpzItems.empty();
}

// Goes out through Fail, so the answer is the {"Error", "Result"} JSON with the kPlanLink text in
// front of the public reason. That holds for the page handlers ListLot and ListProposal too.
void PlanLinkFailed(diverere::Context& c, const base::Error& e) {
  Fail(c, std::string(kPlanLink) + render::Public(c, e).Text());
}

// A proposal of the path with its lot.
struct ProposalAndLot {
  lib::procedure::Proposal proposal;
  lib::procedure::Lot lot;
};

// Dereferences p.procedures unchecked, so the caller must have tested it. ProposalForJson and
// ListProposal both do so first.
base::Result<lib::procedure::Proposal> ReadProposal(const diverere::Context& c, const lib::auth::User& user,
                                                    const Pages& p) {
  auto read = p.procedures->GetProcedureProposal(p.ID(c, "entityId"), p.ID(c, "proposalId"), user.UserID);
  if (!read) return std::unexpected(read.error());
  // A successful call may still carry no proposal, or one with ID 0. Both become kNotFound here,
  // so callers can rely on a proposal with a non-zero ID.
  if (!*read || (*read)->ID == 0) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return std::move(**read);
}

// GetLot takes scrambled keys. The proposal's plain LotId is therefore scrambled again, while
// entityId passes on just as it stands in the path. The lot thus follows from the proposal and is
// not chosen by the request.
base::Result<lib::procedure::Lot> ReadProposalLot(const diverere::Context& c, const lib::auth::User& user,
                                                  const Pages& p, const lib::procedure::Proposal& proposal) {
  return p.procedures->GetLot(p.ids.EncryptURLUint(proposal.LotId), c.Request.Param("entityId"), user.UserID);
}

// The proposal and its lot for the JSON routes; a failure of either answers {"error": text}.
std::optional<ProposalAndLot> ProposalForJson(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.procedures) {
    GridFailWith(c, NoBackEnd());
    return std::nullopt;
  }
  auto proposal = ReadProposal(c, user, p);
  if (!proposal) {
    GridFailWith(c, proposal.error());
    return std::nullopt;
  }
  // The order is fixed, since the lot's key is made from the proposal's LotId.
  auto lot = ReadProposalLot(c, user, p, *proposal);
  if (!lot) {
    GridFailWith(c, lot.error());
    return std::nullopt;
  }
  // Both values are moved out of their results, so neither local may be read after this line.
  return ProposalAndLot{std::move(*proposal), std::move(*lot)};
}

// Shared by the lot handlers. It tests the client itself, so GridLot, ItemLot, ItemDeleteLot and
// UpdateByGpz need no test of their own. Both keys go to the service still scrambled.
base::Result<lib::procedure::Lot> ReadLot(const diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.procedures) return std::unexpected(NoBackEnd());
  return p.procedures->GetLot(c.Request.Param("lotId"), c.Request.Param("entityId"), user.UserID);
}

// ItemGpz returns a wider line than the plain Specification that SaveSteps and OwnedBy work with,
// hence the cast. ItemLot calls ItemGpz directly because FormGPZ needs the whole line.
base::Result<sp::Specification> LotLine(const lib::auth::User& user, const Pages& p, std::uint64_t id) {
  auto line = p.specification->ItemGpz(user, id);
  if (!line) return std::unexpected(line.error());
  return static_cast<sp::Specification>(*line);
}

}  // namespace

// Serves both the page and the POST that saves one of its lines. What stands above the POST branch
// applies to both, so a save needs the view right as well as the edit right.
void ListLot(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // Tested here although ReadLot tests it too, because GetObject is called before ReadLot.
  if (!p.procedures) return render::Error(c, NoBackEnd());
  const std::string procedure_key = c.Request.Param("entityId");
  const std::uint64_t procedure_id = p.ID(c, "entityId");
  auto procedure = p.procedures->GetObject(procedure_id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  auto lot = ReadLot(c, user, p);
  if (!lot) return render::Error(c, lot.error());
  const OwnerRights rights = RightsOf(sp::kLot);
  if (!lot->HasAccess(rights.view)) return Forbidden(c);
  auto xlinks = ProcLinks(*procedure, p);
  // The itemId placeholder is filled with the procedure's key, the same value as procedureId. The
  // lotId is scrambled afresh from the lot that was read.
  auto links = lib::procedure::PrepareLinks(
      procedure->LinksSlice,
      {{"procedureId", procedure_key}, {"lotId", p.ids.EncryptURLUint(lot->ID)}, {"itemId", procedure_key}},
      c.Request.HTTP.path);
  // Built from an empty line and used by both branches: SaveLine parses the posted values into it,
  // and the page renders its Context as the template of the edit dialog.
  auto form = sp::Form(sp::Specification{}, user, p.form_hooks);
  const std::uint64_t lot_id = lot->ID;

  if (c.Request.HTTP.method == "POST") {
    // The plan link blocks editing in the page only: a direct save still reaches the service.
    SaveSteps<sp::Specification> steps{
        .can_edit = lot->HasAccess(rights.edit),
        .entity = sp::kLot,
        .owner = lot_id,
        .invalid = PlainInvalid,
        .read = [&](std::uint64_t id) { return LotLine(user, p, id); },
        .map = [](const lib::form::Form& f, sp::Specification& line) { return sp::MapForm(f, line); },
        .save =
            [&](const sp::Specification& line) { return p.specification->EditSpecItem(user, sp::kLot, lot_id, line); },
    };
    // The callbacks in steps capture locals by reference. That holds because SaveLine runs them
    // before it returns; steps must not be kept beyond this call.
    return SaveLine(c, form, steps);
  }

  auto xrefs = ProcRefs(*procedure, procedure_id);
  // Read only after the POST branch, so a save does not depend on the references client. On a GET
  // a failure ends the request, since canEdit and canDelete could not be worked out.
  auto linked = Linked(user, p, procedure_id);
  if (!linked) return PlanLinkFailed(c, linked.error());
  // Placed after the last step that can refuse the request, so a page that ended in one of the
  // refusals above leaves no view entry.
  p.LogView(user, LogObject(sp::kLot), lot_id, {std::string(kTag)});
  // The braced list is evaluated from left to right, so "number" reads Entity_number before
  // "procedure" moves the object away. Keep that order. With the edit right held and a linked
  // plan, canEdit is false and isBlocked true, while canUpdate depends on kLinkedRight alone.
  render::HTML(c, "procedure/specification/lot.html",
               {{"entity", tmpl::Value(std::string(sp::kLot))},
                {"entityId", tmpl::Value(procedure_id)},
                {"lotId", tmpl::Value(lot_id)},
                {"entityKey", tmpl::Value(procedure_key)},
                {"lotKey", tmpl::Value(c.Request.Param("lotId"))},
                {"xlinks", tmpl::Value::From(std::move(xlinks))},
                {"xrefs", tmpl::Value::From(std::move(xrefs))},
                {"number", tmpl::Value(procedure->Entity_number)},
                {"links", tmpl::Value::From(std::move(links))},
                {"entityName", tmpl::Value(std::string(NameOf(sp::kLot)))},
                {"procedure", tmpl::Value::From(std::move(*procedure))},
                {"formTemplate", tmpl::Value::From(form.Context())},
                {"canEdit", tmpl::Value(lot->HasAccess(rights.edit) && !*linked)},
                {"canDelete", tmpl::Value(lot->HasAccess(rights.remove) && !*linked)},
                {"isBlocked", tmpl::Value(*linked)},
                {"canUpdate", tmpl::Value(lot->HasAccess(kLinkedRight))}});
}

// Works out canEdit and canDelete by the same rule as ListLot, so the grid and the page around it
// agree.
void GridLot(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto lot = ReadLot(c, user, p);
  if (!lot) return FailWith(c, lot.error());
  const OwnerRights rights = RightsOf(sp::kLot);
  if (!lot->HasAccess(rights.view)) return GridFail(c, kGridNotAllowed);
  // Uses the lot's own ProcId, so there is no need to unscramble entityId again.
  auto linked = Linked(user, p, lot->ProcId);
  if (!linked) return PlanLinkFailed(c, linked.error());
  auto lines = p.specification->SpecListJson(user, sp::kLot, lot->ID);
  if (!lines) return GridFailWith(c, lines.error());
  // The service's answer is already JSON text. JsonText writes it in raw, so it must be one
  // complete JSON value or the whole answer breaks.
  render::JSON(c, Grid<JsonText>{.items = {std::move(*lines)},
                                 .canEdit = lot->HasAccess(rights.edit) && !*linked,
                                 .canDelete = lot->HasAccess(rights.remove) && !*linked});
}

// Feeds the edit dialog, which is why it asks for the edit right and not for the view right.
void ItemLot(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto lot = ReadLot(c, user, p);
  if (!lot) return FailWith(c, lot.error());
  if (!lot->HasAccess(RightsOf(sp::kLot).edit)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->ItemGpz(user, *id);
  if (!line) return FailWith(c, line.error());
  // The rights were checked on the lot of the path, but itemId is a separate number. A line that
  // belongs to another owner is refused here, and the check must stay ahead of the answer.
  if (!OwnedBy(*line, sp::kLot, lot->ID)) return Fail(c, kNotAllowed);
  auto form = sp::FormGPZ(*line, user, p.form_hooks);
  render::JSON(c, ItemObject(form, *line));
}

// Reads the line before deleting it, because DeleteItem is given only the user and the id and not
// the lot. The owner has to be compared here first.
void ItemDeleteLot(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto lot = ReadLot(c, user, p);
  if (!lot) return FailWith(c, lot.error());
  if (!lot->HasAccess(RightsOf(sp::kLot).remove)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = LotLine(user, p, *id);
  if (!line) return FailWith(c, line.error());
  if (!OwnedBy(*line, sp::kLot, lot->ID)) return Fail(c, kNotAllowed);
  if (auto deleted = p.specification->DeleteItem(user, *id); !deleted) return FailWith(c, deleted.error());
  render::JSON(c, Reply{.Error = "", .Result = true});
}

// Refills the lot's lines from the plan positions linked to the lot itself. These come from
// GetLotRefs, whereas Linked asks about the procedure. It is a page route, so failures are error
// pages and not JSON.
void UpdateByGpz(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto lot = ReadLot(c, user, p);
  if (!lot) return render::Error(c, lot.error());
  if (!lot->HasAccess(kLinkedRight)) return Forbidden(c);
  if (!p.refs) return render::Error(c, base::Error(base::Code::kUnavailable, "references: no client"));
  auto refs = p.refs->GetLotRefs(user, lot->ID);
  if (!refs) return render::Error(c, refs.error());
  // Stops before the service is called, so a lot without linked positions is never refilled from
  // an empty list.
  if (refs->GpzItems.empty()) return PageMessage(c, "GPZ references not found");
  // A position listed twice is copied once.
  std::vector<std::uint64_t> positions;
  // Keeps the order of first appearance: ids 5, 7, 5 give 5, 7. The search is linear for each
  // item, so the cost grows with the square of the list.
  for (const auto& item : refs->GpzItems)
    if (std::find(positions.begin(), positions.end(), item.ID) == positions.end()) positions.push_back(item.ID);
  if (auto refilled = p.specification->UpdateLotByGPZ(user, lot->ID, positions); !refilled)
    return render::Error(c, refilled.error());
  // Goes back to the lot's page with the scrambled keys of the request, which ListLot reads as
  // they are.
  diverere::tools::Redirect(
      c, fmt::format("/specification/procedure_lot/list/{}/{}", c.Request.Param("entityId"), c.Request.Param("lotId")),
      302);
}

// The counterpart of ListLot for a participant's proposal. The proposal rights are asked of the
// lot object, since the proposal itself is not queried for rights here.
void ListProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.procedures) return render::Error(c, NoBackEnd());
  const std::string procedure_key = c.Request.Param("entityId");
  const std::uint64_t procedure_id = p.ID(c, "entityId");
  auto procedure = p.procedures->GetObject(procedure_id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  auto proposal = ReadProposal(c, user, p);
  if (!proposal) return GridFail(c, "GetProcedureProposal " + render::Public(c, proposal.error()).Text());
  auto lot = ReadProposalLot(c, user, p, *proposal);
  if (!lot) return GridFail(c, "GetLot" + render::Public(c, lot.error()).Text());
  const OwnerRights rights = RightsOf(sp::kProposal);
  if (!lot->HasAccess(rights.view)) return Forbidden(c);
  auto xlinks = ProcLinks(*procedure, p);
  const std::string lot_key = p.ids.EncryptURLUint(proposal->LotId);
  // The path given here is built from the procedure and lot keys, unlike in ListLot, which passes
  // the request's own path.
  auto links = lib::procedure::PrepareLinks(procedure->LinksSlice,
                                            {{"procedureId", procedure_key},
                                             {"lotId", lot_key},
                                             {"itemId", procedure_key},
                                             {"proposalId", c.Request.Param("proposalId")}},
                                            fmt::format("/procedure/proposal/{}/lot/{}/", procedure_key, lot_key));
  // The proposal form also needs the plain lot and procedure ids, which the lot form does without.
  // As in ListLot, one form serves both the save and the page.
  auto form = sp::FormProposal(sp::SpecificationWithDistribution{}, user, proposal->LotId, procedure_id, p.form_hooks);
  const std::uint64_t proposal_id = proposal->ID;

  if (c.Request.HTTP.method == "POST") {
    using Line = sp::SpecificationWithDistribution;
    // Line is SpecificationWithDistribution throughout, so read, map and save must all use the
    // proposal variants. The owner compared in SaveLine is the proposal's id and not the lot's.
    SaveSteps<Line> steps{
        .can_edit = lot->HasAccess(rights.edit),
        .entity = sp::kProposal,
        .owner = proposal_id,
        .invalid = PlainInvalid,
        .read = [&](std::uint64_t id) { return p.specification->ItemProposal(user, id); },
        .map = [](const lib::form::Form& f, Line& line) { return sp::MapProposalForm(f, line); },
        .save =
            [&](const Line& line) {
              return p.specification->EditSpecItemProposal(user, sp::kProposal, proposal_id, line);
            },
    };
    return SaveLine(c, form, steps);
  }

  auto xrefs = ProcRefs(*procedure, procedure_id);
  auto linked = Linked(user, p, procedure_id);
  if (!linked) return PlanLinkFailed(c, linked.error());
  p.LogView(user, LogObject(sp::kProposal), proposal_id, {std::string(kTag), std::string(kProposalsTag)});
  // As in ListLot, "number" must be listed before "procedure" is moved from. The plan link is
  // passed as isBlocked only: canEdit and canDelete follow from the rights alone.
  render::HTML(c, "procedure/specification/proposal.html",
               {{"entity", tmpl::Value(std::string(sp::kProposal))},
                {"entityId", tmpl::Value(procedure_id)},
                {"proposalId", tmpl::Value(proposal_id)},
                {"lotId", tmpl::Value(proposal->LotId)},
                {"entityKey", tmpl::Value(procedure_key)},
                {"proposalKey", tmpl::Value(c.Request.Param("proposalId"))},
                {"lotKey", tmpl::Value(lot_key)},
                {"xlinks", tmpl::Value::From(std::move(xlinks))},
                {"xrefs", tmpl::Value::From(std::move(xrefs))},
                {"number", tmpl::Value(procedure->Entity_number)},
                {"links", tmpl::Value::From(std::move(links))},
                {"entityName", tmpl::Value(std::string(NameOf(sp::kProposal)))},
                {"procedure", tmpl::Value::From(std::move(*procedure))},
                {"formTemplate", tmpl::Value::From(form.Context())},
                {"canEdit", tmpl::Value(lot->HasAccess(rights.edit))},
                {"canDelete", tmpl::Value(lot->HasAccess(rights.remove))},
                {"isBlocked", tmpl::Value(*linked)}});
}

// ProposalForJson has already answered when it returns nothing. The lines come back typed and are
// encoded here, whereas GridLot passes on ready text.
void GridProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto read = ProposalForJson(c, user, p);
  if (!read) return;
  const OwnerRights rights = RightsOf(sp::kProposal);
  if (!read->lot.HasAccess(rights.view)) return GridFail(c, kGridNotAllowed);
  auto lines = p.specification->SpecListProposal(user, sp::kProposal, read->proposal.ID);
  if (!lines) return GridFailWith(c, lines.error());
  render::JSON(c, Grid<sp::ListProposal>{.items = std::move(*lines),
                                         .canEdit = read->lot.HasAccess(rights.edit),
                                         .canDelete = read->lot.HasAccess(rights.remove)});
}

void ItemProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto read = ProposalForJson(c, user, p);
  if (!read) return;
  if (!read->lot.HasAccess(RightsOf(sp::kProposal).edit)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->ItemProposal(user, *id);
  if (!line) return FailWith(c, line.error());
  // Compared with the id of the proposal that was read, so a line of another proposal on the same
  // lot is refused too.
  if (!OwnedBy(*line, sp::kProposal, read->proposal.ID)) return Fail(c, kNotAllowed);
  auto form = sp::FormProposal(*line, user, read->proposal.LotId, p.ID(c, "entityId"), p.form_hooks);
  // ForeignSpecId becomes the value of the source-line choice in the dialog. ItemLot leaves this
  // argument at its default of 0.
  render::JSON(c, ItemObject(form, *line, line->ForeignSpecId));
}

// Follows the order of ItemDeleteLot: right, line id, stored line, owner, and only then the
// deletion. An error at one of these steps leaves the line in place.
void ItemDeleteProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto read = ProposalForJson(c, user, p);
  if (!read) return;
  if (!read->lot.HasAccess(RightsOf(sp::kProposal).remove)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->ItemProposal(user, *id);
  if (!line) return FailWith(c, line.error());
  if (!OwnedBy(*line, sp::kProposal, read->proposal.ID)) return Fail(c, kNotAllowed);
  if (auto deleted = p.specification->DeleteItem(user, *id); !deleted) return FailWith(c, deleted.error());
  render::JSON(c, Reply{.Error = "", .Result = true});
}

}  // namespace controller::procedure::specification::detail
