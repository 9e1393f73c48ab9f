// The methods of the organisation structure service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/organization_structure/request.h"
#include "services/organization_structure/response.h"

namespace services::organization_structure::api {

struct AddHead : rpc::Method<"AddHead", request::AddHead, rpc::NoResult> {};
struct AddChild : rpc::Method<"AddChild", request::AddChild, rpc::NoResult> {};
struct GetChildren : rpc::Method<"GetChildren", request::GetChildren, std::vector<response::ChildOrganization>> {};
struct AddUser : rpc::Method<"AddUser", request::AddUser, rpc::NoResult> {};
struct GetChildrenUsers : rpc::Method<"GetChildrenUsers", request::GetChildrenUsers, std::vector<response::ChildUser>> {
};
struct ConfirmRequest : rpc::Method<"ConfirmRequest", request::ConfirmRequest, rpc::NoResult> {};
struct CancelRequest : rpc::Method<"CancelRequest", request::CancelRequest, rpc::NoResult> {};

using Api = rpc::Service<"organization-structure", AddHead, AddChild, GetChildren, AddUser, GetChildrenUsers,
                         ConfirmRequest, CancelRequest>;

}  // namespace services::organization_structure::api
