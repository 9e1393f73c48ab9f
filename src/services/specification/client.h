// The typed client of the specification service.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/auth/user.h"
#include "lib/rpc/client.h"
#include "lib/specification/list.h"
#include "services/specification/api.h"

namespace services::specification {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The owner's lines for the user's organisation, in the stored order.
  base::Result<lib::specification::List> SpecList(const lib::auth::User& user, std::string_view entity,
                                                  std::uint64_t owner_id) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::specification
