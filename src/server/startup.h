// The handles start-up makes once and hands to the components that need them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/deps.h"
#include "components/event_log/event_log.h"
#include "components/workgroup/workgroup.h"
#include "components/procedure/documents/documents.h"
#include "diverere/app.h"
#include "lib/business_events/business_events.h"
#include "lib/discovery/locator/local.h"
#include "lib/discovery/resource/resource.h"
#include "lib/files/link.h"
#include "lib/files/settings.h"
#include "lib/files/writer.h"
#include "middleware/deps/deps.h"
#include "platform/db/db.h"
#include "server/config.h"
#include "services/configurator/client.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "services/launcher/launcher.h"

namespace lib::procedure::meta::form::options_loaders {
struct Hooks;
}
namespace lib::form {
struct Hooks;
}

namespace server {

struct Handles {
  std::string config_path;
  Config config;
  std::optional<db::Pool> pool;
  std::shared_ptr<lib::discovery::resource::Provider> provider;
  std::shared_ptr<lib::business_events::DelayedExecutor> events_executor;  // shared by the firers
  std::optional<lib::business_events::Firer> firer;                        // "business-events"
  std::optional<lib::business_events::Firer> commission_firer;             // "commission-session-events"
  std::optional<components::event_log::Store> event_log;
  std::shared_ptr<const components::workgroup::Store> work_groups;  // on the pool, the firer and the log
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier;  // "critical-notify"
  std::unique_ptr<services::launcher::Launched> services;
  std::shared_ptr<components::event_lib::Conditions> conditions;             // every row bound to its guard
  std::shared_ptr<const components::fsm_conditions::Deps> guards;            // what the guards ask
  std::shared_ptr<const components::procedure::documents::Store> documents;  // document containers
  // File storage: the checked settings, the link signer and the writer the client shares.
  std::optional<lib::files::Settings> files;
  std::optional<lib::files::Links> links;
  std::shared_ptr<const lib::files::Writer> files_writer;
  // What the web application is handed; built once the clients and templates exist.
  std::optional<middleware::deps::Deps> deps;
};

// Everything the web application needs before it serves, each piece after the ones it uses.
Handles StartUp();

// The loopback services of the process, in their start order.
std::vector<services::launcher::Row> ServiceRows(const Handles& handles);

// The option loaders' hooks, each bound to its client; a hook whose client is null stays unset.
std::shared_ptr<const lib::procedure::meta::form::options_loaders::Hooks> LoaderHooks(
    const middleware::deps::Clients& clients);

// The typed forms' hooks: the OKEI, OKPD2, OKVED2 and nomenclature loaders on the pool, and
// the users holding a role through the configurator (a null client keeps the empty default).
std::shared_ptr<const lib::form::Hooks> FormHooks(std::shared_ptr<const services::configurator::Client> configurator,
                                                  const db::Pool& pool);

// The configuration named by CONFIG; a fatal log line when it cannot be read or parsed.
Config LoadConfigOrDie();

// The shared PostgreSQL pool's bounds.
inline constexpr db::PoolOptions kServerPool{.max_open = 10, .max_idle = 10};

// The shared PostgreSQL pool (kServerPool), connected and checked; fatal on failure.
db::Pool OpenPoolOrDie(const Config& config);

// What the route table takes from the configuration besides the dependencies.
struct RouteOptions {
  // Documents one registry mass action or mass approval start takes at most
  // (general.mass-action-limit).
  std::size_t mass_action_limit = 500;
};

// The global middlewares and the rows of the controller packages, in their fixed order.
void RegisterRoutes(diverere::App& app, const middleware::deps::Deps& deps, const RouteOptions& options = {});

// The web application over the dependencies: the router's settings, the guards, the page
// templates and every route as RegisterRoutes adds it.
diverere::App BuildApp(const middleware::deps::Deps& deps, const RouteOptions& options = {});

int Serve();
int Migrate(int argc, char** argv);
int Seed();
int ImportClassifier(int argc, char** argv);
// tolm import-schema ORG NAME FILE: stores a hand-entered message schema ("OnecContract").
int ImportSchema(int argc, char** argv);

}  // namespace server
