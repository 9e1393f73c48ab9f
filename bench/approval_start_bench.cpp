// Route listing and starting in the approval runtime.
//
//   ListRoutes  the routes a demand may use, among the 2,000 routes of one organisation of
//               which 200 serve demands (the document sent, so each is filtered)
//   Start       one start through the client: the route of 30 stages in line, one of them a
//               commission of ten chosen members, copied and its first stage opened
//
// Targets: ListRoutes median under 10 ms, Start median under 50 ms.
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database; each run adds its rows
//                   under an organisation of its own.
//
// Build with the release preset; run pinned like the other programs here, on a quiet machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "lib/discovery/locator/local.h"
#include "platform/db/db.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"

#include "approval_support.h"
#include "support.h"

namespace bench::approval_start_bench {

using bench::Die;

constexpr int kRoutes = 2'000;
constexpr int kDemandRoutes = 200;
constexpr int kStages = 30;
constexpr int kMembers = 10;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<services::approval_object::Server> server;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  bench::Served calendar;
  bench::Served service;
  std::shared_ptr<const services::approval_object::Client> client;
  std::uint64_t org = 0;
  std::uint64_t route = 0;
  std::string ss;
  std::atomic<std::uint64_t> next{1};
};

lib::auth::User Starter(const Stack& s) {
  lib::auth::User u;
  u.UserID = 7;
  u.OrganizationID = s.org;
  return u;
}

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  s.pool = bench::OpenBenchPool("approval_start");
  db::Pool& p = *s.pool;
  auto base = p.Exec("SELECT greatest(coalesce(max(organization_id), 0), 900000) + 1 AS o FROM approval.routes");
  if (!base) Die(base.error().Text());
  s.org = std::stoull((*base)[0].Text("o"));
  const std::string tag = "bench-" + std::to_string(s.org) + "-";
  // Every tenth route serves demands; their settings name the template 5 among others.
  bench::Exec(p,
              "INSERT INTO approval.routes (organization_id, name, active, urgent, object_list_json,"
              " object_settings_json) SELECT $1, 'Маршрут ' || g, 1, g % 7 = 0,"
              " CASE WHEN g % 10 = 0 THEN '[\"demand\",\"contract\"]' ELSE '[\"contract\"]' END,"
              " '{\"demand_templates\":[1,2,3,4,' || (g % 20) || ',\"5\"],\"contract_templates\":[1]}'"
              " FROM generate_series(1, $2) g",
              db::Args(s.org, kRoutes));
  static_assert(kRoutes / 10 == kDemandRoutes);
  auto route = p.Exec(
      "SELECT min(id) AS id FROM approval.routes WHERE organization_id = $1"
      " AND object_list_json::jsonb ? 'demand'",
      db::Args(s.org));
  if (!route) Die(route.error().Text());
  s.route = std::stoull((*route)[0].Text("id"));
  bench::Exec(p,
              "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
              " subdivision_path) VALUES (1, $1, 'Отдел', '1') ON CONFLICT DO NOTHING",
              db::Args(s.org));
  auto users = p.Exec(
      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname)"
      " SELECT $1, 1, $2 || g, 'Член', 'Комиссии ' || g FROM generate_series(1, $3) g RETURNING user_id",
      db::Args(s.org, tag, kMembers));
  if (!users) Die(users.error().Text());
  std::string members;
  for (const db::Row& r : *users) members += (members.empty() ? "" : ",") + r.Text("user_id");
  // s1 -> ... -> s30 -> end; s15 is the commission.
  bench::Exec(p,
              "INSERT INTO approval.route_stages (guid, routes_id, name, deadline, entity, meta_info)"
              " SELECT $1 || k, $2, 'Этап ' || k, 2, CASE WHEN k = 15 THEN 'ev_commission' ELSE 'ev_user' END,"
              " '{\"decisions\":[\"approval-next\",\"approval-fail\"]}' FROM generate_series(1, $3) k",
              db::Args(tag, s.route, kStages));
  bench::Exec(p,
              "INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity)"
              " SELECT $1 || k, 7 + u, 'ev_user' FROM generate_series(1, $2) k, generate_series(0, 1) u WHERE k <> 15",
              db::Args(tag, kStages));
  bench::Exec(p,
              "INSERT INTO approval.connections (out, \"in\", route_id, type)"
              " SELECT CASE WHEN k = 0 THEN 'started-block' ELSE $1 || k END,"
              " CASE WHEN k = $3 THEN 'accepted-block' ELSE $1 || (k + 1) END, $2, 'success'"
              " FROM generate_series(0, $3) k",
              db::Args(tag, s.route, kStages));
  s.ss = "[{\"" + tag + "15\":[" + members + "]}]";
  for (const char* t : {"routes", "route_stages", "route_stage_users", "connections"})
    bench::Exec(p, std::string("VACUUM ANALYZE approval.") + t);

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  auto calendar = bench::ServeCalendar(*s.locator, s.calendar, "approval-start-bench-calendar.json");
  const services::approval_object::Handles handles{.pool = p, .calendar = calendar};
  s.server = std::make_unique<services::approval_object::Server>(handles);
  s.client = bench::ServeApprovalObject(*s.locator, s.service, handles);
  return s;
}

void BM_ListRoutes(benchmark::State& state) {
  Stack& s = Build();
  services::approval_object::ApprovalObjectParams params;
  params.Object = "demand";
  params.User = Starter(s);
  params.ObjectData = lib::procedure::ApprovalEntity{};
  params.ObjectData->TemplateId = 5;
  for (auto _ : state) {
    auto listed = s.server->ListRoutes(params);
    if (!listed || listed->empty()) {
      state.SkipWithError(listed ? "no routes listed" : listed.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListRoutes)->Apply(bench::Repeated);

void BM_Start(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    services::approval_object::ApprovalObjectParams params;
    params.Object = "demand";
    params.Id = s.org * 1'000'000 + s.next++;
    params.Action = "approval-start";
    params.Route_id = std::to_string(s.route);
    params.User = Starter(s);
    params.StageSettings = {s.ss};
    if (auto done = s.client->Approve(params); !done) {
      state.SkipWithError(done.error().Text().c_str());
      break;
    }
  }
}
BENCHMARK(BM_Start)->Apply(bench::Repeated);

}  // namespace bench::approval_start_bench
