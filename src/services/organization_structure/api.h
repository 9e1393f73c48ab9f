// The methods of the organisation structure service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/organization_structure/request.h"
#include "services/organization_structure/response.h"

namespace services::organization_structure::api {

// Each type ties a method name to the parameter struct the caller sends and the result it gets
// back, so a client call and a server binding that name the same type agree on both. NoResult
// marks the calls that bring back no data, just success or an error.
struct AddHead : lib::rpc::Method<"AddHead", request::AddHead, lib::rpc::NoResult> {};
struct AddChild : lib::rpc::Method<"AddChild", request::AddChild, lib::rpc::NoResult> {};
struct GetChildren : lib::rpc::Method<"GetChildren", request::GetChildren, std::vector<response::ChildOrganization>> {};
struct AddUser : lib::rpc::Method<"AddUser", request::AddUser, lib::rpc::NoResult> {};
// The users come back as one flat vector in which each entry carries its organisation's fields,
// not as a nested tree.
struct GetChildrenUsers
    : lib::rpc::Method<"GetChildrenUsers", request::GetChildrenUsers, std::vector<response::ChildUser>> {};
struct ConfirmRequest : lib::rpc::Method<"ConfirmRequest", request::ConfirmRequest, lib::rpc::NoResult> {};
struct CancelRequest : lib::rpc::Method<"CancelRequest", request::CancelRequest, lib::rpc::NoResult> {};

using Api = lib::rpc::Service<"organization-structure", AddHead, AddChild, GetChildren, AddUser, GetChildrenUsers,
                              ConfirmRequest, CancelRequest>;

}  // namespace services::organization_structure::api
