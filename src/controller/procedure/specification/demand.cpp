// The lines of a demand item, and where their quantity went in plan positions.
#include <fmt/format.h>
#include <fmt/ranges.h>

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

constexpr std::string_view kNoSubject = "Не удалось разобрать предмет закупки или предмет закупки не заполнен";
constexpr std::string_view kDemandNotAllowed = "NOT_ALLOWED";

std::string Subject(const lib::demands::DemandItem& item) {
  const auto& subject = item.MetaInfo.FormValues.ValueOf("tender_object");
  return subject.is_string() ? subject.get<std::string>() : std::string(kNoSubject);
}

base::Result<lib::demands::DemandItem> ReadDemand(const diverere::Context& c, const lib::auth::User& user,
                                                  const Pages& p) {
  if (!p.demands) return base::Fail(base::Code::kUnavailable, "specification pages: no demands client");
  return p.demands->GetItem(p.ID(c, "entityId"), user);
}

std::string InvalidDemand(const lib::form::Form& form) {
  return fmt::format("{}: {}", kInvalidForm, fmt::join(form.Errors(), ", "));
}

}  // namespace

void ListDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto item = ReadDemand(c, user, p);
  if (!item) return render::Error(c, item.error());
  const OwnerRights rights = RightsOf(sp::kDemand);
  // The page shows the whole demand record: it asks the view right, as the lot's page does.
  if (!item->HasAccess(rights.view)) return Forbidden(c);
  const std::string subject = Subject(*item);
  sp::Specification blank;
  blank.Comment = subject;
  auto form = sp::FormDemand(blank, user, p.form_hooks);
  const std::uint64_t owner = item->Id;

  if (c.Request.HTTP.method == "POST") {
    SaveSteps<sp::Specification> steps{
        .can_edit = item->HasAccess(rights.edit),
        .entity = sp::kDemand,
        .owner = owner,
        .invalid = InvalidDemand,
        .read = [&](std::uint64_t id) { return p.specification->Item(user, id); },
        .map = [](const lib::form::Form& f, sp::Specification& line) { return sp::MapForm(f, line); },
        .save =
            [&](const sp::Specification& line) {
              return p.specification->EditSpecItem(user, sp::kDemand, owner, line);
            },
    };
    return SaveLine(c, form, steps);
  }

  lib::references::XRefs xrefs{.Type = std::string(sp::kDemand),
                               .Id = owner,
                               .Number = item->MetaInfo.Number,
                               .Name = subject,
                               .TypeName = item->MetaInfo.TypeName};
  auto menu = item->Menu(p.ids);
  p.LogView(user, std::string(sp::kDemand), owner, {std::string(kTag)});
  const bool can_edit = item->HasAccess(rights.edit);
  const bool can_delete = item->HasAccess(rights.remove);
  render::HTML(c, "procedure/specification/demand.html",
               {{"entity", tmpl::Value(std::string(sp::kDemand))},
                {"entityId", tmpl::Value(owner)},
                {"entityKey", tmpl::Value(c.Request.Param("entityId"))},
                {"xrefs", tmpl::Value::From(std::move(xrefs))},
                {"number", tmpl::Value(item->MetaInfo.Number)},
                {"links", tmpl::Value::From(std::move(menu))},
                {"entityName", tmpl::Value(std::string(NameOf(sp::kDemand)))},
                {"contract", tmpl::Value::From(std::move(*item))},
                {"formTemplate", tmpl::Value::From(form.Context())},
                {"canEdit", tmpl::Value(can_edit)},
                {"canDelete", tmpl::Value(can_delete)},
                {"isBlocked", tmpl::Value(false)}});
}

void GridDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto item = ReadDemand(c, user, p);
  if (!item) return GridFailWith(c, item.error());
  const OwnerRights rights = RightsOf(sp::kDemand);
  if (!item->HasAccess(rights.view)) return GridFail(c, kDemandNotAllowed);
  auto lines = p.specification->SpecListJson(user, sp::kDemand, item->Id);
  if (!lines) return GridFailWith(c, lines.error());
  render::JSON(c, Grid<JsonText>{.items = {std::move(*lines)},
                                 .canEdit = item->HasAccess(rights.edit),
                                 .canDelete = item->HasAccess(rights.remove)});
}

void ItemDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto item = ReadDemand(c, user, p);
  if (!item) return render::Error(c, item.error());
  if (!item->HasAccess(RightsOf(sp::kDemand).edit)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->Item(user, *id);
  if (!line) return FailWith(c, line.error());
  if (!OwnedBy(*line, sp::kDemand, item->Id)) return Fail(c, kNotAllowed);
  auto form = sp::FormDemand(*line, user, p.form_hooks);
  render::JSON(c, ItemAnswer{ItemObject(form, *line)});
}

void ItemDeleteDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto item = ReadDemand(c, user, p);
  if (!item) return render::Error(c, item.error());
  if (!item->HasAccess(RightsOf(sp::kDemand).remove)) return Fail(c, kNotAllowed);
  auto id = ParseLineID(c.Request.Param("itemId"));
  if (!id) return Fail(c, kParseID);
  auto line = p.specification->Item(user, *id);
  if (!line) return FailWith(c, line.error());
  if (!OwnedBy(*line, sp::kDemand, item->Id)) return Fail(c, kNotAllowed);
  if (auto deleted = p.specification->DeleteItem(user, *id); !deleted) return FailWith(c, deleted.error());
  render::JSON(c, Reply{.Error = "", .Result = true});
}

void GridConsolidatedDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto item = ReadDemand(c, user, p);
  if (!item) return GridFailWith(c, item.error());
  if (!item->HasAccess(RightsOf(sp::kDemand).view)) return GridFail(c, kDemandNotAllowed);
  auto lines = p.specification->SpecListConsolidated(user, sp::kDemand, item->Id);
  if (!lines) return GridFailWith(c, lines.error());
  for (auto& line : *lines)
    for (auto& position : line.ForeignExtended.Items)
      position.Link = fmt::format("/gpz/edit_item/{}/", p.ids.EncryptURLUint(position.ItemID));
  // Read-only whatever the rights: the lines went on to plan positions.
  render::JSON(c, Grid<sp::ListConsolidated>{.items = std::move(*lines), .canEdit = false, .canDelete = false});
}

}  // namespace controller::procedure::specification::detail
