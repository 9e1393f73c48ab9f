// The typed client of the access-log service.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/rpc/client.h"
#include "lib/sql/sqltypes.h"
#include "services/accesslogs/api.h"
#include "services/accesslogs/request.h"
#include "services/accesslogs/response.h"

namespace services::accesslogs {

class Client {
 public:
  // Rows of one page of UserLogs.
  static constexpr std::uint64_t kRowsPerPage = 10;

  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // Stores a visit stamped with the current time; the answer and any failure are dropped
  // (a lost record stays lost).
  void Add(std::uint64_t organization_id, std::uint64_t user_id, std::string_view ip, std::string_view user_agent,
           std::string_view url) const;
  // As Add for each visit (its Created set to the current time), one call each, sent back to
  // back on one connection.
  void Add(std::vector<request::NewLog> visits) const;

  // One page (10 rows) of the user's visits from `from` to the end of the day `to`.
  base::Result<response::UserLogs> UserLogs(std::uint64_t organization_id, std::uint64_t user_id,
                                            const lib::sql::Date& from, const lib::sql::Date& to,
                                            std::uint64_t page) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::accesslogs
