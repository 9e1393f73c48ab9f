// The automatic consolidation of a plan position made from a demand, through the demands and
// specification services on loopback ports over the real consolidation functions.
//
//   create_gpz_bench   a demand of 200 complete lines consolidated whole into a new position:
//                      session start (logged), append, the lines listed, all consolidated in one
//                      silent call, stop (the demand's move, the position's rights) and the
//                      closing entry.
//
// One run per repetition on a fresh demand and position (made while the clock is paused); the
// median and p95 are over the repetitions. Needs TOLM_BENCH_PG, a libpq connection text of a
// migrated database.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "components/event_lib/event_lib.h"
#include "components/event_log/event_log.h"
#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/deps.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "controller/demands/create_gpz.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/specification/client.h"
#include "services/specification/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::create_gpz_bench {

using bench::Die;
using bench::Exec;
using bench::One;

constexpr std::uint64_t kOrganization = 950001;
constexpr std::uint64_t kUser = 950001;
constexpr int kLines = 200;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  std::shared_ptr<components::event_lib::Conditions> catalogue;
  std::unique_ptr<services::demands::Client> demands;
  std::unique_ptr<services::specification::Client> specification;
  std::unique_ptr<components::event_log::Store> log;
};

Stack& Build() {
  static Stack s;
  if (s.demands) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("create_gpz"), {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  s.catalogue = std::make_shared<components::event_lib::Conditions>();
  auto guards =
      std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = *s.pool});
  if (auto bound = components::fsm_conditions::BindAll(*s.catalogue, guards); !bound) Die(bound.error().Text());
  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  services::demands::Handles demands{.pool = *s.pool,
                                     .guards = components::procedure::demand_guards::FromCatalogue(s.catalogue)};
  bench::ServeNamed(*s.locator, s.listeners, "demands",
                    [demands](lib::rpc::Listener& l) { services::demands::InitServer(demands, l, {}); });
  services::specification::Handles lines{.pool = *s.pool};
  bench::ServeNamed(*s.locator, s.listeners, "specification",
                    [lines](lib::rpc::Listener& l) { services::specification::InitServer(lines, l, {}); });
  s.demands = std::make_unique<services::demands::Client>(lib::rpc::client::New("demands", *s.locator));
  s.specification =
      std::make_unique<services::specification::Client>(lib::rpc::client::New("specification", *s.locator));
  s.log = std::make_unique<components::event_log::Store>(*s.pool);
  return s;
}

struct Pair {
  std::uint64_t position = 0;
  std::uint64_t demand = 0;
};

// A new position and a demand awaiting inclusion with kLines complete lines.
Pair Fixture(Stack& s) {
  Pair p;
  p.position = One(*s.pool,
                   "INSERT INTO gpz.gpz_items (organization_id, meta_info) VALUES ($1,"
                   " '{\"state\": \"state_initial\"}') RETURNING id",
                   db::Args(kOrganization));
  p.demand =
      One(*s.pool,
          "INSERT INTO demand.items (organization_id, user_id, meta_info) VALUES ($1, $2,"
          " '{\"n\": \"Д\", \"cs\": {\"ID\": 100, \"Alias\": \"state_consolidation_required\", \"Title\": \"\"}}')"
          " RETURNING id",
          db::Args(kOrganization, kUser));
  Exec(*s.pool,
       "INSERT INTO specification.items (object, quantity, stock_list_id, stock_list_label, okei_id, okved_id, okdp_id,"
       " price_vat) SELECT specification.get_working_object('demand', $1, $2), (n % 97) + 0.5, n, 'Позиция ' || n,"
       " 796, '{1}', '{1}', 10 FROM generate_series(1, $3) n",
       db::Args(p.demand, kOrganization, kLines));
  return p;
}

void BM_CreateGpzAutoConsolidate(benchmark::State& state) {
  Stack& s = Build();
  lib::auth::User user;
  user.UserID = kUser;
  user.OrganizationID = kOrganization;
  for (auto _ : state) {
    state.PauseTiming();
    const Pair p = Fixture(s);
    state.ResumeTiming();
    auto done = controller::demands::detail::AutoConsolidate(user, p.position, p.demand, *s.demands, *s.specification,
                                                             s.log.get());
    if (!done) {
      state.SkipWithError(done.error().Text().c_str());
      break;
    }
  }
}

BENCHMARK(BM_CreateGpzAutoConsolidate)->Apply(bench::RepeatedFew);

}  // namespace bench::create_gpz_bench
