// The workflow conditions at the size of a large organisation's data.
//
//   fsm_conditions_bench   DemandItemDistributedFully on a demand of 2,000 specification lines
//                          with 6,000 distributions, among 200,000 lines (100 such demands);
//                          ItemBoundedLotsNotFinished on a plan position linked to 300 of
//                          100,000 lots.
//
// Indexes used: specification.items "items_object_item", specification.distribution
// "distribution_objects", the link table refs."gpz_item/procedure_lot" by its primary key, and
// the primary key of procedure_1.lots.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database, and TOLM_SOURCE_DIR; the
// data are generated once, on the first run against that database.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "support.h"
#include "components/fsm_conditions/conditions.h"
#include "lib/auth/user.h"

namespace bench::fsm_conditions_bench {

using bench::Die;
using bench::Exec;
namespace fsm = components::fsm_conditions;

constexpr std::uint64_t kDemands = 100;
constexpr std::uint64_t kLinesPerDemand = 2000;
constexpr std::uint64_t kDemandBase = 9'000'000;  // ids far from what tests make
constexpr std::uint64_t kLots = 100'000;
constexpr std::uint64_t kPosition = 9'000'000;
constexpr std::uint64_t kProcedure = 9'000'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::shared_ptr<const fsm::Deps> deps;
  lib::auth::User user;
};

std::string FixtureSql() {
  std::ifstream in(SourcePath("tests/fixtures/fsm_conditions.sql"));
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) Die("tests/fixtures/fsm_conditions.sql not found (set TOLM_SOURCE_DIR)");
  return text.str();
}

void Fill(db::Pool& pool) {
  std::cerr << "filling " << kDemands * kLinesPerDemand << " specification lines and " << kLots << " lots...\n";
  // Three distributions of every line, each into a line of a position of the demand's own:
  // 6,000 for each demand.
  Exec(pool,
       "INSERT INTO specification.items (object, quantity, stock_list_id, okei_id, okved_id, okdp_id) "
       "SELECT specification.get_working_object('demand', $1::bigint + d, 1), 9, 1, 1, '{1}', '{1}' "
       "FROM generate_series(0, $2::bigint - 1) d, generate_series(1, $3::bigint) n",
       db::Args(kDemandBase, kDemands, kLinesPerDemand));
  Exec(pool,
       "WITH src AS (SELECT i.object, i.item_id, o.entity_id, "
       "specification.get_working_object('gpz', o.entity_id, 1) AS target, k "
       "FROM specification.objects o JOIN specification.items i ON i.object = o.object_id, generate_series(1, 3) k "
       "WHERE o.entity = 'demand' AND o.organization_id = 1 AND o.entity_id >= $1), "
       "lines AS (INSERT INTO specification.items (object, quantity) SELECT target, 3 FROM src "
       "RETURNING item_id, object), "
       "numbered_src AS (SELECT src.*, row_number() OVER (ORDER BY target, item_id, k) AS n FROM src), "
       "numbered_lines AS (SELECT lines.*, row_number() OVER (ORDER BY object, item_id) AS n FROM lines) "
       "INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity) "
       "SELECT s.object, s.item_id, s.target, l.item_id, 3 FROM numbered_src s JOIN numbered_lines l USING (n)",
       db::Args(kDemandBase));
  Exec(pool,
       "INSERT INTO procedure_1.lots (procedure_id, meta_info) SELECT $1::bigint + n / 10, "
       "jsonb_build_object('state', CASE WHEN n % 3 = 0 THEN 'state_lot_bidding' ELSE 'state_lot_finished_success' "
       "END) FROM generate_series(1, $2::bigint) n",
       db::Args(kProcedure, kLots));
  // Every 333rd lot belongs to the measured position; the others to positions of their own.
  Exec(pool,
       "INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_id) "
       "SELECT CASE WHEN rn % 333 = 0 THEN $1::bigint ELSE $1::bigint + rn END, id "
       "FROM (SELECT id, row_number() OVER (ORDER BY id) AS rn FROM procedure_1.lots WHERE procedure_id >= $2) l",
       db::Args(kPosition, kProcedure));
  Exec(pool, "VACUUM ANALYZE specification.items");
  Exec(pool, "VACUUM ANALYZE specification.distribution");
  Exec(pool, "VACUUM ANALYZE procedure_1.lots");
  Exec(pool, "VACUUM ANALYZE refs.\"gpz_item/procedure_lot\"");
}

Stack& Build() {
  static Stack s;
  if (s.deps) return s;
  const std::string conninfo = bench::BenchDatabase("fsm_conditions");
  auto pool = db::Pool::Open(conninfo);
  if (!pool) Die(pool.error().Text());
  {
    auto conn = pool->Acquire();
    if (!conn) Die(conn.error().Text());
    if (auto done = conn->Script(FixtureSql()); !done) Die(done.error().Text());
  }
  auto have =
      pool->Exec("SELECT count(*) AS n FROM refs.\"gpz_item/procedure_lot\" WHERE left_id = $1", db::Args(kPosition));
  if (!have) Die(have.error().Text());
  if ((*have)[0].Text("n") == "0") Fill(*pool);
  s.pool = *pool;
  s.deps = std::make_shared<const fsm::Deps>(fsm::Deps{.pool = *pool});
  s.user.UserID = 1;
  s.user.OrganizationID = 1;
  return s;
}

void Measure(benchmark::State& state, fsm::ConditionFn fn, const fsm::Context& c) {
  Stack& s = Build();
  for (auto _ : state) {
    auto held = fn(*s.deps, c);
    // Both cases fail on purpose: the data hold a reason to.
    if (held) {
      state.SkipWithError("the condition held on data built to make it fail");
      break;
    }
    benchmark::DoNotOptimize(held.error().Text().size());
  }
}

void BM_DemandItemDistributedFully(benchmark::State& state) {
  Stack& s = Build();
  fsm::Context c;
  c.Object = "demand";
  c.ObjectId = kDemandBase + 42;
  c.User = &s.user;
  // Lines of 9 distributed 3 + 3 + 3 are fully distributed; one line short makes it fail.
  static const bool shortened = [&] {
    Exec(*s.pool,
         "UPDATE specification.items SET quantity = 10 WHERE item_id = (SELECT min(item_id) FROM "
         "specification.items WHERE object = specification.get_working_object('demand', $1, 1))",
         db::Args(c.ObjectId));
    return true;
  }();
  benchmark::DoNotOptimize(shortened);
  Measure(state, &fsm::DemandItemDistributedFully, c);
}

void BM_ItemBoundedLotsNotFinished(benchmark::State& state) {
  Stack& s = Build();
  fsm::Context c;
  c.Object = "gpz_item";
  c.ObjectId = kPosition;
  c.User = &s.user;
  Measure(state, &fsm::ItemBoundedLotsNotFinished, c);
}

BENCHMARK(BM_DemandItemDistributedFully)->Apply(bench::Repeated);
BENCHMARK(BM_ItemBoundedLotsNotFinished)->Apply(bench::Repeated);

}  // namespace bench::fsm_conditions_bench
