#include "controller/configurator/rights/roles/roles.h"

#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/rights/rights.h"
#include "diverere/tools/tools.h"
#include "lib/jVezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "lib/rights/rights.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/render/render.h"

namespace controller::configurator::rights::roles {

namespace types = services::rights::types;

namespace {

// The catalogue's groups as blocks of checkboxes that all post under "role_rights";
// a group's common right is never offered: saving adds it.
std::vector<jVezede::Element> RightsElements() {
  std::vector<jVezede::Element> out;
  for (const auto& group : ::rights::Rights().Groups) {
    jVezede::Element e{.Label = group.Name, .Type = "checkbox[]", .Name = "role_rights"};
    for (const auto& right : group.Rights) e.Options.push_back({.Name = right.Name, .Value = right.RightID});
    out.push_back(std::move(e));
  }
  return out;
}

void Form(diverere::Context& c, const services::rights::Client& client, types::Role& role, bool add) {
  const auto user = detail::User(c);
  auto form = jVezede::New(role, user->SessionID, "db");
  if (add) {
    form.ExcludeNames({"organization_id", "changer_id"});
  } else {
    form.ExcludeNames({"role_id", "changer_id", "organization_id"});
  }
  form.SetValidators({
      {"role_name",
       {vezede::NotEmpty(std::string(kEmptyField)),
        std::make_shared<const vezede::validator::lenMinMax>(std::string(kMax255), 0, 255)}},
      {"role_description", {std::make_shared<const vezede::validator::lenMinMax>(std::string(kMax512), 0, 512)}},
  });

  std::vector<jVezede::Element> elements{
      jVezede::Element{.Label = "Название", .Type = "text", .Name = "role_name"},
      jVezede::Element{.Label = "Описание", .Type = "textarea", .Name = "role_description"},
      jVezede::Element{.Label = "Права", .Type = "title"},
  };
  for (auto& e : RightsElements()) elements.push_back(std::move(e));
  form.Map(add ? "Добавить роль" : "Редактирование роли", add ? "Добавить" : "Сохранить", std::move(elements));

  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(c, form.Error(std::string(kParseFailed), parsed.error()));
  if (!form.IsValid()) return render::JSON(c, form.Form());

  if (!add) role.ChangerID = user->UserID;
  role.Rights = ::rights::AppendCommonRights(std::move(role.Rights));
  auto saved = add ? client.AddRole(role) : client.UpdateRole(role);
  if (!saved) return render::JSON(c, form.Error(std::string(kSaveFailed), saved.error()));
  render::JSON(c, jVezede::Redirect(""));
}

}  // namespace

void Index(diverere::Context& c, const services::rights::Client& client) {
  const auto user = detail::User(c);
  const std::uint64_t page = paginator::CurrentPage(c);
  auto answer = client.GetRoles(user->OrganizationID, kRowsLimit, page);
  if (!answer) return detail::ServerError(c, answer.error().Text());
  auto pages = paginator::NewPaginator(page, answer->Total, kRowsLimit, kBasePath);
  render::HTML(c, "configurator/rights/roles.html",
               {{"roles", tmpl::Value(std::move(answer->Roles.Items))}, {"paginator", tmpl::Value(std::move(pages))}});
}

void Add(diverere::Context& c, const services::rights::Client& client) {
  const auto user = detail::User(c);
  types::Role role;
  role.OrganizationID = user->OrganizationID;
  role.ChangerID = user->UserID;
  Form(c, client, role, true);
}

void Edit(diverere::Context& c, const services::rights::Client& client) {
  const auto user = detail::User(c);
  auto role = client.GetRole(user->OrganizationID, detail::ID(c, "RoleID"));
  if (!role) return detail::LoadFailed(c, role.error());
  Form(c, client, *role, false);
}

void Delete(diverere::Context& c, const services::rights::Client& client) {
  if (detail::RefuseCrossSite(c)) return;
  const auto user = detail::User(c);
  auto done = client.DeleteRole(user->OrganizationID, detail::ID(c, "RoleID"), user->UserID);
  if (!done) return detail::ServerError(c, done.error().Text());
  tools::Redirect(c, kBasePath, 302);
}

}  // namespace controller::configurator::rights::roles
