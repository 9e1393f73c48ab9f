// The methods of the password service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/password/request.h"
#include "services/password/response.h"
#include "services/password/types.h"

namespace services::password::api {

// Ties each remote method's name to its parameter and answer types, then gathers them into the one
// service type that both the client's stub and the server's bindings are built on.
struct Change : lib::rpc::Method<"Change", request::Change, response::Change> {};
struct Confirm : lib::rpc::Method<"Confirm", request::Confirm, response::Confirm> {};
struct GetPolicy : lib::rpc::Method<"GetPolicy", request::GetPolicy, types::Policy> {};
// Takes the record GetPolicy answers, but ChangerID has to be filled in first: that query does not
// select it, and Policy::IsValid refuses 0.
struct UpdatePolicy : lib::rpc::Method<"UpdatePolicy", types::Policy, lib::rpc::NoResult> {};
struct ResetPassword : lib::rpc::Method<"ResetPassword", request::ResetPassword, response::ResetPassword> {};

using Api = lib::rpc::Service<"password", Change, Confirm, GetPolicy, UpdatePolicy, ResetPassword>;

}  // namespace services::password::api
