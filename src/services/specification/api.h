// The methods of the specification service, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "lib/specification/list.h"
#include "services/specification/request.h"

namespace services::specification::api {

struct SpecList : lib::rpc::Method<"SpecList", request::ListRequest, lib::specification::List> {};

using Api = lib::rpc::Service<"specification", SpecList>;

}  // namespace services::specification::api
