// The handles start-up makes once and hands to the components that need them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diverere/app.h"
#include "lib/business_events/business_events.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "lib/discovery/locator/local.h"
#include "lib/discovery/resource/resource.h"
#include "platform/db/db.h"
#include "server/config.h"
#include "services/launcher/launcher.h"

namespace server {

struct Handles {
  std::string config_path;
  Config config;
  std::optional<db::Pool> pool;
  std::shared_ptr<resource::Provider> provider;
  std::shared_ptr<const criticalnotify::Notifier> notifier;  // "critical-notify"
  std::optional<business_events::Firer> firer;             // "business-events"
  std::optional<business_events::Firer> commission_firer;  // "commission-session-events"
  std::unique_ptr<discovery::local::Locator> locator;
  std::unique_ptr<services::launcher::Launched> services;
};

// Start-up steps 1 to 23 in their order; every later step may rely on the earlier ones.
Handles StartUp();

// The loopback services of the process, in their start order.
std::vector<services::launcher::Row> ServiceRows(const Handles& handles);

// The configuration named by CONFIG; a fatal log line when it cannot be read or parsed.
Config LoadConfigOrDie();

// The shared PostgreSQL pool (10 open, 5 idle), connected and checked; fatal on failure.
db::Pool OpenPoolOrDie(const Config& config);

// The routes of the controller packages, in their fixed order.
void RegisterRoutes(diverere::App& app, const Handles& handles);

int Serve();
int Migrate(int argc, char** argv);
int Seed();

}  // namespace server
