// Demands at the size of a large organisation: 20,000 demands in 50 groups, added through
// the typed client to the service on a loopback port.
//
//   demands_bench   adding a demand (numbered in its group under the group's lock), a state
//                   move there and back (guards, store, rights, log row, event), reading one
//                   demand with the reader's rights.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database (bench/memory.sh shows
// how to start one); the demands are added once, on the first run against that database.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/demands/client.h"
#include "services/demands/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::demands_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;

// The setup queries filter by this organisation, which is how a later run finds the data an
// earlier one left.
constexpr std::uint64_t kOrganization = 920001;
constexpr std::uint64_t kUser = 920001;
constexpr std::uint64_t kRole = 920001;
constexpr int kGroups = 50;
constexpr int kPerGroup = 400;

// Members are destroyed in reverse order, so the client goes before the loopback service, and the
// service before the pool declared first.
struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::unique_ptr<services::demands::Client> client;
  lib::auth::User user;
  lib::demands::Template type;
  std::vector<std::uint64_t> groups;
  // The demand that the move and get cases work on; Build picks it once.
  std::uint64_t demand = 0;
};

Stack& Build() {
  static Stack s;
  // The client doubles as the mark of a finished setup, so the three cases share one stack and one
  // service.
  if (s.client) return s;
  const std::string conninfo = bench::BenchDatabase("demands");
  auto pool = db::Pool::Open(conninfo, {.max_open = 20, .max_idle = 20});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  s.user.UserID = kUser;
  s.user.OrganizationID = kOrganization;
  s.user.SubdivisionID = kOrganization + 1;

  const std::string role = std::to_string(kRole);
  // The template is the marker for all the seed rows: if the organisation already has one, the
  // role, template and groups are all left as they are.
  if (One(*s.pool, "SELECT count(*) FROM configurator.demand_templates WHERE organization_id = $1",
          db::Args(kOrganization)) == 0) {
    Exec(*s.pool, "INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, $3::bigint[])",
         db::Args(kUser, kOrganization, "{" + role + "}"));
    // The role id is spliced between raw string pieces, giving entries such as
    // "920001.demand_view". The role gets view and edit in state_initial but only view in
    // state_not_actual, and it is the same role the user was given just above.
    const std::string meta = R"({"f": {}, "n": {"i": 1, "p": "{{ period }}/{{ seq }}"}, "r": {)"
                             R"("state_initial": [")" +
                             role + R"(.demand_view", ")" + role +
                             R"(.demand_edit"],)"
                             R"("state_not_actual": [")" +
                             role + R"(.demand_view"]}})";
    Exec(*s.pool,
         "INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)"
         " VALUES ('Канцтовары', $1, $2::jsonb)",
         db::Args(kOrganization, meta));
    Exec(*s.pool,
         "INSERT INTO demand.groups (name, period, organization_id) SELECT 'Группа ' || g, 2026, $1"
         " FROM generate_series(1, $2::int) g",
         db::Args(kOrganization, kGroups));
  }
  // Taking the lowest id gives the same template on every run.
  s.type.TemplateID =
      One(*s.pool, "SELECT min(template_id) FROM configurator.demand_templates WHERE organization_id = $1",
          db::Args(kOrganization));
  // The fixed order makes the index arithmetic below map to the same groups on each run.
  auto groups = s.pool->Exec("SELECT demand_group_id FROM demand.groups WHERE organization_id = $1 ORDER BY 1",
                             db::Args(kOrganization));
  if (!groups) Die(groups.error().Text());
  for (const auto& row : *groups) s.groups.push_back(std::stoull(row.Text("demand_group_id")));

  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  auto guards =
      std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = *s.pool});
  // The conditions are bound into the catalogue before the demand guards are made from it and
  // handed to the service.
  if (auto bound = components::fsm_conditions::BindAll(*catalogue, guards); !bound) Die(bound.error().Text());
  services::demands::Handles handles{.pool = *s.pool,
                                     .guards = components::procedure::demand_guards::FromCatalogue(catalogue)};
  // The handles are captured by value because this local variable is gone once Build returns,
  // while the service goes on.
  s.served = bench::ServeOnLoopback(
      "demands", [handles](lib::rpc::Listener& l) { services::demands::InitServer(handles, l, {}); });
  s.client = std::make_unique<services::demands::Client>(lib::rpc::client::New("demands", *s.served.locator));

  // Demands left by the add case belong to the same organisation and count here too, so a database
  // that has been used can hold more than 20,000.
  const auto have =
      One(*s.pool, "SELECT count(*) FROM demand.items WHERE organization_id = $1", db::Args(kOrganization));
  if (have < static_cast<std::uint64_t>(kGroups * kPerGroup)) {
    std::cerr << "adding " << kGroups * kPerGroup << " demands through the client...\n";
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
      workers.emplace_back([&] {
        // The atomic counter gives each index to exactly one of the eight workers, and a worker
        // stops at its first index of 20,000 or more. The remainder spreads the demands evenly:
        // index 0 goes to group 0, 51 to group 1, and each group gets 400. Neighbouring indices
        // fall in different groups, so workers seldom wait for the same group's lock.
        for (int i = next++; i < kGroups * kPerGroup; i = next++)
          if (auto added = s.client->AddDemand(s.user, "Бумага", s.groups[i % kGroups], s.type); !added)
            Die(added.error().Text());
      });
    // The workers hold references to locals of this block, so they must be joined before it ends,
    // and before the tables are vacuumed.
    for (auto& w : workers) w.join();
    // Refreshes the planner's statistics after the bulk load, so the measured queries are not
    // planned from those of a nearly empty table. VACUUM cannot run inside a transaction block,
    // hence one statement per call.
    Exec(*s.pool, "VACUUM ANALYZE demand.items");
    Exec(*s.pool, "VACUUM ANALYZE demand.items_rights");
  }
  // Read once during setup, so demands added later by the add case do not change which demand is
  // moved and read.
  s.demand = One(*s.pool, "SELECT max(id) FROM demand.items WHERE organization_id = $1", db::Args(kOrganization));
  return s;
}

void BM_DemandAdd(benchmark::State& state) {
  Stack& s = Build();
  // Goes round the groups in turn, so successive adds within one call take different group locks.
  std::size_t next = 0;
  for (auto _ : state) {
    auto added = s.client->AddDemand(s.user, "Бумага", s.groups[next++ % s.groups.size()], s.type);
    if (!added) {
      state.SkipWithError(added.error().Text().c_str());
      break;
    }
  }
}

// There and back: every repetition is one move.
void BM_DemandMove(benchmark::State& state) {
  Stack& s = Build();
  // Static because the function is entered anew for each repetition; a plain local would send
  // item-to-excluded every time and never the move back.
  static bool excluded = false;
  for (auto _ : state) {
    lib::business_events::Event e{
        .Object = "demand", .ObjectId = s.demand, .BusinessEvent = excluded ? "item-to-draft" : "item-to-excluded"};
    e.SetUser(s.user);
    if (auto moved = s.client->MoveState(e, s.demand); !moved) {
      state.SkipWithError(moved.error().Text().c_str());
      break;
    }
    // Flipped only after a successful move, since a failure leaves the loop above; the flag
    // therefore keeps in step with the state the demand was moved to.
    excluded = !excluded;
  }
}

void BM_DemandGet(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto item = s.client->GetItem(s.demand, s.user);
    if (!item) {
      state.SkipWithError(item.error().Text().c_str());
      break;
    }
    // Uses the result so that the compiler cannot drop it as unneeded.
    benchmark::DoNotOptimize(item->Id);
  }
}

BENCHMARK(BM_DemandAdd)->Apply(Repeated);
BENCHMARK(BM_DemandMove)->Apply(Repeated);
BENCHMARK(BM_DemandGet)->Apply(Repeated);

}  // namespace bench::demands_bench
