// The queue stand-in as a process: takes "business-events" of the configuration one event at
// a time and delivers each through the loopback services and the outside back end
// (PHP_BALANCER), as the event's user.
//
//   events_standin --config var/config.yml
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/deps.h"
#include "components/procedure/documents/documents.h"
#include "components/workgroup/workgroup.h"
#include "lib/business_events/business_events.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/discovery.h"
#include "lib/discovery/locator/local.h"
#include "lib/discovery/resource/resource.h"
#include "lib/mail_links/token.h"
#include "lib/redis2/redis2.h"
#include "middleware/deps/deps.h"
#include "middleware/deps/readers.h"
#include "platform/db/db.h"
#include "server/config.h"
#include "server/startup.h"
#include "server/tasks.h"
#include "tools/standins/events/events.h"

namespace {

// Shared by the signal handler and the loop in main. Little else than a lock-free atomic may be
// touched in a handler, so Stop sets the flag and leaves all other work to the loop.
std::atomic<bool> stopping{false};

void Stop(int) { stopping.store(true); }

// Returns the exit status, so main can report a problem and leave in one return statement.
int Fail(std::string_view text) {
  std::cerr << "events_standin: " << text << "\n";
  return 1;
}

// The stand-in's own task engine, wired as the application wires its one: the same pool,
// clients, firer, event log, work groups and bound condition catalogue.
base::Result<server::TaskEngine> TaskEngine(const server::Config& config, const db::Pool& pool,
                                            std::shared_ptr<lib::discovery::resource::Provider> provider,
                                            const middleware::deps::Clients& clients,
                                            const lib::crypto::url::Scrambler& ids) {
  // The order below follows the dependencies: the firer needs the provider and the executor, the
  // work groups need the firer and the event log, and the guard readers need the document store.
  server::Handles h;
  h.config = config;
  h.pool = pool;
  h.provider = std::move(provider);
  h.events_executor = std::make_shared<lib::business_events::DelayedExecutor>();
  // Reads the provider through h, since the parameter was moved from two lines above and is empty
  // now.
  h.firer = lib::business_events::Firer::New(h.provider->RedisMQ("business-events"), h.events_executor);
  h.event_log.emplace(pool);
  h.work_groups = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = pool, .firer = h.firer, .log = h.event_log});
  h.documents = std::make_shared<const components::procedure::documents::Store>(pool, h.firer);
  components::fsm_conditions::Deps guard_deps{.pool = pool};
  // Each lambda keeps its own copy of the shared client pointer, so a condition can still call it
  // after this function has returned.
  for (const auto& [entity, client] : clients.document_entity_clients)
    guard_deps.document_clients[entity] = [client](std::uint64_t id, std::uint64_t user_id) {
      return client->GetObject(id, user_id);
    };
  guard_deps.get_container = middleware::deps::ContainerReader(h.documents);
  guard_deps.get_top_parent_id = middleware::deps::TopParents(h.documents);
  guard_deps.fulfilment_refs = middleware::deps::FulfilmentRefs(clients.refs);
  h.conditions = std::make_shared<components::event_lib::Conditions>();
  // guard_deps is moved from here, so every reader has to be filled in above this line.
  auto guards = std::make_shared<const components::fsm_conditions::Deps>(std::move(guard_deps));
  // The catalogue is bound before the engine is built from h, and a failure to bind stops the
  // start instead of leaving an engine with missing conditions.
  if (auto bound = components::fsm_conditions::BindAll(*h.conditions, guards); !bound)
    return std::unexpected(bound.error());
  // Has to come before the lines below, which write through h.deps into its settings and
  // mail_links.
  h.deps.emplace(middleware::deps::Deps{.clients = clients, .ids = ids});
  // The notices of approval tasks carry decision links signed as the application signs them.
  h.deps->settings.public_url = config.General("public-url", "http://localhost:8080");
  auto lifetime = lib::mail_links::ParseLifetime(config.General("mail-link-lifetime"));
  if (!lifetime) return std::unexpected(lifetime.error());
  auto signer = lib::mail_links::Signer::New(config.General("mail-link-key"), *lifetime);
  if (!signer) return std::unexpected(signer.error());
  // A successful result may still hold no signer; mail_links then stays unset and the start goes
  // on. An error from the lifetime or the signer ends it above.
  if (*signer) h.deps->mail_links = std::make_shared<const lib::mail_links::Signer>(std::move(**signer));
  return server::BuildTaskEngine(h);
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  // Arguments are read in pairs, so a lone --config at the end is never looked at and the run
  // stops at the usage line. When the flag is given twice, the last path wins.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--config")
      config_path = argv[i + 1];
    else
      return Fail("unknown flag " + std::string(flag));
  }
  if (config_path.empty()) return Fail("usage: events_standin --config FILE");
  auto config = server::LoadConfig(config_path);
  if (!config) return Fail(config.error().Text());
  // The same file is read a second time, because the queue's Redis settings come from the provider
  // while the database, hosts and keys come from the server configuration.
  auto provider = lib::discovery::resource::Provider::FromConfigFile(config_path);
  if (!provider) return Fail(provider.error().Text());
  const auto& queues = (*provider)->Config().RedisMQ;
  const auto queue = queues.find("business-events");
  if (queue == queues.end()) return Fail("the configuration names no business-events queue");

  // Everything it reaches runs on this machine.
  using standins::events::HostOf;
  using standins::events::IsLoopbackHost;
  // This check and the two after it come before the database pool, the clients and the Redis pool
  // are created, so a refused configuration gets none of them.
  if (!IsLoopbackHost(queue->second.Host)) return Fail("the queue's Redis is not on loopback");
  const std::string& db_address = config->database.address;
  if (!db_address.starts_with('/') && !IsLoopbackHost(HostOf(db_address)))
    return Fail("the database is not on loopback");
  const char* balancer = std::getenv("PHP_BALANCER");
  // An unset or empty variable passes, as there is no address to judge.
  if (balancer != nullptr && *balancer != '\0' && !IsLoopbackHost(HostOf(balancer)))
    return Fail("PHP_BALANCER is not on loopback");

  auto ids = lib::crypto::url::Scrambler::FromGeneral(config->general);
  if (!ids) return Fail(ids.error().Text());
  auto conninfo = server::ConnectString(config->database);
  if (!conninfo) return Fail(conninfo.error().Text());
  auto pool = db::Pool::Open(*conninfo, db::PoolOptions{.max_open = 4, .max_idle = 2});
  if (!pool) return Fail(pool.error().Text());
  auto http = config->BackendHttp();
  if (!http) return Fail(http.error().Text());

  auto locator = lib::discovery::InitLocator();
  auto clients = middleware::deps::BuildClients(
      *locator, {config->General("app-key"), config->General("cookie-hash-key"), *ids, nullptr}, {},
      {.gpz_host = config->General("gpz-backend-host"),
       .procedure_host = config->General("procedure-backend-host"),
       .http = *http});
  if (!clients) return Fail(clients.error().Text());
  // The task engine is still null here and is set once it is built; until then DeliverTasks would
  // do nothing. The pool is what lets a plan's event reach its positions.
  standins::events::Handles handles{
      .documents = clients->document_entity_clients,
      .demands = clients->demands,
      .refs = clients->refs,
      .pool = *pool,
  };
  auto engine = TaskEngine(*config, *pool, *provider, *clients, *ids);
  if (!engine) return Fail(engine.error().Text());
  handles.tasks = *engine;

  lib::redis2::Options redis;
  redis.Address = queue->second.Host + ":" + std::to_string(queue->second.Port);
  redis.Database = queue->second.DB;
  redis.Password = queue->second.Password;
  // One connection is enough, because the loop below is the pool's single user and takes one
  // envelope at a time.
  redis.pool_size = 1;
  auto redis_pool = std::make_shared<lib::redis2::Pool>(redis);
  // The key must equal the one the producers push to, or the loop waits on an empty list. Without
  // a configured name it is "redismq::business-events"; the name "orders" would give
  // "redismq::orders".
  const std::string key =
      "redismq::" + (queue->second.Name.empty() ? std::string("business-events") : queue->second.Name);
  standins::events::Queue taker(redis_pool, key);

  // From here on a stop request sets the flag, so the event in hand is finished before the process
  // ends.
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  std::cout << "events stand-in on " << key << std::endl;
  while (!stopping.load()) {
    // The short wait bounds how long a stop request goes unnoticed on an empty queue, since the
    // flag is read between takes.
    auto taken = taker.Take(std::chrono::seconds(1));
    if (!taken) {
      std::cerr << "events_standin: queue: " << taken.error().Text() << std::endl;
      // Keeps an unreachable Redis from being asked again in a tight loop.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (!*taken) continue;
    auto event = standins::events::Decode(**taken);
    // BRPOP has already removed the envelope from the list, so skipping it loses it for good, but
    // it cannot hold up the ones behind it.
    if (!event) {
      std::cerr << "events_standin: dropped an unreadable envelope: " << event.error().Text() << std::endl;
      continue;
    }
    // Tasks come before the move, so the task step reads the document before this event has
    // changed its state here.
    const auto tasks = standins::events::DeliverTasks(handles, *event);
    if (!tasks.set.empty() || !tasks.closed.empty() || !tasks.failures.empty())
      std::cout << event->BusinessEvent << " " << event->Object << " " << event->ObjectId << ": tasks set "
                << tasks.set.size() << ", closed " << tasks.closed.size() << std::endl;
    for (const auto& failure : tasks.failures) std::cout << "  " << failure << std::endl;
    const auto outcome = standins::events::Deliver(handles, *event);
    // Checked after the tasks on purpose of effect: an event without a route can still have set or
    // closed some.
    if (outcome.route.empty()) continue;
    std::cout << event->BusinessEvent << " " << event->Object << " " << event->ObjectId << ": " << outcome.route
              << ", moved " << outcome.moved.size() << std::endl;
    for (const auto& failure : outcome.failures) std::cout << "  " << failure << std::endl;
  }
  // Reached through the stop flag alone, so status 0 means a requested stop; failures during the
  // start return 1.
  redis_pool->Close();
  return 0;
}
