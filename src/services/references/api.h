// The methods of the references service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/references/request.h"

namespace services::references::api {

struct Get : lib::rpc::Method<"Get", request::GetRefsRequest, request::GetRefsResponse> {};

struct GetFulfilmentRefs
    : lib::rpc::Method<"GetFulfilmentRefs", request::GetFulfilmentRefsRequest, request::References> {};

using Api = lib::rpc::Service<"references", Get, GetFulfilmentRefs>;

}  // namespace services::references::api
