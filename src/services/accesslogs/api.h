// The methods of the access-log service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/accesslogs/request.h"
#include "services/accesslogs/response.h"

namespace services::accesslogs::api {

struct Add : lib::rpc::Method<"Add", request::NewLog, lib::rpc::NoResult> {};
struct UserLogs : lib::rpc::Method<"UserLogs", request::UserLogs, response::UserLogs> {};

using Api = lib::rpc::Service<"access-logs", Add, UserLogs>;

}  // namespace services::accesslogs::api
