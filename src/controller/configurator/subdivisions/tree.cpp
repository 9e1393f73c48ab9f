// The tree page, its branches, the unit and head forms and the delete link.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/subdivisions/pages.h"
#include "diverere/tools/tools.h"
#include "middleware/render/render.h"
#include "services/subdivisions/response.h"
#include "services/subdivisions/types.h"

namespace controller::configurator::subdivisions::detail::tree {

namespace {

namespace units = services::subdivisions;

// One row of the tree. The bridge token stays behind: rows reach the page and the browser.
struct JSONSubdivision {
  std::string SubdivisionID;  // scrambled
  std::string SubdivisionName;
  std::string SubdivisionShef;  // first, last and middle name
  std::string SubdivisionTypeName;
  std::string SubdivisionType;
  bool IsDir = false;
  bool CanDelete = false;
  std::uint8_t Level = 0;  // for the page's own layout

  template <class = void>
  static constexpr auto Fields() {
    using Self = JSONSubdivision;
    return record::Describe(TOLM_FIELD(SubdivisionID).Json("id"), TOLM_FIELD(SubdivisionName).Json("name"),
                            TOLM_FIELD(SubdivisionShef).Json("director"), TOLM_FIELD(SubdivisionTypeName).Json("type"),
                            TOLM_FIELD(SubdivisionType).Json("subdivisionType"), TOLM_FIELD(IsDir).Json("isInclude"),
                            TOLM_FIELD(CanDelete).Json("canDelete"), TOLM_FIELD(Level).NoJson());
  }
};

struct Branch {
  std::vector<JSONSubdivision> Subdivisions;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Branch;
    return record::Describe(TOLM_FIELD(Subdivisions).Json("subdivisions"));
  }
};

struct BranchError {
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = BranchError;
    return record::Describe(TOLM_FIELD(Error).Json("error"));
  }
};

std::vector<JSONSubdivision> Rows(const std::vector<units::types::Subdivision>& units,
                                  const lib::crypto::url::Scrambler& ids) {
  std::vector<JSONSubdivision> out;
  out.reserve(units.size());
  for (const auto& u : units)
    out.push_back(JSONSubdivision{
        .SubdivisionID = ids.EncryptURLUint(u.SubdivisionID),
        .SubdivisionName = u.Name,
        .SubdivisionShef = u.ShefFirstname + " " + u.ShefLastname + " " + u.ShefMiddlename,
        .SubdivisionTypeName = u.TypeName,
        .SubdivisionType = u.Type,
        .IsDir = u.IsDir,
        .CanDelete = u.CanDelete,
        .Level = u.Level,
    });
  return out;
}

// The units as parents: indented by their level, names escaped after the indent, since the
// page script shows these labels as HTML.
std::vector<lib::jvezede::Options> ParentOptions(const std::vector<units::response::FormUnit>& rows) {
  std::vector<lib::jvezede::Options> out;
  out.reserve(rows.size());
  std::size_t indent = 0;
  for (const auto& u : rows) {
    if (u.Level != 1) indent = 3 * std::size_t{u.Level};
    std::string label;
    label.reserve(indent * 6 + u.Name.size());
    for (std::size_t i = 0; i < indent; ++i) label += "&nbsp;";
    label += lib::jvezede::EscapeHTML(u.Name);
    out.push_back({.Name = std::move(label), .Value = u.SubdivisionID});
  }
  return out;
}

std::vector<lib::jvezede::Options> UserOptions(const std::vector<units::response::User>& users, bool none) {
  std::vector<lib::jvezede::Options> out;
  out.reserve(users.size() + 1);
  if (none) out.push_back({.Name = "-", .Value = 0});
  for (const auto& u : users)
    out.push_back({.Name = UserLabel(u.UserFirstname, u.UserMiddlename, u.UserLastname), .Value = u.UserID});
  return out;
}

// Leaves the users a unit form offers as its chief to the ones not deleted, each once, in
// the order the service gave them.
base::Result<> LiveOnly(const lib::auth::User& user, const Pages& pages, units::response::Users& users) {
  if (users.Items.empty()) return {};
  std::vector<std::uint64_t> ids;
  ids.reserve(users.Items.size());
  for (const auto& u : users.Items) ids.push_back(u.UserID);
  auto live = pages.passport->GetUsers(user.OrganizationID, ids);
  if (!live) return std::unexpected(live.error());
  std::set<std::uint64_t> keep;
  for (const auto& u : *live) keep.insert(u.UserID);
  std::erase_if(users.Items, [&](const units::response::User& u) { return keep.erase(u.UserID) == 0; });
  return {};
}

lib::vezede::Validators UnitValidators(bool head) {
  lib::vezede::Validators v{
      {"subdivision_name", {NotEmpty(), AtMostBytes(500)}},
      {"subdivision_full_name", {AtMostBytes(1500)}},
      {"email", {AtMostBytes(units::types::kMaxEmail), checks::NoControl()}},
      {"bridge_token", {AtMostBytes(units::types::kMaxBridgeToken)}},
  };
  if (head) {
    v["shef_id"] = {NotEmpty()};
  } else {
    v["subdivision_type_id"] = {NotEmpty()};
    v["parent_id"] = {NotEmpty()};
  }
  return v;
}

// The elements from "Начальник" on; the unit forms put type and parent before them.
std::vector<lib::jvezede::Element> CommonElements(const std::vector<lib::jvezede::Options>& users) {
  using lib::jvezede::Element;
  return {
      Element{.Label = "Начальник", .Type = "select", .Name = "shef_id", .Options = users},
      Element{.Label = "Краткое название", .Type = "text", .Name = "subdivision_name"},
      Element{.Label = "Полное название", .Type = "text", .Name = "subdivision_full_name"},
      Element{.Label = "Адрес электронной почты", .Type = "text", .Name = "email", .Options = users},
      Element{.Label = "Организационно-правовая форма",
              .Type = "optgroup",
              .Name = "legal_form_id",
              .OptionsGroup = LegalFormGroups()},
      Element{.Label = "Форма собственности",
              .Type = "optgroup",
              .Name = "configuration_property_id",
              .OptionsGroup = OwnershipGroups()},
      Element{.Label = "Субъект малого/среднего предпринимательства",
              .Type = "select",
              .Name = "small_medium_businesses_id",
              .Options = BusinessOptions()},
  };
}

lib::jvezede::Element TokenElement() {
  return lib::jvezede::Element{.Label = "Аторизационный токен Bridge", .Type = "text", .Name = "bridge_token"};
}

std::vector<lib::jvezede::Element> UnitElements(const units::response::Types& types,
                                                const units::response::Subdivisions& parents,
                                                const units::response::Users& users, bool edit) {
  std::vector<lib::jvezede::Options> type_options;
  type_options.reserve(types.Items.size());
  for (const auto& t : types.Items) type_options.push_back({.Name = t.Name, .Value = t.TypeID});
  std::vector<lib::jvezede::Element> out{
      lib::jvezede::Element{
          .Label = "Тип", .Type = "select", .Name = "subdivision_type_id", .Options = std::move(type_options)},
      lib::jvezede::Element{.Label = "Подчинение",
                            .Type = "select",
                            .Name = "parent_id",
                            .Options = ParentOptions(parents.Items),
                            .VarData = {{"html", true}}},
  };
  for (auto& e : CommonElements(UserOptions(users.Items, true))) out.push_back(std::move(e));
  if (edit) out.push_back(TokenElement());
  return out;
}

}  // namespace

void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto top = pages.units->GetTop(user.OrganizationID);
  if (!top) return middleware::render::Error(c, top.error());
  middleware::render::HTML(c, "configurator/subdivisions/index.html",
                           {{"subdivisions", tmpl::Value(Rows(*top, pages.ids))}});
}

void Child(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto children = pages.units->GetChild(user.OrganizationID, pages.ID(c, "SubdivisionID"));
  if (!children)
    return middleware::render::JSON(c, BranchError{.Error = middleware::render::Public(c, children.error()).Text()});
  middleware::render::JSON(c, Branch{.Subdivisions = Rows(*children, pages.ids)});
}

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto data = pages.units->AddSubdivisionFormData(user.OrganizationID);
  if (!data) return Fail(c, kLoadFailed, data.error());
  if (auto live = LiveOnly(user, pages, data->Users); !live) return Fail(c, kLoadFailed, live.error());
  units::types::Subdivision unit;
  unit.OrganizationID = user.OrganizationID;
  unit.ChangerID = user.UserID;
  auto form = lib::jvezede::New(unit, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"organization_id", "changer_id"});
  form.SetValidators(UnitValidators(false));
  form.Map("Добавить ПО", "Добавить", UnitElements(data->Types, data->Subdivisions, data->Users, false));
  Serve(c, form, {.redirect = "", .form_on_parse_failure = false}, [&]() -> base::Result<> {
    unit.OrganizationID = user.OrganizationID;
    unit.ChangerID = user.UserID;
    return pages.units->AddSubdivision(unit);
  });
}

void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto data = pages.units->EditSubdivisionFormData(user.OrganizationID, pages.ID(c, "SubdivisionID"));
  if (!data) return Fail(c, kLoadFailed, data.error());
  if (auto live = LiveOnly(user, pages, data->Users); !live) return Fail(c, kLoadFailed, live.error());
  units::types::Subdivision unit = *data;
  unit.BridgeToken.clear();  // never shown; an empty token keeps the stored one
  auto form = lib::jvezede::New(unit, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"organization_id", "subdivision_id", "changer_id"});
  form.SetValidators(UnitValidators(false));
  form.Map("Редактировать ПО", "Сохранить", UnitElements(data->Types, data->Subdivisions, data->Users, true));
  Serve(c, form, {.redirect = "", .form_on_parse_failure = false}, [&]() -> base::Result<> {
    unit.OrganizationID = user.OrganizationID;
    unit.ChangerID = user.UserID;
    return pages.units->UpdateSubdivision(unit);
  });
}

void EditHead(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto data = pages.units->EditHeadFormData(user.OrganizationID);
  if (!data) return Fail(c, kLoadFailed, data.error());
  if (auto live = LiveOnly(user, pages, data->Users); !live) return Fail(c, kLoadFailed, live.error());
  units::types::Subdivision head = *data;
  head.BridgeToken.clear();
  auto form = lib::jvezede::New(head, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"organization_id", "subdivision_id", "is_head", "changer_id"});
  form.SetValidators(UnitValidators(true));
  auto elements = CommonElements(UserOptions(data->Users.Items, false));
  elements.push_back(TokenElement());
  form.Map("Редактировать", "Сохранить", std::move(elements));
  Serve(c, form, {.redirect = "", .form_on_parse_failure = false}, [&]() -> base::Result<> {
    head.OrganizationID = user.OrganizationID;
    head.ChangerID = user.UserID;
    return pages.units->UpdateHead(head);
  });
}

void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto done = pages.units->DeleteSubdivision(user.OrganizationID, pages.ID(c, "SubdivisionID"), user.UserID);
  if (!done) return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, kBasePath, 302);
}

}  // namespace controller::configurator::subdivisions::detail::tree
