// The methods of the approval runtime, shared by its server and its client.
#pragma once

#include "lib/rpc/method.h"
#include "services/approval_object/types.h"

namespace services::approval_object::api {

struct Approve : lib::rpc::Method<"Approve", ApprovalObjectParams, ApprovalResponse> {};

using Api = lib::rpc::Service<"approval-object", Approve>;

}  // namespace services::approval_object::api
