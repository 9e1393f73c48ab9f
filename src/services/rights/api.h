// The methods of the rights service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/rights/request.h"
#include "services/rights/response.h"
#include "services/rights/types.h"

namespace services::rights::api {

// Each struct here ties a wire name to one params type and one answer type, and the client and the
// server both compile against it. A new method also needs an entry in Api below and a binding in
// Server::Methods.
struct GetGroups : lib::rpc::Method<"GetGroups", request::GetGroups, response::GroupsPaginator> {};
struct GetRoles : lib::rpc::Method<"GetRoles", request::GetRoles, response::RolesPaginator> {};
// The form methods gather in one answer what an edit screen needs; this one carries only the roles
// a new group can choose from.
struct GetAddGroupFormData
    : lib::rpc::Method<"GetAddGroupFormData", request::GetAddGroupFormData, response::AddGroupFormData> {};
struct GetEditGroupFormData
    : lib::rpc::Method<"GetEditGroupFormData", request::GetEditGroupFormData, response::EditGroupFormData> {};
// Answers the stored record itself, with no response wrapper.
struct GetRole : lib::rpc::Method<"GetRole", request::GetRole, types::Role> {};
// Takes the whole group as its params. NoResult means that the caller learns of success or
// failure, not the new group's id.
struct AddGroup : lib::rpc::Method<"AddGroup", types::Group, lib::rpc::NoResult> {};
struct UpdateGroup : lib::rpc::Method<"UpdateGroup", types::Group, lib::rpc::NoResult> {};
struct DeleteGroup : lib::rpc::Method<"DeleteGroup", request::DeleteGroup, lib::rpc::NoResult> {};
struct AddRole : lib::rpc::Method<"AddRole", types::Role, lib::rpc::NoResult> {};
struct UpdateRole : lib::rpc::Method<"UpdateRole", types::Role, lib::rpc::NoResult> {};
struct DeleteRole : lib::rpc::Method<"DeleteRole", request::DeleteRole, lib::rpc::NoResult> {};
struct GetEditUserRightsFormData : lib::rpc::Method<"GetEditUserRightsFormData", request::GetEditUserRightsFormData,
                                                    response::EditUserRightsFormData> {};
// Carries a user's complete assignment, which replaces the stored one.
struct UpdateUserRights : lib::rpc::Method<"UpdateUserRights", types::UserRights, lib::rpc::NoResult> {};

using Api = lib::rpc::Service<"rights", GetGroups, GetRoles, GetAddGroupFormData, GetEditGroupFormData, GetRole,
                              AddGroup, UpdateGroup, DeleteGroup, AddRole, UpdateRole, DeleteRole,
                              GetEditUserRightsFormData, UpdateUserRights>;

}  // namespace services::rights::api
