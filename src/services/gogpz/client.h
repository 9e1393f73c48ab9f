// The typed client of the plan-position state machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/auth/user.h"
#include "lib/rpc/client.h"
#include "services/gogpz/api.h"

namespace services::gogpz {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // Moves position id by the event name for the user; the error is the service's reason.
  base::Result<> FSM(const lib::auth::User& user, std::uint64_t id, std::string_view action) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::gogpz
