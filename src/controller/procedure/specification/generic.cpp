// The owner routes that take the entity from the path, built for plan positions.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/procedure/specification/pages.h"
#include "controller/procedure/specification/save.h"
#include "lib/form/context.h"
#include "controller/procedure/specification/specification.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "lib/references/xrefs.h"
#include "lib/specification/form.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::procedure::specification::detail {

namespace {

namespace render = middleware::render;
namespace sp = lib::specification;

// The owner a generic route names, admitted before anything loads: an entity with a document
// client and a row in the right tables, and the owner's own route right where it has one.
struct GenericOwner {
  std::string entity;
  std::uint64_t id = 0;
  std::shared_ptr<middleware::deps::ObjectClient> client;
  OwnerRights rights;
};

std::optional<GenericOwner> Admit(const diverere::Context& c, const lib::auth::User& user, const Pages& p,
                                  bool changes_lines) {
  GenericOwner o{.entity = c.Request.Param("entity"), .id = p.ID(c, "entityId")};
  o.rights = RightsOf(o.entity);
  if (o.rights.view.empty()) return std::nullopt;
  const auto it = p.documents.find(o.entity);
  if (it == p.documents.end() || !it->second) return std::nullopt;
  o.client = it->second;
  if (o.entity == sp::kContract && !p.Holds(user, kContractsRight)) return std::nullopt;
  if (o.entity == sp::kDemand && !p.Holds(user, changes_lines ? kDemandsEditRight : kDemandsRight)) return std::nullopt;
  return o;
}

// The card actions the owner's rights offer, with the ids of the path filled in.
lib::procedure::Actions CardActions(const diverere::Context& c, const lib::procedure::ApprovalEntity& owner,
                                    const std::string& gpz_key) {
  lib::procedure::Actions offered;
  for (const auto& action : owner.LinksSlice)
    for (const auto& right : action.Rights)
      if (owner.HasAccess(right)) {
        offered.push_back(action);
        break;
      }
  const std::string key = c.Request.Param("entityId");
  return lib::procedure::PrepareLinks(offered, {{"procedureId", key}, {"itemId", key}, {"gpzId", gpz_key}},
                                      c.Request.HTTP.path);
}

void SaveGeneric(diverere::Context& c, const lib::auth::User& user, const Pages& p, const GenericOwner& o,
                 const lib::procedure::ApprovalEntity& owner, lib::form::Form& form) {
  SaveSteps<sp::Specification> steps{
      .can_edit = owner.HasAccess(o.rights.edit),
      .entity = o.entity,
      .owner = o.id,
      .invalid = PlainInvalid,
      .read = [&](std::uint64_t id) -> base::Result<sp::Specification> {
        auto line = p.specification->ItemGpz(user, id);
        if (!line) return std::unexpected(line.error());
        return static_cast<sp::Specification>(*line);
      },
      .map = [](const lib::form::Form& f, sp::Specification& line) { return sp::MapForm(f, line); },
      .save = [&](const sp::Specification& line) { return p.specification->EditSpecItem(user, o.entity, o.id, line); },
  };
  SaveLine(c, form, steps);
}

}  // namespace

void List(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto admitted = Admit(c, user, p, false);
  if (!admitted) return Forbidden(c);
  const GenericOwner& o = *admitted;
  auto owner = o.client->GetObject(o.id, user.UserID);
  if (!owner) return render::Error(c, owner.error());
  if (!owner->HasAccess(o.rights.view)) return Forbidden(c);

  // The plan position's own page links to itself; other owners to the position they came from.
  const std::uint64_t gpz_id = o.entity == sp::kGpz ? o.id : owner->Gpz_item_id;
  lib::procedure::xlinks::XProcLinks xlinks{.GpzId = gpz_id,
                                            .ProcNumber = owner->ProcNumber,
                                            .GpzNumber = owner->GpzNumber,
                                            .GpzPosNumber = owner->Entity_number,
                                            .ProcId = owner->ProcId};
  xlinks.Fill(owner->Meta_info, p.ids);
  auto links = CardActions(c, *owner, p.ids.EncryptURLUint(gpz_id));
  auto form = sp::FormGPZ(sp::SpecificationWithConsolidation{}, user, p.form_hooks);
  services::demands::ConsolidationSession session;
  if (p.demands) {
    if (auto read = p.demands->ConsolidationSessionByGpzId(user, o.id))
      session = *read;
    else
      logger::Print(fmt::format("Get consolidation error {}", read.error().Text()));
  }
  if (c.Request.HTTP.method == "POST") return SaveGeneric(c, user, p, o, *owner, form);

  const bool gpz = o.entity == sp::kGpz;
  lib::references::XRefs xrefs{
      .Type = gpz ? "gpz_item" : o.entity,
      .Id = o.id,
      .Number = gpz ? fmt::format("{}/{}", owner->GpzNumber, owner->Entity_number) : owner->Entity_number,
      .Name = Text(owner->Meta_info.ValueOf("tender_object")),
      .TypeName = "Позиция плана"};
  p.LogView(user, LogObject(o.entity), o.id, {std::string(kTag)});
  const bool can_edit = owner->HasAccess(o.rights.edit);
  const bool can_delete = owner->HasAccess(o.rights.remove);
  render::HTML(c, "procedure/specification/index.html",
               {{"entity", tmpl::Value(o.entity)},
                {"entityId", tmpl::Value(o.id)},
                {"entityKey", tmpl::Value(c.Request.Param("entityId"))},
                {"lotId", tmpl::Value(std::uint64_t{0})},
                {"xlinks", tmpl::Value::From(std::move(xlinks))},
                {"xrefs", tmpl::Value::From(std::move(xrefs))},
                {"number", tmpl::Value(owner->Entity_number)},
                {"links", tmpl::Value::From(std::move(links))},
                {"entityName", tmpl::Value(std::string(NameOf(o.entity)))},
                {"procedure", tmpl::Value::From(std::move(*owner))},
                {"formTemplate", tmpl::Value::From(form.Context())},
                {"canEdit", tmpl::Value(can_edit)},
                {"canDelete", tmpl::Value(can_delete)},
                {"consolidation", tmpl::Value::From(std::move(session))}});
}

void GridAny(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto admitted = Admit(c, user, p, false);
  if (!admitted) return GridFail(c, kGridNotAllowed);
  const GenericOwner& o = *admitted;
  auto owner = o.client->GetObject(o.id, user.UserID);
  if (!owner) return GridFailWith(c, owner.error());
  if (!owner->HasAccess(o.rights.view)) return GridFail(c, kGridNotAllowed);
  auto lines = p.specification->SpecListJson(user, o.entity, o.id);
  if (!lines) return GridFailWith(c, lines.error());
  render::JSON(c, Grid<JsonText>{.items = {std::move(*lines)},
                                 .canEdit = owner->HasAccess(o.rights.edit),
                                 .canDelete = owner->HasAccess(o.rights.remove)});
}

void Item(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto admitted = Admit(c, user, p, true);
  if (!admitted) return Fail(c, kNotAllowed);
  const GenericOwner& o = *admitted;
  auto owner = o.client->GetObject(o.id, user.UserID);
  if (!owner) return FailWith(c, owner.error());
  if (!owner->HasAccess(o.rights.edit)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->ItemGpz(user, *id);
  if (!line) return FailWith(c, line.error());
  if (!OwnedBy(*line, o.entity, o.id)) return Fail(c, kNotAllowed);
  auto form = sp::FormGPZ(*line, user, p.form_hooks);
  render::JSON(c, ItemObject(form, *line));
}

void ItemDelete(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto admitted = Admit(c, user, p, true);
  if (!admitted) return Fail(c, kNotAllowed);
  const GenericOwner& o = *admitted;
  auto owner = o.client->GetObject(o.id, user.UserID);
  if (!owner) return FailWith(c, owner.error());
  if (!owner->HasAccess(o.rights.remove)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->ItemGpz(user, *id);
  if (!line) return FailWith(c, line.error());
  if (!OwnedBy(*line, o.entity, o.id)) return Fail(c, kNotAllowed);
  if (auto deleted = p.specification->DeleteItem(user, *id); !deleted) return FailWith(c, deleted.error());
  render::JSON(c, Reply{.Error = "", .Result = true});
}

}  // namespace controller::procedure::specification::detail
