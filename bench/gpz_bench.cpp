// The plan-position state machine on a plan of 10,000 positions, called through its client on
// a loopback port.
//
//   gpz_bench   one position moved to "state_planned" and back: the way there asks the guards of
//               four rows (approval, the plan's publication, linked lots), the way back none; both
//               read and rewrite the position under its row lock.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database, and TOLM_SOURCE_DIR (the
// guards read what tests/fixtures/fsm_conditions.sql makes of the tables of later subsystems); the
// plan is made once, on the first run against that database.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "components/fsm_conditions/deps.h"
#include "lib/auth/user.h"
#include "lib/rpc/client.h"
#include "platform/db/db.h"
#include "services/gogpz/client.h"
#include "services/gogpz/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::gpz_bench {

using bench::Die;
using bench::Exec;

constexpr std::uint64_t kOrganization = 930001;
constexpr std::uint64_t kUser = 930001;
constexpr int kPositions = 10'000;

struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::unique_ptr<services::gogpz::Client> client;
  lib::auth::User user;
  std::uint64_t position = 0;
};

std::string GuardFixture() {
  std::ifstream in(SourcePath("tests/fixtures/fsm_conditions.sql"));
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) Die("tests/fixtures/fsm_conditions.sql not found (set TOLM_SOURCE_DIR)");
  return text.str();
}

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  const std::string conninfo = bench::BenchDatabase("gpz");
  auto pool = db::Pool::Open(conninfo, {.max_open = 20, .max_idle = 20});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  {
    auto conn = s.pool->Acquire();
    if (!conn) Die(conn.error().Text());
    if (auto done = conn->Script(GuardFixture()); !done) Die(done.error().Text());
  }
  s.user.UserID = kUser;
  s.user.OrganizationID = kOrganization;

  if (One(*s.pool, "SELECT count(*) FROM gpz.gpz_items WHERE organization_id = $1", db::Args(kOrganization)) == 0) {
    std::cerr << "making a plan of " << kPositions << " positions...\n";
    const auto plan = One(*s.pool,
                          "INSERT INTO gpz.gpz (organization_id, number, year, use_in_eis) VALUES ($1, 'П-1', 2026, "
                          "false) RETURNING id",
                          db::Args(kOrganization));
    // Each position carries a form of 30 filled fields, as a working plan does.
    Exec(*s.pool,
         "INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, current_approval_state, meta_info) "
         "SELECT $1, $2, n, 'approved', jsonb_build_object('state', 'state_initial', 'gpz_number', 'П-1', "
         "'template_id', 1, 'gpz_pos_number', n, 'form', '{}'::jsonb, 'form_values', "
         "(SELECT jsonb_object_agg('field' || f, jsonb_build_object('v', (n * f)::text, 'l', 'значение ' || f)) "
         "FROM generate_series(1, 30) f)) "
         "FROM generate_series(1, $3::int) n",
         db::Args(plan, kOrganization, kPositions));
    Exec(*s.pool, "VACUUM ANALYZE gpz.gpz_items");
  }
  s.position = One(*s.pool, "SELECT id FROM gpz.gpz_items WHERE organization_id = $1 AND pos_number = $2",
                   db::Args(kOrganization, kPositions / 2));
  Exec(*s.pool,
       "UPDATE gpz.gpz_items SET meta_info = jsonb_set(meta_info, '{state}', '\"state_initial\"') WHERE id = $1",
       db::Args(s.position));

  services::gogpz::Handles handles{.pool = *s.pool,
                                   .guards = std::make_shared<const components::fsm_conditions::Deps>(
                                       components::fsm_conditions::Deps{.pool = *s.pool})};
  s.served = bench::ServeOnLoopback("gogpz",
                                    [handles](lib::rpc::Listener& l) { services::gogpz::InitServer(handles, l, {}); });
  s.client = std::make_unique<services::gogpz::Client>(lib::rpc::client::New("gogpz", *s.served.locator));
  return s;
}

// There and back: every repetition is one move.
void BM_GpzMove(benchmark::State& state) {
  Stack& s = Build();
  static bool planned = false;
  for (auto _ : state) {
    if (auto moved = s.client->FSM(s.user, s.position, planned ? "item-to-draft" : "item-to-planned"); !moved) {
      state.SkipWithError(moved.error().Text().c_str());
      break;
    }
    planned = !planned;
  }
}

BENCHMARK(BM_GpzMove)->Apply(Repeated);

}  // namespace bench::gpz_bench
