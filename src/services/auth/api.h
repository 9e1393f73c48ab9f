// The methods of the auth service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/auth/request.h"
#include "services/auth/response.h"
#include "services/auth/user.h"

namespace services::auth::api {

struct Login : rpc::Method<"Login", request::Login, response::Login> {};
struct GetAuthUser : rpc::Method<"GetAuthUser", request::GetAuthUser, User> {};
struct Logout : rpc::Method<"Logout", request::Logout, rpc::NoResult> {};

using Api = rpc::Service<"auth", Login, GetAuthUser, Logout>;

}  // namespace services::auth::api
