// The task engine at the size of a large installation: 1,000,000 tasks in two organisations;
// one user sees 100,000 of them and is assignee of 20,000 open ones; one document carries 2,000
// tasks; one task has 600 feed lines among 200,000.
//
//   BM_TaskListAllAvailable    a 25-row page with both counts, pages 1 to 40 in turn
//   BM_TaskListAllAvailableQ   the same with a two-digit "q" (10 to 99 in turn)
//   BM_TaskListUsers           the user's open tasks (capped at 1,000)
//   BM_TaskListByEntity        the tasks of the 2,000-task document (capped at 1,000)
//   BM_TaskGet                 GetTask of a task the user sees
//   BM_TaskFeed                500 feed lines after a cursor
//
// Needs TOLM_BENCH_PG, a key=value connection text of a migrated database; every run fills a
// fresh copy of it. The indexes the lists rely on: tasks_rights (GIN containment on the rights
// matrix), tasks_assignees (GIN on the assignee array), tasks_document, tasks_parent,
// tasks_organization_updated and tasks_number (trigrams for "q"); the counts of a search read
// task_numbers_pieces, task_numbers_viewers, task_numbers_trigrams and number_piece_counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/personal_tasks/feed/feed.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "platform/db/db.h"

#include "support.h"

namespace bench::task_bench {

using bench::Die;
using bench::Exec;
using bench::One;
using bench::Repeated;
namespace tasks2 = components::personal_tasks::tasks2;

constexpr std::uint64_t kOrganization = 960001;
constexpr std::uint64_t kOtherOrganization = 960002;
constexpr std::uint64_t kUser = 9600001;
constexpr int kTasks = 1'000'000;
constexpr std::uint64_t kDocument = 777777;

struct Stack {
  std::optional<db::Pool> pool;
  std::shared_ptr<const tasks2::Engine> engine;
  std::unique_ptr<components::personal_tasks::feed::Store> feed;
  lib::auth::User user;
  std::uint64_t first_task = 0;  // the task of row 1
  std::uint64_t feed_task = 0;
  std::uint64_t first_line = 0;
};

void Fill(db::Pool& pool, Stack& s) {
  std::cerr << "writing " << kTasks << " tasks...\n";
  // Indexes are built once after the rows are in, as they were defined.
  std::vector<std::string> indexes;
  auto defs = pool.Exec(
      "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'personal_tasks'"
      " AND tablename IN ('tasks', 'feeds', 'task_numbers') AND indexname NOT LIKE '%_pkey'");
  if (!defs) Die(defs.error().Text());
  for (const auto& row : *defs) {
    indexes.push_back(row.Text("indexdef"));
    Exec(pool, "DROP INDEX personal_tasks." + row.Text("indexname"));
  }
  // Even rows are the user's organisation; he sees every tenth row and is assignee of every
  // fiftieth, which stays open; every 500th row is on one document.
  Exec(pool,
       "INSERT INTO personal_tasks.tasks (organization_id, user_id, assignees, assignees_meta, date_created,"
       " date_updated, due_date, object, object_id, parent_object, parent_object_id, task_type, current_task_state,"
       " meta_info, rights)"
       " SELECT CASE WHEN n % 2 = 0 THEN $1::bigint ELSE $2::bigint END, 0,"
       "  CASE WHEN n % 50 = 0 THEN ARRAY[$3::bigint, 1000 + n % 997] ELSE ARRAY[1000 + n % 997]::bigint[] END,"
       "  jsonb_build_array(jsonb_build_object('q', 1000 + n % 997, 'p', 'Фамилия', 'o', 'Имя')),"
       "  now() - (n % 20000) * interval '1 hour', now() - (n % 20000) * interval '1 hour' + (n % 7) * interval '1 "
       "hour',"
       "  now() - (n % 20000) * interval '1 hour' + interval '2 days',"
       "  'demand', CASE WHEN n % 500 = 0 THEN $4::bigint ELSE n END,"
       "  'demand', CASE WHEN n % 500 = 0 THEN $4::bigint ELSE n END, 1 + n % 20,"
       "  CASE WHEN n % 50 = 0 THEN 'new' WHEN n % 3 = 1 THEN 'complete' WHEN n % 3 = 2 THEN 'canceled' ELSE 'new' END,"
       "  jsonb_build_object('title', 'Проверка', 'default_title', 'Проверить документ ' || n,"
       "   'components', jsonb_build_object('use_chat', true), 'visibility', jsonb_build_array(1, 2),"
       "   'access', jsonb_build_array(3), 'object_meta', jsonb_build_object('Entity_number', 'Д-' || n,"
       "   'template_id', 1)),"
       "  jsonb_build_object((1000 + n % 997)::text, jsonb_build_array('right_view', 'right_edit', 'right_assign'),"
       "   (2000 + n % 991)::text, jsonb_build_array('right_view'))"
       "  || CASE WHEN n % 10 = 0 THEN jsonb_build_object($3::text, jsonb_build_array('right_view', 'right_feed'))"
       "     ELSE '{}'::jsonb END"
       " FROM generate_series(1, $5::int) n",
       db::Args(kOrganization, kOtherOrganization, kUser, kDocument, kTasks));
  s.first_task = One(pool, "SELECT min(id) FROM personal_tasks.tasks");
  s.feed_task =
      One(pool, "SELECT min(id) FROM personal_tasks.tasks WHERE organization_id = $1", db::Args(kOrganization));
  std::cerr << "writing 200,000 feed lines...\n";
  Exec(pool,
       "INSERT INTO personal_tasks.feeds (task_id, \"user\", feed, files)"
       " SELECT CASE WHEN n <= 600 THEN $1::bigint ELSE $1::bigint + 1 + n % 50000 END,"
       "  jsonb_build_object('i', 1000 + n % 997, 'f', 'Имя', 'l', 'Фамилия', 'o', $2::bigint),"
       "  'Комментарий номер ' || n, '[]'::jsonb FROM generate_series(1, 200000) n",
       db::Args(s.feed_task, kOrganization));
  s.first_line = One(pool, "SELECT min(id) FROM personal_tasks.feeds WHERE task_id = $1", db::Args(s.feed_task));
  std::cerr << "building " << indexes.size() << " indexes...\n";
  for (const auto& def : indexes) Exec(pool, def);
  Exec(pool, "VACUUM ANALYZE personal_tasks.tasks");
  Exec(pool, "VACUUM ANALYZE personal_tasks.feeds");
  for (const char* table : {"task_viewers", "open_assignments", "task_numbers", "number_piece_counts"})
    Exec(pool, std::string("VACUUM ANALYZE personal_tasks.") + table);
}

Stack& Build() {
  static Stack s;
  if (s.engine) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("task"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Fill(*s.pool, s);
  s.user.UserID = kUser;
  s.user.OrganizationID = kOrganization;
  auto engine = tasks2::Engine::New({.pool = *s.pool});
  if (!engine) Die(engine.error().Text());
  s.engine = *engine;
  s.feed = std::make_unique<components::personal_tasks::feed::Store>(*s.pool);
  return s;
}

void BM_TaskListAllAvailable(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t page = 0;
  bench::Run(
      state,
      [&] {
        auto got = s.engine->ListAllAvailable(s.user, {}, {.RowsLimit = 25, .Current = 1 + page++ % 40}, 1, -1);
        if (!got || got->Total != 100'000 || got->All != 500'000) return std::size_t{0};
        return got->Tasks.size();
      },
      25);
}

void BM_TaskListAllAvailableQ(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t q = 0;
  for (auto _ : state) {
    const std::string digits = std::to_string(10 + q++ % 90);
    auto got = s.engine->ListAllAvailable(s.user, {{"q", digits}}, {.RowsLimit = 25, .Current = 1}, 1, -1);
    if (!got || got->Tasks.empty()) {
      state.SkipWithError(got ? "no task found" : got.error().Text().c_str());
      break;
    }
  }
}

void BM_TaskListUsers(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto got = s.engine->ListUsers(kUser);
        return got ? got->size() : 0;
      },
      tasks2::kDefaultListLimit);
}

void BM_TaskListByEntity(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto got = s.engine->ListByEntity("demand", kDocument, s.user, {});
        return got ? got->size() : 0;
      },
      tasks2::kDefaultListLimit);
}

void BM_TaskGet(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t i = 0;
  bench::Run(
      state,
      [&] {
        // Every tenth row is the user's to see.
        const std::uint64_t id = s.first_task - 1 + 10 * (1 + (++i * 7919) % (kTasks / 10));
        return s.engine->GetTask(id, s.user) ? std::size_t{1} : std::size_t{0};
      },
      1);
}

void BM_TaskFeed(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t i = 0;
  bench::Run(
      state,
      [&] {
        // A cursor within the first hundred lines always leaves at least 500 after it.
        auto lines = s.feed->Feed(s.feed_task, s.first_line + (i++ % 100) - 1);
        return lines ? lines->size() : 0;
      },
      components::personal_tasks::feed::kPageLines);
}

BENCHMARK(BM_TaskListAllAvailable)->Apply(Repeated);
BENCHMARK(BM_TaskListAllAvailableQ)->Apply(bench::RepeatedFew);
BENCHMARK(BM_TaskListUsers)->Apply(Repeated);
BENCHMARK(BM_TaskListByEntity)->Apply(Repeated);
BENCHMARK(BM_TaskGet)->Apply(Repeated);
BENCHMARK(BM_TaskFeed)->Apply(Repeated);

}  // namespace bench::task_bench
