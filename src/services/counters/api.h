// The methods of the counters service, shared by its server and its callers.
#pragma once

#include "lib/rpc/method.h"
#include "services/counters/request.h"
#include "services/counters/response.h"

namespace services::counters::api {

struct Counter : lib::rpc::Method<"Counter", request::RequestParams, response::CounterResponse> {};

using Api = lib::rpc::Service<"counters", Counter>;

}  // namespace services::counters::api
