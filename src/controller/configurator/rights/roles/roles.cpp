#include "controller/configurator/rights/roles/roles.h"

#include <utility>
#include <vector>

#include "controller/configurator/rights/pages.h"
#include "lib/rights/rights.h"

namespace controller::configurator::rights::roles {

namespace types = services::rights::types;

namespace {

// A title, then the catalogue's groups as blocks of checkboxes that all post under
// "role_rights"; a group's common right is never offered: saving adds it.
std::vector<lib::jvezede::Element> RightsElements() {
  std::vector<lib::jvezede::Element> out{lib::jvezede::Element{.Label = "Права", .Type = "title"}};
  for (const auto& group : ::lib::rights::Rights().Groups) {
    lib::jvezede::Element e{.Label = group.Name, .Type = "checkbox[]", .Name = "role_rights"};
    for (const auto& right : group.Rights) e.Options.push_back({.Name = right.Name, .Value = right.RightID});
    out.push_back(std::move(e));
  }
  return out;
}

void Form(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages, types::Role& role, bool add) {
  const services::rights::Client& client = *pages.client;
  detail::RecordForm<types::Role>(c, user, pages.binder, role, add,
                                  {.prefix = "role",
                                   .title = add ? "Добавить роль" : "Редактирование роли",
                                   .button_text = add ? "Добавить" : "Сохранить",
                                   .more = RightsElements()},
                                  [&](types::Role& r) {
                                    r.Rights = ::lib::rights::AppendCommonRights(std::move(r.Rights));
                                    return add ? client.AddRole(r) : client.UpdateRole(r);
                                  });
}

}  // namespace

void Index(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages) {
  detail::ListPage(c, user, *pages.client, &services::rights::Client::GetRoles,
                   &services::rights::response::RolesPaginator::Roles, "roles", kBasePath);
}

void Add(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages) {
  types::Role role;
  role.OrganizationID = user.OrganizationID;
  role.ChangerID = user.UserID;
  Form(c, user, pages, role, true);
}

void Edit(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages) {
  auto role = pages.client->GetRole(user.OrganizationID, pages.ID(c, "RoleID"));
  if (!role) return detail::LoadFailed(c, role.error());
  Form(c, user, pages, *role, false);
}

void Delete(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages) {
  detail::DeleteRecord(c, user, pages, &services::rights::Client::DeleteRole, "RoleID", kBasePath);
}

}  // namespace controller::configurator::rights::roles
