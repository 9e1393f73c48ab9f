// The typed client of the users service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/client.h"
#include "services/users/api.h"
#include "services/users/response.h"

namespace services::users {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  base::Result<std::vector<response::User>> GetUsersById(const std::vector<std::uint64_t>& ids) const;
  base::Result<response::PersonalUsersList> GetPersonalUsersList(
      std::uint64_t organizationID, std::uint64_t subdivisionID, bool isDeleted, std::string_view query,
      std::uint64_t subdivisionIDFilter, std::uint64_t rowsLimit, std::uint64_t currentPage) const;
  // Every user of the organisation, or every one not deleted; with a limit, at most that
  // many, the earliest first.
  base::Result<std::vector<response::Option>> GetElementOptions(std::uint64_t organizationID, std::uint64_t limit = 0,
                                                                bool skip_deleted = false) const;
  // [last name, first name, middle name] of the user; empty on any failure or when the
  // answer does not hold exactly one user.
  std::vector<std::string> GetElementLabels(std::uint64_t userID) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::users
