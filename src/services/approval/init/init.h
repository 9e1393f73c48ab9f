// Start-up of the service "approval": the route store on a pool of its own.
#pragma once

#include <string>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace services::approval::init {

// The store's pool: 2 open and 1 idle connections, checked once.
inline constexpr db::PoolOptions kPoolOptions{.max_open = 2, .max_idle = 1};
base::Result<db::Pool> OpenPool(std::string conninfo);

// Builds the service over the store and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::approval::init
