// The service "AccessLogs": stores visited pages and answers a user's visits page by page,
// through the stored functions of the accesslogs schema.
#pragma once

#include <span>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/accesslogs/api.h"
#include "services/accesslogs/request.h"
#include "services/accesslogs/response.h"

namespace services::accesslogs {

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<lib::rpc::NoResult> Add(const request::NewLog& p) const;
  // The visits a caller sent together, in one statement; should the table refuse a row, each
  // visit is stored on its own, so that only that one fails.
  std::vector<base::Result<lib::rpc::NoResult>> AddEach(std::span<const request::NewLog> logs) const;
  base::Result<response::UserLogs> UserLogs(const request::UserLogs& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::accesslogs
