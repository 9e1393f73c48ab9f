// The methods of the auth service, shared by its server and its client.
#pragma once

#include "lib/auth/user.h"
#include "lib/rpc/method.h"
#include "services/auth/request.h"
#include "services/auth/response.h"

namespace services::auth::api {

struct Login : lib::rpc::Method<"Login", request::Login, response::Login> {};
struct GetAuthUser : lib::rpc::Method<"GetAuthUser", request::GetAuthUser, lib::auth::User> {};
struct Logout : lib::rpc::Method<"Logout", request::Logout, lib::rpc::NoResult> {};
struct KeepSession : lib::rpc::Method<"KeepSession", request::KeepSession, lib::rpc::NoResult> {};

using Api = lib::rpc::Service<"auth", Login, GetAuthUser, Logout, KeepSession>;

}  // namespace services::auth::api
