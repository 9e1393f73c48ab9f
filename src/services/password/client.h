// The typed client of the password service; it adds the application key to changes and
// confirmations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/rpc/client.h"
#include "services/password/api.h"
#include "services/password/request.h"
#include "services/password/response.h"
#include "services/password/types.h"

namespace services::password {

class Client {
 public:
  Client(std::string app_key, std::shared_ptr<const lib::rpc::client::Client> rpc)
      : app_key_(std::move(app_key)), rpc_(std::move(rpc)) {}

  base::Result<types::Policy> GetPolicy(std::uint64_t organization_id) const;
  // The answer is not read.
  base::Result<> UpdatePolicy(const types::Policy& policy) const;
  // Answers the address the reset mail was queued to.
  base::Result<response::ResetPassword> ResetPassword(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                      std::uint64_t user_id, std::uint64_t changer_id) const;
  base::Result<response::Change> Change(request::Change r) const;
  base::Result<response::Confirm> Confirm(std::string_view token_id, std::string_view password) const;

  const std::string& AppKey() const { return app_key_; }

 private:
  std::string app_key_;
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::password
