// A busy user's desk through the personal-tasks client, the service on a loopback port:
//
//   personal_tasks_bench   among 1,000,000 tasks, a user assignee of 20,000 open tasks and
//                          viewer of 100,000: the desk (capped at the list limit, 1,000), the
//                          count of his open tasks; 300 current alerts among his 50,000; a
//                          25-row page of the tasks set by 100 users; a feed of 500 lines.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/personal_tasks/client.h"
#include "services/personal_tasks/init/init.h"

#include "loopback.h"
#include "support.h"

namespace bench::personal_tasks_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;

// Lies outside the setter ids 1 to 500 that Fill hands out, so none of the tasks is set by the
// measured user himself.
constexpr std::uint64_t kUser = 930001;
constexpr std::uint64_t kOrg = 93;
constexpr int kTasks = 1'000'000;
// Fill makes the first kAssigned tasks open and assigned to kUser, and the count benchmark expects
// exactly this number back. It has to stay above the engine's list limit, or the desk would return
// fewer rows than its benchmark expects.
constexpr int kAssigned = 20'000;
constexpr int kViewed = 100'000;
constexpr int kSetters = 500;  // the followed ones are the first 100
constexpr int kAlerts = 50'000;
constexpr int kCurrentAlerts = 300;
constexpr int kFeedLines = 500;

namespace tasks2 = components::personal_tasks::tasks2;

struct Stack {
  std::optional<db::Pool> pool;
  // Shared by the served service and by the feed benchmark, which passes it to the client's
  // TaskFeeds call.
  std::shared_ptr<const tasks2::Engine> engine;
  bench::Loopback served;
  std::unique_ptr<services::personal_tasks::Client> client;
  lib::auth::User user;
  std::uint64_t feed_task = 0;
  std::vector<std::uint64_t> followed;
};

// Each task's columns are derived from its number g. Task 30,000 has setter 1 + 30,000 % 500 = 1
// and a due date ten days in the past; it is over kAssigned but under kViewed, so kUser may view
// it without being an assignee, and as a multiple of 3 it is complete. The first kAssigned tasks
// are forced to 'new', whatever their number.
void Fill(db::Pool& pool) {
  // RESTART IDENTITY makes generated ids begin at 1 again, which the feed rows below and
  // Stack::feed_task rely on when they name task 1. CASCADE also empties the tables whose foreign
  // keys point at these two.
  Exec(pool, "TRUNCATE personal_tasks.tasks, personal_tasks.alerts RESTART IDENTITY CASCADE");
  // Tasks 1..20,000 are the user's open assignments; he may view the first 100,000.
  Exec(pool,
       "INSERT INTO personal_tasks.tasks (organization_id, user_id, assignees, due_date, object, object_id,"
       " parent_object, parent_object_id, task_type, current_task_state, meta_info, rights, date_created)"
       " SELECT $1, 1 + g % $5, CASE WHEN g <= $3 THEN ARRAY[$2::bigint, 7] ELSE ARRAY[7::bigint] END,"
       " now() + ((g % 20) - 10) * interval '1 day', 'gpz', g, 'gpz', g, 1 + g % 7,"
       " CASE WHEN g <= $3 OR g % 3 <> 0 THEN 'new' ELSE 'complete' END,"
       " jsonb_build_object('title', 'Задача', 'default_title', 'Согласовать позицию ' || g,"
       "   'object_meta', jsonb_build_object('Entity_number', 'ПП-' || g, 'Gpz_item_id', g,"
       "   'form_values', jsonb_build_object('tender_object', jsonb_build_object('v', 'Бумага офисная', 'l', '')))),"
       " CASE WHEN g <= $4 THEN jsonb_build_object($2::text, jsonb_build_array('right_view', 'right_feed'),"
       "   '7', jsonb_build_array('right_view')) ELSE '{\"7\": [\"right_view\"]}'::jsonb END,"
       " now() - g * interval '1 second'"
       " FROM generate_series(1, $6::int) g",
       db::Args(kOrg, kUser, kAssigned, kViewed, kSetters, kTasks));
  // Alert g is g minutes old, so the 300 'new' ones all fall within the last five hours and the
  // 'viewed' ones are older. The CASE yields text, which PostgreSQL does not turn into an enum by
  // itself, hence the explicit cast.
  Exec(pool,
       "INSERT INTO personal_tasks.alerts (user_id, object, object_id, event, meta_info, state, date_created)"
       " SELECT $1, 'gpz', g, 'plan_due', '{\"object_id\": ' || g || ', \"object_link\": \"/gpz/:id:/\"}',"
       " (CASE WHEN g <= $3 THEN 'new' ELSE 'viewed' END)::personal_tasks.alert_state,"
       " now() - g * interval '1 minute' FROM generate_series(1, $2::int) g",
       db::Args(kUser, kAlerts, kCurrentAlerts));
  // Every line hangs on task 1, so this has to run after the tasks are inserted. The column name
  // "user" is quoted because it is a reserved word in PostgreSQL.
  Exec(pool,
       "INSERT INTO personal_tasks.feeds (task_id, \"user\", feed)"
       " SELECT 1, jsonb_build_object('i', $1::bigint, 'f', 'Иван', 'l', 'Петров', 'e', 'ivan@example.org'),"
       " 'Комментарий номер ' || g FROM generate_series(1, $2::int) g",
       db::Args(kUser, kFeedLines));
  // After the bulk inserts the planner needs fresh statistics, or it may choose plans that do not
  // fit tables of this size. VACUUM cannot run inside a transaction block, so each table gets a
  // statement of its own.
  Exec(pool, "VACUUM ANALYZE personal_tasks.tasks");
  Exec(pool, "VACUUM ANALYZE personal_tasks.open_assignments");
  Exec(pool, "VACUUM ANALYZE personal_tasks.alerts");
  Exec(pool, "VACUUM ANALYZE personal_tasks.feeds");
}

// Fills the database and starts the service once per process; later calls return the same static
// stack. The client serves as the mark that this is done, and it is set only after the steps that
// can fail. The benchmarks call this before their timed loop, so the set-up is not measured.
Stack& Build() {
  static Stack s;
  if (s.client) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("personal_tasks"));
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Fill(*s.pool);
  auto groups = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = *s.pool, .firer = std::nullopt, .log = std::nullopt});
  tasks2::Engine::Handles h{.pool = *s.pool, .work_groups = groups};
  // The feed is constructed in place inside the handles, which has to happen before they are moved
  // into the engine.
  h.feed.emplace(*s.pool);
  auto engine = tasks2::Engine::New(std::move(h));
  if (!engine) Die(engine.error().Text());
  s.engine = *engine;
  auto ids = lib::crypto::url::Scrambler::New("bench-url-key");
  if (!ids) Die(ids.error().Text());
  // The lambda captures copies because ids is a local of Build, while the service goes on
  // answering after Build has returned.
  s.served = bench::ServeOnLoopback("personal-tasks", [p = *s.pool, e = s.engine, ids = *ids](lib::rpc::Listener& l) {
    services::personal_tasks::init::InitServer({.pool = p, .tasks = e, .ids = ids}, l, {});
  });
  // The client finds the service through the locator that ServeOnLoopback returned, so the service
  // has to be up first and both have to use the same name.
  s.client =
      std::make_unique<services::personal_tasks::Client>(lib::rpc::client::New("personal-tasks", *s.served.locator));
  s.user.UserID = kUser;
  s.user.OrganizationID = kOrg;
  s.feed_task = 1;
  // These are setters 1 to 100 of 500, so a fifth of the tasks, 200,000, belong to the followed
  // users.
  for (std::uint64_t u = 1; u <= 100; ++u) s.followed.push_back(u);
  return s;
}

// Compares the size of each answer with the expected one, so that an empty or short answer cannot
// pass for a fast one. SkipWithError does not leave the loop by itself, hence the breaks.
template <class Call>
void Measure(benchmark::State& state, std::size_t expected, Call call) {
  for (auto _ : state) {
    base::Result<std::size_t> got = call();
    if (!got) {
      state.SkipWithError(got.error().Text().c_str());
      break;
    }
    if (*got != expected) {
      state.SkipWithError(("answered " + std::to_string(*got) + " items").c_str());
      break;
    }
  }
}

void BM_PersonalTasksDesk(benchmark::State& state) {
  Stack& s = Build();
  // The expected size is asked of the engine, not written as a number, so the check follows a
  // change of the limit.
  Measure(state, s.engine->ListLimitRows(),
          [&]() -> base::Result<std::size_t> { return s.client->GetUserTasks(s.user).size(); });
}

void BM_PersonalTasksCount(benchmark::State& state) {
  Stack& s = Build();
  // Without the forced 'new' state in Fill every third assignment would be complete, and the count
  // would be 13,334 instead of 20,000.
  Measure(state, kAssigned, [&]() -> base::Result<std::size_t> {
    auto answer = s.client->CountUserTasks(s.user);
    if (!answer.Error.empty()) return base::Fail(answer.Error);
    return static_cast<std::size_t>(answer.Result);
  });
}

void BM_PersonalTasksCurrentAlerts(benchmark::State& state) {
  Stack& s = Build();
  Measure(state, kCurrentAlerts, [&]() -> base::Result<std::size_t> {
    auto answer = s.client->CurrentAlerts(s.user);
    if (!answer.Error.empty()) return base::Fail(answer.Error);
    return answer.Result.size();
  });
}

void BM_PersonalTasksFollowersPage(benchmark::State& state) {
  Stack& s = Build();
  Measure(state, 25, [&]() -> base::Result<std::size_t> {
    return s.client->GetFollowersTasks(s.followed, true, 25, 3).Tasks.size();
  });
}

void BM_PersonalTasksFeed(benchmark::State& state) {
  Stack& s = Build();
  // The request text, {"task_id":1}, is built once outside the loop, so only the call and the
  // reading of its answer are timed.
  const std::string raw = nlohmann::json{{"task_id", s.feed_task}}.dump();
  Measure(state, kFeedLines, [&]() -> base::Result<std::size_t> {
    auto answer = s.client->TaskFeeds(s.user, raw, s.engine.get());
    // The answer is JSON in which an empty "err" string means success; a value that is not a
    // string would make get throw.
    if (!answer["err"].get<std::string>().empty()) return base::Fail(answer["err"].get<std::string>());
    return answer["result"].size();
  });
}

BENCHMARK(BM_PersonalTasksDesk)->Apply(Repeated);
BENCHMARK(BM_PersonalTasksCount)->Apply(Repeated);
BENCHMARK(BM_PersonalTasksCurrentAlerts)->Apply(Repeated);
BENCHMARK(BM_PersonalTasksFollowersPage)->Apply(Repeated);
BENCHMARK(BM_PersonalTasksFeed)->Apply(Repeated);

}  // namespace bench::personal_tasks_bench
