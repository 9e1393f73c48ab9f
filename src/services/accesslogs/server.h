// The service "AccessLogs": stores visited pages and answers a user's visits page by page,
// through the stored functions of the accesslogs schema.
#pragma once

#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/accesslogs/params.h"
#include "services/accesslogs/response.h"

namespace services::accesslogs {

inline constexpr std::string_view kServiceName = "AccessLogs";

class Service {
 public:
  explicit Service(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<rpc::NoResult> Add(const params::NewLog& p);
  base::Result<response::UserLogs> UserLogs(const params::UserLogs& p);

  std::vector<rpc::server::Method> Methods();

 private:
  db::Pool pool_;
};

// Registers the service under "AccessLogs" and serves the listener; returns only when
// serving ends.
void InitServer(db::Pool pool, rpc::Listener& listener);

}  // namespace services::accesslogs
