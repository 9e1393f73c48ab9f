// Start-up of the service "personal-tasks".
#pragma once

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "services/personal_tasks/server.h"

namespace services::personal_tasks::init {

// Registers the service over its handles and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::personal_tasks::init
