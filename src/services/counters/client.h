// The typed client of the counters service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lib/rpc/client.h"
#include "services/counters/api.h"
#include "services/counters/response.h"

namespace services::counters {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The named counter for the user.
  base::Result<response::CounterResponse> Counter(std::uint64_t user_id, std::string counter) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::counters
