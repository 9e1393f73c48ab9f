// The unit types: their list, forms and delete link.
#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/subdivisions/pages.h"
#include "diverere/tools/tools.h"
#include "middleware/render/render.h"
#include "services/subdivisions/types.h"

namespace controller::configurator::subdivisions::detail::types {

namespace {

namespace units = services::subdivisions;

// The unit kinds in the order the form offers them.
std::vector<lib::jvezede::Options> KindOptions() {
  return {{.Name = "Дочернее хозяйственное общество", .Value = "subsidiary_economic_society"},
          {.Name = "Обособленное подразделение", .Value = "separate_division"},
          {.Name = "Структурное подразделение", .Value = "structural_subdivision"}};
}

void Form(diverere::Context& c, const lib::auth::User& user, const Pages& pages, units::types::Type& type, bool add) {
  auto form = lib::jvezede::New(type, pages.binder, user.SessionID, "db");
  std::vector<std::string> excluded{"organization_id", "changer_id"};
  if (!add) excluded.emplace_back("type_id");
  form.ExcludeNames(std::move(excluded));
  form.SetValidators({
      {"type_name", {NotEmpty(), AtMostBytes(255)}},
      {"type_description", {AtMostBytes(1000)}},
      {"subdivision_type", {NotEmpty()}},
  });
  using lib::jvezede::Element;
  form.Map(
      add ? "Добавить тип" : "Редактировать тип", add ? "Добавить" : "Сохранить",
      {
          Element{.Label = "название", .Type = "text", .Name = "type_name"},
          Element{.Label = "Описание", .Type = "textarea", .Name = "type_description"},
          Element{.Label = "Тип подчинения", .Type = "select", .Name = "subdivision_type", .Options = KindOptions()},
      });
  Serve(c, form, {.redirect = "", .form_on_parse_failure = false}, [&]() -> base::Result<> {
    type.OrganizationID = user.OrganizationID;
    type.ChangerID = user.UserID;
    return add ? pages.units->AddType(type) : pages.units->UpdateType(type);
  });
}

}  // namespace

void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto list = pages.units->GetTypes(user.OrganizationID);
  if (!list) return middleware::render::Error(c, list.error());
  middleware::render::HTML(c, "configurator/subdivisions/types.html", {{"types", tmpl::Value(std::move(*list))}});
}

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  units::types::Type type;
  type.OrganizationID = user.OrganizationID;
  type.ChangerID = user.UserID;
  Form(c, user, pages, type, true);
}

void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto type = pages.units->GetType(pages.ID(c, "TypeID"), user.OrganizationID);
  if (!type) return Fail(c, kLoadFailed, type.error());
  Form(c, user, pages, *type, false);
}

void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto done = pages.units->DeleteType(pages.ID(c, "TypeID"), user.OrganizationID, user.UserID);
  if (!done) return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, kTypesPath, 302);
}

}  // namespace controller::configurator::subdivisions::detail::types
