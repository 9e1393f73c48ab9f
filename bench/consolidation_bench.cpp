// The consolidation of demands at the size of a large organisation: 10,000 plan positions,
// 20,000 demands with 100,000 lines and 120,000 passings, called through the demands client
// on a loopback port.
//
//   consolidation_bench   the session list of a position whose session holds 1,000 demands; a
//                         two-word search of the pick list over 5,000 selectable demands (both
//                         guards judged in the query); the stop of that session (1,000 demand
//                         moves with their guards, the session closed, the rights rebuilt), the
//                         restart between stops not measured; one call passing 20 lines.
//
// Indexes used: specification.objects "objects_working", specification.items "items_object_item",
// specification.distribution "distribution_pair", "distribution_objects" and
// "distribution_right", consolidation.sessions "sessions_gpz_item", demand.items
// "items_organization".
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database; the data are made once,
// on the first run against that database.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "helper/decimal.h"
#include "lib/rpc/client.h"
#include "platform/db/db.h"
#include "services/demands/client.h"
#include "services/demands/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::consolidation_bench {

using bench::Die;
using bench::Exec;

constexpr std::uint64_t kOrganization = 950001;
constexpr std::uint64_t kUser = 950001;
constexpr int kPositions = 10'000;
constexpr int kDemands = 20'000;
constexpr int kSession = 1'000;     // demands 1..1000 are in the first position's session
constexpr int kSelectable = 5'000;  // demands 1001..6000 wait for consolidation

// The benchmark library keeps the message's pointer, not a copy: the text must outlive the run.
void Skip(benchmark::State& state, const std::string& why) {
  static std::string kept;
  kept = why;
  state.SkipWithError(kept.c_str());
}

struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::unique_ptr<services::demands::Client> client;
  lib::auth::User user;
  std::uint64_t session_position = 0;
  std::uint64_t pass_position = 0;
  std::vector<std::uint64_t> pass_lines;
};

void Fill(db::Pool& pool) {
  std::cerr << "making " << kPositions << " positions, " << kDemands
            << " demands, 100,000 lines and 120,000 passings...\n";
  const auto plan =
      One(pool, "INSERT INTO gpz.gpz (organization_id, number, year) VALUES ($1, 'П-К', 2026) RETURNING id",
          db::Args(kOrganization));
  Exec(pool,
       "INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info) "
       "SELECT $1, $2, n, jsonb_build_object('state', 'state_initial', 'gpz_number', 'П-К', 'gpz_pos_number', n) "
       "FROM generate_series(1, $3::int) n",
       db::Args(plan, kOrganization, kPositions));
  // Demand n: the session's first, then the selectable, then the planned ones.
  Exec(pool,
       "INSERT INTO demand.items (organization_id, user_id, pos_number, meta_info) "
       "SELECT $1, $2, n, jsonb_build_object('n', n || '-01', 'cs', jsonb_build_object('Alias', "
       "CASE WHEN n <= $4 THEN 'state_consolidating' WHEN n <= $4 + $5 THEN 'state_consolidation_required' "
       "ELSE 'state_planned' END), 'form_values', jsonb_build_object('tender_object', jsonb_build_object('v', "
       "(ARRAY['Трубы стальные', 'Бумага офисная', 'Кабель медный', 'Краска белая'])[1 + n % 4] || ' партия ' || n, "
       "'l', ''))) FROM generate_series(1, $3::int) n",
       db::Args(kOrganization, kUser, kDemands, kSession, kSelectable));
  Exec(pool,
       "INSERT INTO specification.objects (entity, entity_id, organization_id) "
       "SELECT 'demand', id, organization_id FROM demand.items WHERE organization_id = $1 UNION ALL "
       "SELECT 'gpz', id, organization_id FROM gpz.gpz_items WHERE organization_id = $1",
       db::Args(kOrganization));
  // Five complete lines of 10 per demand.
  Exec(
      pool,
      "INSERT INTO specification.items (object, quantity, stock_list_id, stock_list_label, okei_id, okved_id, okdp_id) "
      "SELECT o.object_id, 10, 1 + k, 'Позиция ' || k, 796, '{1}', '{1}' FROM specification.objects o, "
      "generate_series(1, 5) k WHERE o.entity = 'demand' AND o.organization_id = $1",
      db::Args(kOrganization));
  // Every line passes 4 into a line of a position; one line in four passes 3 more into another.
  // The session's demands pass into the session's position (the first); the others anywhere.
  // One connection: the steps share temporary tables, and the new lines take ids given here.
  auto conn = pool.Acquire();
  if (!conn) Die(conn.error().Text());
  const std::string org = std::to_string(kOrganization);
  const std::string script =
      "CREATE TEMP TABLE src AS SELECT i.item_id, i.object, d.pos_number AS n, k, "
      "  row_number() OVER (ORDER BY i.item_id, k) AS r FROM specification.items i "
      "  JOIN specification.objects o ON o.object_id = i.object AND o.entity = 'demand' "
      "  JOIN demand.items d ON d.id = o.entity_id, generate_series(1, 2) k "
      "  WHERE o.organization_id = " +
      org +
      " AND (k = 1 OR i.item_id % 4 = 0);"
      "CREATE TEMP TABLE pos AS SELECT g.pos_number, p.object_id FROM gpz.gpz_items g "
      "  JOIN specification.objects p ON p.entity = 'gpz' AND p.entity_id = g.id AND p.organization_id = " +
      org + "  WHERE g.organization_id = " + org +
      ";"
      "CREATE TEMP TABLE tgt AS SELECT src.*, pos.object_id AS target FROM src JOIN pos ON pos.pos_number = "
      "  CASE WHEN src.n <= " +
      std::to_string(kSession) + " AND k = 1 THEN 1 ELSE 2 + (src.r * 7919) % " + std::to_string(kPositions - 2) +
      " END;"
      "CREATE TEMP TABLE base AS SELECT max(item_id) AS b FROM specification.items;"
      "INSERT INTO specification.items (item_id, object, quantity, stock_list_id, okei_id) "
      "  SELECT base.b + t.r, t.target, CASE WHEN t.k = 1 THEN 4 ELSE 3 END, 1, 796 FROM tgt t, base;"
      "INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity) "
      "  SELECT t.object, t.item_id, t.target, base.b + t.r, CASE WHEN t.k = 1 THEN 4 ELSE 3 END FROM tgt t, base;"
      "SELECT setval(pg_get_serial_sequence('specification.items', 'item_id'), "
      "  (SELECT max(item_id) FROM specification.items));"
      "DROP TABLE src, pos, tgt, base;";
  if (auto done = conn->Script(script); !done) Die(done.error().Text());
  const auto first =
      One(pool, "SELECT id FROM gpz.gpz_items WHERE organization_id = $1 AND pos_number = 1", db::Args(kOrganization));
  Exec(pool,
       "INSERT INTO consolidation.sessions (gpz_item_id, creator_id, active, included_demands) "
       "SELECT $1, $2, true, array_agg(id ORDER BY pos_number) FROM demand.items "
       "WHERE organization_id = $3 AND pos_number <= $4",
       db::Args(first, kUser, kOrganization, kSession));
  for (const char* table : {"demand.items", "gpz.gpz_items", "specification.objects", "specification.items",
                            "specification.distribution", "consolidation.sessions"})
    Exec(pool, std::string("VACUUM ANALYZE ") + table);
}

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("consolidation"), {.max_open = 20, .max_idle = 20});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  s.user.UserID = kUser;
  s.user.OrganizationID = kOrganization;
  if (One(*s.pool, "SELECT count(*) FROM demand.items WHERE organization_id = $1", db::Args(kOrganization)) == 0)
    Fill(*s.pool);
  s.session_position = One(*s.pool, "SELECT id FROM gpz.gpz_items WHERE organization_id = $1 AND pos_number = 1",
                           db::Args(kOrganization));
  // The passing case works on a position of its own with a session of 20 selectable demands.
  s.pass_position = One(*s.pool, "SELECT id FROM gpz.gpz_items WHERE organization_id = $1 AND pos_number = $2",
                        db::Args(kOrganization, kPositions));
  Exec(*s.pool,
       "INSERT INTO consolidation.sessions (gpz_item_id, creator_id, active, included_demands) "
       "SELECT $1, $2, true, array_agg(id ORDER BY pos_number) FROM demand.items "
       "WHERE organization_id = $3 AND pos_number BETWEEN $4 + 1 AND $4 + 20 "
       "ON CONFLICT (gpz_item_id) DO UPDATE SET active = true",
       db::Args(s.pass_position, kUser, kOrganization, kSession));
  auto lines = s.pool->Exec(
      "SELECT min(i.item_id) AS id FROM demand.items d JOIN specification.objects o ON o.entity = 'demand' "
      "AND o.entity_id = d.id AND o.organization_id = d.organization_id JOIN specification.items i "
      "ON i.object = o.object_id WHERE d.organization_id = $1 AND d.pos_number BETWEEN $2 + 1 AND $2 + 20 "
      "GROUP BY d.id ORDER BY d.id",
      db::Args(kOrganization, kSession));
  if (!lines) Die(lines.error().Text());
  for (const auto& row : *lines) s.pass_lines.push_back(std::stoull(row.Text("id")));

  static auto catalogue = std::make_shared<components::event_lib::Conditions>();
  auto guards =
      std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = *s.pool});
  if (auto bound = components::fsm_conditions::BindAll(*catalogue, guards); !bound) Die(bound.error().Text());
  services::demands::Handles handles{
      .pool = *s.pool, .firer = std::nullopt, .guards = components::procedure::demand_guards::FromCatalogue(catalogue)};
  s.served = bench::ServeOnLoopback(
      "demands", [handles](lib::rpc::Listener& l) { services::demands::InitServer(handles, l, {}); });
  s.client = std::make_unique<services::demands::Client>(lib::rpc::client::New("demands", *s.served.locator));
  return s;
}

void BM_ConsolidationSessionList(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto listed = s.client->ListItemsSelected(s.user, s.session_position);
        if (!listed) Die(listed.error().Text());
        return listed->size();
      },
      kSession);
}

void BM_ConsolidationPickSearch(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto listed = s.client->ListItemsSelection(s.user, "труб 12", true);
    if (!listed || listed->empty()) {
      Skip(state, listed ? "nothing found" : listed.error().Text());
      break;
    }
  }
}

void BM_ConsolidationStop(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    state.PauseTiming();
    // An open session whose demands are all consolidating: a restart after the last stop.
    auto open =
        s.pool->Exec("SELECT active FROM consolidation.sessions WHERE gpz_item_id = $1", db::Args(s.session_position));
    if (!open || open->Empty()) Die("no session");
    if ((*open)[0].Text("active") != "t") {
      if (auto started = s.client->ConsolidationStart(s.user, s.session_position); !started)
        Die(started.error().Text());
    }
    state.ResumeTiming();
    if (auto stopped = s.client->ConsolidationStop(s.user, s.session_position); !stopped) {
      Skip(state, stopped.error().Text());
      break;
    }
  }
}

void BM_ConsolidationPass20Lines(benchmark::State& state) {
  Stack& s = Build();
  const auto quantity = *helper::Decimal::Parse("0.001");
  for (auto _ : state) {
    if (auto passed = s.client->Consolidate(s.user, s.pass_position, s.pass_lines, quantity, true, false); !passed) {
      Skip(state, passed.error().Text());
      break;
    }
  }
}

BENCHMARK(BM_ConsolidationSessionList)->Apply(Repeated);
BENCHMARK(BM_ConsolidationPickSearch)->Apply(Repeated);
BENCHMARK(BM_ConsolidationStop)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ConsolidationPass20Lines)->Apply(Repeated);

}  // namespace bench::consolidation_bench
