// Handing one user's work over at the size of a large installation: he is listed in 20,000
// work groups and assigned to 20,000 open tasks, among 2,000 users.
//
//   BM_HandoverGroups  ReplaceUserInGroups over his 20,000 groups, one run
//   BM_HandoverTasks   ReplaceAssignees over his 20,000 open tasks, one run
//
// Each reports "done" (rows or tasks changed) and "rss_growth_mib": how far the process's
// peak resident size rose above its size before the run.
//
// Needs TOLM_BENCH_PG, a key=value connection text of a migrated database; every run fills a
// fresh copy of it.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "components/event_log/event_log.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "platform/db/db.h"

#include "support.h"
#include "tasks_support.h"

namespace bench::handover_bench {

using bench::Die;
using bench::Exec;
using bench::One;

constexpr std::uint64_t kOrganization = 950661;
constexpr int kUsers = 2'000;
constexpr int kRows = 20'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<components::workgroup::Store> groups;
  std::shared_ptr<const components::personal_tasks::tasks2::Engine> tasks;
  lib::auth::User actor;
  std::uint64_t first_user = 0;
  std::uint64_t old_user = 0;
  std::uint64_t new_user = 0;
};

void Fill(db::Pool& pool, Stack& s) {
  std::cerr << "writing " << kRows << " groups and " << kRows << " open tasks of one user...\n";
  Exec(pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
       " VALUES ($1, $1, 'Головная', $2::ltree)",
       db::Args(kOrganization, std::to_string(kOrganization)));
  Exec(
      pool,
      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_middlename,"
      " user_lastname) SELECT $1, $1, 'hob' || n, 'Имя' || n, 'Отч', 'Фамилия' || n FROM generate_series(1, $2::int) n",
      db::Args(kOrganization, kUsers));
  s.first_user =
      One(pool, "SELECT min(user_id) FROM passport.users WHERE organization_id = $1", db::Args(kOrganization));
  s.old_user = s.first_user + kUsers - 1;
  s.new_user = s.first_user + kUsers - 2;
  Exec(pool,
       "INSERT INTO objects.object (object_name, object_value) SELECT 'demand', g FROM generate_series(1, $1::int) g",
       db::Args(kRows));
  // Five roles of two to four members; the old user in role one of every group.
  Exec(pool,
       "INSERT INTO workgroups.items (object_id, users)"
       " SELECT o.object_id, (SELECT jsonb_agg(jsonb_build_object((7000 + r)::text,"
       "   (SELECT jsonb_agg($1::bigint + ((o.object_value * 7919 + r * 104729 + k * 15485863) % ($2::int - 2)))"
       "      FROM generate_series(0, 1 + (o.object_value + r) % 3) k)"
       "   || CASE WHEN r = 0 THEN jsonb_build_array($3::bigint) ELSE '[]' END) ORDER BY r)"
       "   FROM generate_series(0, 4) r)"
       "  FROM objects.object o WHERE o.object_name = 'demand'",
       db::Args(s.first_user, kUsers, s.old_user));
  Exec(pool,
       "INSERT INTO personal_tasks.tasks (organization_id, user_id, object, object_id, parent_object, parent_object_id,"
       " task_type, current_task_state, rights, assignees, meta_info)"
       " SELECT $1, $2, 'demand', g, 'demand', g, 1, 'new', '{}', ARRAY[$3::bigint, $2::bigint + g % 50],"
       " jsonb_build_object('organization_id', $1::bigint) FROM generate_series(1, $4::int) g",
       db::Args(kOrganization, s.first_user, s.old_user, kRows));
  Exec(pool, "ANALYZE workgroups.items");
  Exec(pool, "ANALYZE personal_tasks.tasks");
  Exec(pool, "ANALYZE personal_tasks.open_assignments");
}

Stack& Build() {
  static Stack s;
  if (s.groups) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("handover"), {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Fill(*s.pool, s);
  s.actor.UserID = s.first_user;
  s.actor.OrganizationID = kOrganization;
  s.groups = std::make_unique<components::workgroup::Store>(components::workgroup::Store::Handles{
      .pool = *s.pool, .firer = std::nullopt, .log = components::event_log::Store(*s.pool)});
  auto store = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = *s.pool, .firer = std::nullopt, .log = std::nullopt});
  components::personal_tasks::tasks2::Engine::Handles h{.pool = *s.pool, .work_groups = store};
  h.passport_users = bench::tasks_support::PassportUsers(*s.pool);
  h.feed.emplace(*s.pool);
  auto engine = components::personal_tasks::tasks2::Engine::New(std::move(h));
  if (!engine) Die(engine.error().Text());
  s.tasks = *engine;
  return s;
}

std::uint64_t StatusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::strtoull(line.c_str() + std::string_view(key).size(), nullptr, 10);
  return 0;
}

// Runs the job once per iteration, counting its failures and reading its final total.
template <class Job>
void Once(benchmark::State& state, Job job) {
  for (auto _ : state) {
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // the peak resident size starts again from now
    }
    const auto before = StatusKib("VmRSS:");
    std::uint64_t failures = 0;
    std::int64_t total = -1;
    job([&](int level, std::string_view, const nlohmann::json& data) {
      if (level == 1) ++failures;
      if (level == -1) total = data.value("Total", std::int64_t{-1});
    });
    if (failures > 0 || total < kRows) {
      state.SkipWithError("the job did not change every row");
      break;
    }
    state.counters["done"] = static_cast<double>(total);
    state.counters["rss_growth_mib"] = static_cast<double>(StatusKib("VmHWM:") - before) / 1024.0;
  }
}

void BM_HandoverGroups(benchmark::State& state) {
  Stack& s = Build();
  Once(state, [&](const components::workgroup::Notify& notify) {
    s.groups->ReplaceUserInGroups(s.old_user, s.new_user, s.actor, nlohmann::json::object(), notify);
  });
}

void BM_HandoverTasks(benchmark::State& state) {
  Stack& s = Build();
  Once(state, [&](const components::personal_tasks::tasks2::Engine::Notify& notify) {
    s.tasks->ReplaceAssignees(s.old_user, s.new_user, s.actor, notify);
  });
}

BENCHMARK(BM_HandoverGroups)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HandoverTasks)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace bench::handover_bench
