// The methods of the password service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/password/request.h"
#include "services/password/response.h"
#include "services/password/types.h"

namespace services::password::api {

struct Change : rpc::Method<"Change", request::Change, response::Change> {};
struct Confirm : rpc::Method<"Confirm", request::Confirm, response::Confirm> {};
struct GetPolicy : rpc::Method<"GetPolicy", request::GetPolicy, types::Policy> {};
struct UpdatePolicy : rpc::Method<"UpdatePolicy", types::Policy, rpc::NoResult> {};
struct ResetPassword : rpc::Method<"ResetPassword", request::ResetPassword, rpc::NoResult> {};

using Api = rpc::Service<"password", Change, Confirm, GetPolicy, UpdatePolicy, ResetPassword>;

}  // namespace services::password::api
