// The handles start-up makes once and hands to the components that need them.
#pragma once

#include <optional>

#include "diverere/app.h"
#include "platform/db/db.h"
#include "server/config.h"

namespace server {

struct Handles {
  std::optional<db::Pool> pool;
};

// The configuration named by CONFIG; a fatal log line when it cannot be read or parsed.
Config LoadConfigOrDie();

// The shared PostgreSQL pool (10 open, 5 idle), connected and checked; fatal on failure.
db::Pool OpenPoolOrDie(const Config& config);

// The routes of the controller packages, in their fixed order.
void RegisterRoutes(diverere::App& app, const Handles& handles);

int Serve();
int Migrate(int argc, char** argv);

}  // namespace server
