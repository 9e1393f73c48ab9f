#include "controller/configurator/rights/groups/groups.h"

#include <utility>
#include <vector>

#include "controller/configurator/rights/pages.h"

namespace controller::configurator::rights::groups {

namespace types = services::rights::types;

namespace {

void Form(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages, types::Group& group,
          const std::vector<types::Role>& roles, bool add) {
  const services::rights::Client& client = *pages.client;
  lib::jvezede::Element choice{.Label = "Роли", .Type = "checkbox[]", .Name = "group_roles"};
  for (const auto& role : roles) choice.Options.push_back({.Name = role.Name, .Value = role.RoleID});
  detail::RecordForm<types::Group>(c, user, pages.binder, group, add,
                                   {.prefix = "group",
                                    .title = add ? "Добавить группу" : "Редактировать группу",
                                    .button_text = "Добавить",
                                    .more = {std::move(choice)}},
                                   [&](types::Group& g) { return add ? client.AddGroup(g) : client.UpdateGroup(g); });
}

}  // namespace

void Index(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages) {
  detail::ListPage(c, user, *pages.client, &services::rights::Client::GetGroups,
                   &services::rights::response::GroupsPaginator::Groups, "groups", kBasePath);
}

void Add(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages) {
  auto data = pages.client->GetAddGroupFormData(user.OrganizationID);
  if (!data) return detail::LoadFailed(c, data.error());
  types::Group group;
  group.OrganizationID = user.OrganizationID;
  group.ChangerID = user.UserID;
  Form(c, user, pages, group, data->Roles, true);
}

void Edit(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages) {
  auto data = pages.client->GetEditGroupFormData(user.OrganizationID, pages.ID(c, "GroupID"));
  if (!data) return detail::LoadFailed(c, data.error());
  types::Group& group = *data;
  Form(c, user, pages, group, data->OrganizationRoles, false);
}

void Delete(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages) {
  detail::DeleteRecord(c, user, pages, &services::rights::Client::DeleteGroup, "GroupID", kBasePath);
}

}  // namespace controller::configurator::rights::groups
