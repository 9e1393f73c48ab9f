// Business events through the queue stand-in: a lot moved by the back end's stand-in, its
// event on a real Redis queue, the stand-in delivering it to every demand linked to the lot
// through a plan position.
//
//   events_bench    a type-5 lot reaching bidding with 100 linked planned demands: from the
//                   move until all 100 are in progress (the event's one-millisecond firing
//                   delay, the take off the queue, the links read through "Refs", 100 moves).
//
// One move per repetition (a fresh lot, position and demands, made while the clock is paused);
// the median and p95 are over the repetitions. Needs TOLM_BENCH_PG, a libpq connection text of
// a migrated database, and TOLM_BENCH_REDIS (host:port; TOLM_BENCH_REDIS_PASSWORD if it asks).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/deps.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "lib/business_events/business_events.h"
#include "lib/discovery/locator/local.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/procedure/client.h"
#include "services/references/client.h"
#include "services/references/server.h"
#include "tools/standins/backend/standin.h"
#include "tools/standins/events/events.h"

#include "loopback.h"
#include "standins.h"
#include "redis_support.h"
#include "support.h"

namespace bench::events_bench {

using bench::Die;
using bench::Exec;
using bench::One;

constexpr std::uint64_t kOrganization = 940001;
constexpr std::uint64_t kUser = 940001;
constexpr int kDemands = 100;

struct Stack {
  std::optional<db::Pool> pool;
  std::optional<lib::crypto::url::Scrambler> ids;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  std::shared_ptr<lib::redis2::RedisClient> redis;
  std::shared_ptr<lib::redis2::mq::Queue> queue;
  std::shared_ptr<lib::redis2::Pool> taker_pool;
  std::shared_ptr<lib::business_events::DelayedExecutor> executor;
  std::shared_ptr<components::event_lib::Conditions> catalogue;
  bench::BackendStandin backend;
  std::unique_ptr<services::procedure::LotClient> lots;
  standins::events::Handles handles;
};

Stack& Build() {
  static Stack s;
  if (s.lots) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("events"), {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Exec(*s.pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
       " VALUES ($1, $1, 'Bench', $2) ON CONFLICT DO NOTHING",
       db::Args(kOrganization, std::to_string(kOrganization)));
  Exec(*s.pool,
       "INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login) VALUES ($1, $2, $2,"
       " 'events-bench') ON CONFLICT DO NOTHING",
       db::Args(kUser, kOrganization));

  const lib::redis2::Options redis = bench::RedisOptions();
  auto client = lib::redis2::RedisClient::NewClient(redis);
  if (!client) Die(client.error().Text());
  s.redis = *client;
  s.queue = std::make_shared<lib::redis2::mq::Queue>("events-bench", s.redis);
  s.taker_pool = std::make_shared<lib::redis2::Pool>(redis);
  s.executor = std::make_shared<lib::business_events::DelayedExecutor>();
  auto firer = lib::business_events::Firer::New([q = s.queue] { return q; }, s.executor, std::chrono::milliseconds(1));

  s.catalogue = std::make_shared<components::event_lib::Conditions>();
  auto guards =
      std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = *s.pool});
  if (auto bound = components::fsm_conditions::BindAll(*s.catalogue, guards); !bound) Die(bound.error().Text());
  s.ids = *lib::crypto::url::Scrambler::New("events-bench-key");
  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  // The demands' own events are not wanted here: only the lot's goes on the queue.
  services::demands::Handles demands{.pool = *s.pool,
                                     .guards = components::procedure::demand_guards::FromCatalogue(s.catalogue)};
  bench::ServeNamed(*s.locator, s.listeners, "demands",
                    [demands](lib::rpc::Listener& l) { services::demands::InitServer(demands, l, {}); });
  services::references::Handles refs{.pool = *s.pool, .ids = *s.ids};
  bench::ServeNamed(*s.locator, s.listeners, "references",
                    [refs](lib::rpc::Listener& l) { services::references::InitServer(refs, l, {}); });

  s.backend = bench::ServeBackendStandin(
      standins::backend::Handles{.pool = *s.pool, .ids = *s.ids, .firer = firer, .conditions = s.catalogue},
      *s.locator);
  s.lots = std::make_unique<services::procedure::LotClient>(std::make_shared<const services::procedure::Backend>(
      std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure,
                                                      "procedure.backend"),
      *s.ids));
  s.handles.demands = std::make_shared<const services::demands::Client>(lib::rpc::client::New("demands", *s.locator));
  s.handles.refs =
      std::make_shared<const services::references::Client>(lib::rpc::client::New("references", *s.locator));
  s.handles.pool = *s.pool;
  return s;
}

// A position made from kDemands wholly distributed planned demands and a type-5 lot in
// "state_lot_published" made from it; the lot's id.
std::uint64_t Fixture(Stack& s) {
  const auto position = One(*s.pool,
                            "INSERT INTO gpz.gpz_items (gpz_id, organization_id, meta_info) VALUES (1, $1,"
                            " '{\"state\": \"state_planned\"}') RETURNING id",
                            db::Args(kOrganization));
  Exec(*s.pool,
       "WITH d AS (INSERT INTO demand.items (organization_id, user_id, meta_info)"
       " SELECT $1, $2, '{\"n\": \"Д\", \"cs\": {\"ID\": 300, \"Alias\": \"state_planned\", \"Title\": \"\"}}'"
       " FROM generate_series(1, $3) RETURNING id)"
       " INSERT INTO refs.\"demand_item/gpz_item\" (left_id, right_id) SELECT id, $4 FROM d",
       db::Args(kOrganization, kUser, kDemands, position));
  const auto procedure = One(*s.pool,
                             "INSERT INTO procedure_1.procedures (organization_id, template_id, number)"
                             " VALUES ($1, 5, 'П') RETURNING id",
                             db::Args(kOrganization));
  const auto lot = One(*s.pool,
                       "INSERT INTO procedure_1.lots (procedure_id, meta_info)"
                       " VALUES ($1, '{\"state\": \"state_lot_published\"}') RETURNING id",
                       db::Args(procedure));
  Exec(*s.pool, "INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_id) VALUES ($1, $2)",
       db::Args(position, lot));
  return lot;
}

void BM_EventsLotMovesLinkedDemands(benchmark::State& state) {
  Stack& s = Build();
  standins::events::Queue taker(s.taker_pool, s.queue->Key());
  lib::auth::User actor;
  actor.UserID = kUser;
  actor.OrganizationID = kOrganization;
  for (auto _ : state) {
    state.PauseTiming();
    const auto lot = Fixture(s);
    state.ResumeTiming();
    lib::business_events::Event e{.Object = "procedure_lot", .ObjectId = lot, .BusinessEvent = "lot_bidding"};
    e.SetUser(actor);
    if (auto moved = s.lots->MoveObjectState(std::any(e), lot); !moved) {
      state.SkipWithError(moved.error().Text().c_str());
      break;
    }
    auto taken = taker.Take(std::chrono::seconds(3));
    if (!taken || !*taken) {
      state.SkipWithError("no event within 3 s");
      break;
    }
    auto event = standins::events::Decode(**taken);
    if (!event) {
      state.SkipWithError(event.error().Text().c_str());
      break;
    }
    const auto outcome = standins::events::Deliver(s.handles, *event);
    if (outcome.moved.size() != kDemands) {
      state.SkipWithError(("moved " + std::to_string(outcome.moved.size()) + " demands").c_str());
      break;
    }
  }
}

BENCHMARK(BM_EventsLotMovesLinkedDemands)->Apply(bench::RepeatedFew);

}  // namespace bench::events_bench
