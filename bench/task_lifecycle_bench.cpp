// A task's life among 1,000,000 stored tasks.
//
//   BM_TaskLifecycleAdd      AddTask on a contract: 10 conditions, 20 default assignees by role,
//                            a work-day deadline, the uniqueness rule read under its lock
//   BM_TaskLifecycleClose    Close "complete" with the contract approved
//   BM_TaskLifecycleReopen   Reopen of a closed task: rights and deadline anew
//
// Needs TOLM_BENCH_PG (a key=value connection text of a migrated database; every run fills a
// fresh copy of it). The work-day calendar is a local function here, not the calendar service;
// the assignees hold no subscriptions, so no mail is rendered.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "platform/db/db.h"

#include "support.h"
#include "tasks_support.h"

namespace bench::task_lifecycle_bench {

using bench::Die;
using bench::Exec;
using bench::One;
namespace tasks2 = components::personal_tasks::tasks2;

// Measures adding, closing and reopening a task by calling the task engine directly, with no
// router or pages between. Build fills the database once and keeps the engine, the acting user,
// the event and the task template in one static Stack that the three benchmarks share. Close and
// Reopen first make a task of their own through NewTask, outside the timed loop. Nothing is
// removed between benchmarks, so the tasks added by one stay on the same contract for the next.
constexpr std::uint64_t kOrganization = 962001;
constexpr std::uint64_t kTemplate = 31;
constexpr int kUsers = 20;
// The stored tasks lie on objects 1000001 to 2000000, one each, and their state turns with n % 3:
// n = 1 gives array index 2, "complete", n = 2 gives "canceled" and n = 3 gives index 1, "new".
constexpr int kStoredTasks = 1'000'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::shared_ptr<const tasks2::Engine> engine;
  std::uint64_t contract = 0;
  lib::auth::User user;
  lib::business_events::Event event;
  tasks2::TaskTemplate tmpl;
};

// A set engine marks the Stack as built, so only the first call pays for the filling and later
// calls return at once.
Stack& Build() {
  static Stack s;
  if (s.engine) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("task_lifecycle"), {.max_open = 4, .max_idle = 4});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  db::Pool& p = *s.pool;
  // The head unit's id equals the organisation's, so $1 serves for both and the path is the single
  // label 962001.
  Exec(p,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
       " VALUES ($1, $1, 'Головная', $2::ltree)",
       db::Args(kOrganization, std::to_string(kOrganization)));
  std::vector<std::uint64_t> users;
  for (int i = 0; i < kUsers; ++i)
    users.push_back(One(p,
                        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname,"
                        " user_middlename, user_lastname, user_email) VALUES ($1, $1, $2, 'Имя', 'Отчество',"
                        " 'Фамилия', $2 || '@example.org') RETURNING user_id",
                        db::Args(kOrganization, "life" + std::to_string(i))));
  s.contract = One(p, "INSERT INTO contracts.contracts (organization_id) VALUES ($1) RETURNING contracts_id",
                   db::Args(kOrganization));
  // The work group is an array of one object: role "3" lists all 20 users, role "4" only the
  // first, who is also the acting user. The role numbers in the template must match these keys.
  nlohmann::json role = nlohmann::json::array();
  for (auto u : users) role.push_back(u);
  const auto object = One(p, "SELECT objects.get_object_id('contract', $1, true, 0)", db::Args(s.contract));
  Exec(p,
       "INSERT INTO workgroups.items (object_id, users) VALUES ($1, $2::jsonb)"
       " ON CONFLICT (object_id) DO UPDATE SET users = EXCLUDED.users",
       db::Args(object, nlohmann::json::array({nlohmann::json{{"3", role}, {"4", {users.front()}}}}).dump()));
  // The stored tasks: other contracts, the same template, every state.
  Exec(p,
       "INSERT INTO personal_tasks.tasks (organization_id, user_id, object, object_id, parent_object,"
       " parent_object_id, task_type, current_task_state, meta_info, rights)"
       " SELECT $1, 0, 'contract', 1000000 + n, 'contract', 1000000 + n, $2,"
       " (ARRAY['new', 'complete', 'canceled'])[1 + n % 3], '{\"title\": \"t\"}', '{}'"
       " FROM generate_series(1, $3::int) n",
       db::Args(kOrganization, kTemplate, kStoredTasks));
  // Gives the planner statistics that include the million rows just written, so the timed queries
  // are not planned for an empty table.
  Exec(p, "ANALYZE");

  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  auto deps = std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = p});
  if (auto bound = components::fsm_conditions::BindAll(*catalogue, deps); !bound) Die(bound.error().Text());
  tasks2::Engine::Handles h{
      .pool = p,
      .work_groups = std::make_shared<const components::workgroup::Store>(
          components::workgroup::Store::Handles{.pool = p, .firer = std::nullopt, .log = std::nullopt}),
      .general = {{"url-id-key", "bench-lifecycle-key-0123456789abcdef"}}};
  // The contract is answered from memory, so reading it adds no query to the timed calls. Contract
  // 7 would get the number "Д-7", whoever asks.
  h.document_clients["contract"].GetObject =
      [](std::uint64_t id, std::uint64_t, std::initializer_list<bool>) -> base::Result<lib::procedure::ApprovalEntity> {
    lib::procedure::ApprovalEntity e;
    e.Object = "contract";
    e.Entity_number = "Д-" + std::to_string(id);
    e.Rights = {"right_view"};
    return e;
  };
  h.passport_users = bench::tasks_support::PassportUsers(p);
  // Days are plain 24-hour steps that skip no weekend: the template's 5 days move the date by 120
  // hours.
  h.add_workdays = [](std::uint64_t days, const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
    return lib::sql::Date(at.At() + std::chrono::hours(24 * static_cast<long>(days)));
  };
  h.feed.emplace(p);
  h.log.emplace(p);
  h.conditions = catalogue;
  auto engine = tasks2::Engine::New(std::move(h));
  if (!engine) Die(engine.error().Text());
  s.engine = *engine;

  s.user.UserID = users.front();
  s.user.OrganizationID = kOrganization;
  s.event.Object = "contract";
  s.event.ObjectId = s.contract;
  s.event.BusinessEvent = "manual";
  s.event.EventData = std::map<std::string, nlohmann::json>{};
  s.event.SetUser(s.user);
  // Ten equal conditions, so that an add has ten to evaluate. They are filed below under "manual",
  // the same name the event carries.
  nlohmann::json conditions = nlohmann::json::array();
  for (int i = 0; i < 10; ++i)
    conditions.push_back({{"alias", "cnd_obj_evnt__object_is_any"}, {"context", {{"objects", {"contract"}}}}});
  s.tmpl.ID = kTemplate;
  // A braced single value such as {3} becomes the JSON array [3]. Role 3 stands for the 20
  // assignees and role 4 for the acting user. The uniqueness rule says CREATE because the
  // benchmarks keep adding tasks to one contract.
  const nlohmann::json meta = {{"conditions", {{"manual", conditions}}},
                               {"assignees", {{"rule", "role"}, {"Context", {3}}}},
                               {"access", {4}},
                               {"visibility", {3}},
                               {"workdays", true},
                               {"days_to_complete", 5},
                               {"components", {{"approves_object", true}}},
                               {"unique_in_document", {{"if_exists", "CREATE"}}}};
  if (auto read = s.tmpl.MetaInfo.Scan(meta.dump()); !read) Die(read.error().Text());
  return s;
}

// AddTask answers only an id, while Close and Reopen take the whole task, so it is read back here.
// A failure ends the run, since there would be nothing to measure.
tasks2::Task2 NewTask(Stack& s) {
  auto id = s.engine->AddTask(s.event, s.event, s.tmpl, s.user);
  if (!id) Die(id.error().Text());
  auto task = s.engine->GetAnyTask(*id);
  if (!task) Die(task.error().Text());
  return *task;
}

void BM_TaskLifecycleAdd(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto id = s.engine->AddTask(s.event, s.event, s.tmpl, s.user);
    if (!id) {
      state.SkipWithError(id.error().Text().c_str());
      break;
    }
  }
}

void BM_TaskLifecycleClose(benchmark::State& state) {
  Stack& s = Build();
  // The task is set outside the timed call; one call per repetition.
  auto task = NewTask(s);
  for (auto _ : state) {
    if (auto done = s.engine->Close(task, s.event, s.event, s.user, "complete", "approve"); !done) {
      state.SkipWithError(done.error().Text().c_str());
      break;
    }
  }
}

// The task is closed as "canceled" before the loop, because Reopen needs a closed one. Each
// repetition enters the function again and so gets its own task.
void BM_TaskLifecycleReopen(benchmark::State& state) {
  Stack& s = Build();
  auto task = NewTask(s);
  if (auto done = s.engine->Close(task, s.event, s.event, s.user, "canceled", ""); !done) Die(done.error().Text());
  for (auto _ : state) {
    if (auto done = s.engine->Reopen(task, s.event, s.user); !done) {
      state.SkipWithError(done.error().Text().c_str());
      break;
    }
  }
}

BENCHMARK(BM_TaskLifecycleAdd)->Apply(bench::Repeated);
BENCHMARK(BM_TaskLifecycleClose)->Apply(bench::Repeated);
BENCHMARK(BM_TaskLifecycleReopen)->Apply(bench::Repeated);

}  // namespace bench::task_lifecycle_bench
