// The route designer's service over loopback on a large store: 20,000 routes of 20
// organisations (1,000 each), one of them drawn with 60 stages of 10 participants and 150
// arrows. Each figure is the median and p95 of 300 repetitions.
//
//   GetRouteSteps60     the 60 stages, their settings decoded, and the 150 arrows
//   GetRouteList1000    the 1,000 routes of one organisation with their object lists
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database; every run adds its own
//                   organisations to it.
//
// Build with the release preset; run pinned like the other programs here, on a quiet machine.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/approval/approval/api.h"
#include "services/approval/init/init.h"

#include "support.h"

namespace bench::approval_bench {

using bench::Die;
using bench::Run;
namespace api = services::approval::approval::api;

// Loads routes into the database with plain SQL, serves the approval service from a thread of this
// process and times two calls to it. Build does the loading and serving once and keeps the result
// in a static Stack, so both benchmarks share one pool, one server and one stub. Each benchmark
// fills its request parameters and gives Run a call that returns a result count, together with the
// count expected.
constexpr int kOrganisations = 20;
constexpr int kRoutesEach = 1'000;
constexpr int kStages = 60;
constexpr int kArrows = 150;

// The listener has to stay here for as long as the thread serves, because the thread holds only a
// raw pointer to it.
struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<lib::rpc::TcpListener> listener;
  std::thread serving;
  std::optional<lib::rpc::client::Stub<api::Api>> stub;
  std::uint32_t org = 0;    // the first of the run's organisations
  std::uint32_t route = 0;  // the drawn route
};

// Gives the first column of the first row as text, a NULL as an empty string. A failed query and
// an empty result both go to Die, with the first 60 characters of the statement to tell which one
// it was.
std::string First(db::Pool& pool, const std::string& sql, const db::Params& params = {}) {
  auto rows = pool.Exec(sql, params);
  if (!rows || rows->Empty()) Die(sql.substr(0, 60) + ": " + (rows ? "no row" : rows.error().Text()));
  return std::string((*rows)[0][0].value_or(""));
}

Stack& Build() {
  static Stack s;
  if (s.stub) return s;
  const std::string conninfo = bench::BenchDatabase("approval");
  auto pool = services::approval::init::OpenPool(conninfo);
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  db::Pool& p = *s.pool;

  // With no routes stored the run takes organisations 900001 to 900020; the next run then finds
  // 900020 as the maximum and starts at 900021.
  s.org = static_cast<std::uint32_t>(
      std::stoul(First(p, "SELECT coalesce(max(organization_id), 900000) + 1 FROM approval.routes")));
  // g % 20 deals the routes out in turn: g = 0 and g = 20 go to the first organisation, g = 19 to
  // the last, so each gets exactly 1,000.
  bench::Exec(p,
              "INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)"
              " SELECT $1 + g % $2, 'Маршрут ' || g, 1, '[\"demand\",\"contract\"]',"
              " '{\"demand_templates\":[1,2,3],\"contract_templates\":[4]}' FROM generate_series(0, $3 - 1) g",
              db::Args(s.org, kOrganisations, kOrganisations * kRoutesEach));
  s.route = static_cast<std::uint32_t>(
      std::stoul(First(p, "SELECT min(id) FROM approval.routes WHERE organization_id = $1", db::Args(s.org))));
  const std::string meta =
      R"({"form":[{"t":1,"n":"comment","l":"Комментарий"}],"decisions":["approval-next","approval-fail"],)"
      R"("can_be_paused":true,"fa":{"comment":["approval-fail"]},"l":"",)"
      R"("cond":[{"alias":"cnd_doc_cont__is_not_approved_any_document","context":{"container_type":[2]}}]})";
  // Guids carry the route id, so for route 57 they run from bench-57-1 to bench-57-60 and differ
  // between runs. The participants and arrows below rebuild the same text and must change with it.
  bench::Exec(p,
              "INSERT INTO approval.route_stages (guid, deadline, entity, routes_id, name, top, \"left\", temp_rights,"
              " meta_info) SELECT 'bench-' || $1::integer || '-' || g, 3, 'ev_user', $1, 'Этап ' || g, g * 10, 40,"
              " '{a,b}', $2 FROM generate_series(1, $3) g",
              db::Args(s.route, meta, kStages));
  bench::Exec(p,
              "INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity)"
              " SELECT 'bench-' || $1::integer || '-' || g, u, 'ev_user'"
              " FROM generate_series(1, $2) g, generate_series(1, 10) u",
              db::Args(s.route, kStages));
  // For g = 1 the arrow goes from stage 2 to stage 8. The pairs repeat after 60 rows and every
  // tenth arrow returns to its own stage, yet all 150 rows have to come back for the count in
  // BM_GetRouteSteps60 to hold.
  bench::Exec(
      p,
      "INSERT INTO approval.connections (out, \"in\", route_id)"
      " SELECT 'bench-' || $1::integer || '-' || (g % $2 + 1), 'bench-' || $1::integer || '-' || ((g * 7) % $2 + 1),"
      " $1 FROM generate_series(1, $3) g",
      db::Args(s.route, kStages, kArrows));
  // Runs after the last insert, so that the planner's statistics cover the new rows.
  for (const char* table : {"routes", "route_stages", "route_stage_users", "connections"})
    bench::Exec(p, std::string("VACUUM ANALYZE approval.") + table);
  std::cerr << "organisations " << s.org << ".." << s.org + kOrganisations - 1 << ", route " << s.route << "\n";

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  // Port 0 lets the system choose a free port, so the address can be registered only once the
  // listener exists.
  auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!listened) Die(listened.error().Text());
  s.listener = std::move(*listened);
  s.locator->Set("approval", s.listener->Addr());
  s.serving = std::thread([pool = p, l = s.listener.get()] { services::approval::init::InitServer(pool, *l, {}); });
  // Set last, because the check at the top of Build takes a present stub to mean that everything
  // else is ready.
  s.stub.emplace(lib::rpc::client::New("approval", *s.locator));
  return s;
}

void BM_GetRouteSteps60(benchmark::State& state) {
  Stack& s = Build();
  services::approval::approval::request::ApprovalParams p;
  p.Conditions = {{"id", s.route}};
  Run(
      state,
      [&] {
        // A failed call, an error in the reply or a wrong number of arrows all give 0, which
        // cannot pass for the 60 stages expected.
        auto steps = s.stub->Call<api::GetRouteSteps>(p);
        return steps && steps->Error.empty() && steps->Connections.size() == kArrows ? steps->Result.size() : 0;
      },
      kStages);
}

void BM_GetRouteList1000(benchmark::State& state) {
  Stack& s = Build();
  services::approval::approval::request::ApprovalParams p;
  p.Conditions = {{"organization_id", s.org}};
  Run(
      state,
      [&] {
        auto list = s.stub->Call<api::GetRouteList>(p);
        return list && list->Error.empty() ? list->Result.size() : 0;
      },
      kRoutesEach);
}

BENCHMARK(BM_GetRouteSteps60)->Apply(bench::Repeated);
BENCHMARK(BM_GetRouteList1000)->Apply(bench::Repeated);

}  // namespace bench::approval_bench
