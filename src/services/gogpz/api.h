// The method of the plan-position state machine, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/gogpz/request.h"

namespace services::gogpz::api {

struct FSM : lib::rpc::Method<"FSM", request::ItemFSMRequest, request::FSMResponse> {};

using Api = lib::rpc::Service<"gogpz", FSM>;

}  // namespace services::gogpz::api
