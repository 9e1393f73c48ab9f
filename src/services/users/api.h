// The methods of the users service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/users/request.h"
#include "services/users/response.h"

namespace services::users::api {

struct GetElementOptions
    : lib::rpc::Method<"GetElementOptions", request::GetElementOptions, std::vector<response::Option>> {};
struct GetPersonalUsersList
    : lib::rpc::Method<"GetPersonalUsersList", request::GetPersonalUsersList, response::PersonalUsersList> {};
struct GetUsersById : lib::rpc::Method<"GetUsersById", request::GetUsersById, std::vector<response::User>> {};

using Api = lib::rpc::Service<"users", GetElementOptions, GetPersonalUsersList, GetUsersById>;

}  // namespace services::users::api
