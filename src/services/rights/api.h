// The methods of the rights service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/rights/request.h"
#include "services/rights/response.h"
#include "services/rights/types.h"

namespace services::rights::api {

struct GetGroups : rpc::Method<"GetGroups", request::GetGroups, response::GroupsPaginator> {};
struct GetRoles : rpc::Method<"GetRoles", request::GetRoles, response::RolesPaginator> {};
struct GetAddGroupFormData
    : rpc::Method<"GetAddGroupFormData", request::GetAddGroupFormData, response::AddGroupFormData> {};
struct GetEditGroupFormData
    : rpc::Method<"GetEditGroupFormData", request::GetEditGroupFormData, response::EditGroupFormData> {};
struct GetRole : rpc::Method<"GetRole", request::GetRole, types::Role> {};
struct AddGroup : rpc::Method<"AddGroup", types::Group, rpc::NoResult> {};
struct UpdateGroup : rpc::Method<"UpdateGroup", types::Group, rpc::NoResult> {};
struct DeleteGroup : rpc::Method<"DeleteGroup", request::DeleteGroup, rpc::NoResult> {};
struct AddRole : rpc::Method<"AddRole", types::Role, rpc::NoResult> {};
struct UpdateRole : rpc::Method<"UpdateRole", types::Role, rpc::NoResult> {};
struct DeleteRole : rpc::Method<"DeleteRole", request::DeleteRole, rpc::NoResult> {};
struct GetEditUserRightsFormData
    : rpc::Method<"GetEditUserRightsFormData", request::GetEditUserRightsFormData, response::EditUserRightsFormData> {};
struct UpdateUserRights : rpc::Method<"UpdateUserRights", types::UserRights, rpc::NoResult> {};

using Api = rpc::Service<"rights", GetGroups, GetRoles, GetAddGroupFormData, GetEditGroupFormData, GetRole, AddGroup,
                         UpdateGroup, DeleteGroup, AddRole, UpdateRole, DeleteRole, GetEditUserRightsFormData,
                         UpdateUserRights>;

}  // namespace services::rights::api
