// The typed client of the approval runtime.
#pragma once

#include <memory>

#include "lib/rpc/client.h"
#include "services/approval_object/api.h"

namespace services::approval_object {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  base::Result<ApprovalResponse> Approve(const ApprovalObjectParams& p) const { return rpc_.Call<api::Approve>(p); }

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::approval_object
