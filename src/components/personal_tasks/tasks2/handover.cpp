// Handing a user's open tasks over to another user: the tasks are walked and read by id a
// batch at a time and each is changed and saved alone under its row's lock, so a job over any
// number of tasks holds one batch at a time.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/query.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace components::personal_tasks::tasks2 {

namespace {

constexpr std::uint64_t kBatch = 500;

// The task's assignment is gone or the task is closed: nothing to replace.
constexpr std::string_view kGone = "the task is no longer open or assigned to the user";

// The replacement made on the task as its batch read it and saved in one statement while the
// row is still that version; none when the row changed since or the task is no longer his: it
// then goes the locked way. A failure is the task's outcome, as the locked way reports it.
std::optional<Engine::Replacement> ReplaceAsRead(const Engine& engine, db::Pool& pool, Task2 task,
                                                 std::string_view version, std::uint64_t old_user,
                                                 std::uint64_t new_user, const lib::auth::User& acting) {
  if (task.State != kStateNew || std::ranges::find(task.Assignees, old_user) == task.Assignees.end())
    return std::nullopt;
  Engine::Replacement out;
  std::vector<std::uint64_t> ids = task.Assignees;
  std::ranges::replace(ids, old_user, new_user);
  std::vector<AssignNotice> notices;
  auto failed = [&](std::string_view step, const base::Error& e) {
    out.failed = step;
    out.error = e;
    // Assignment leaves the settings as read.
    out.meta = record::Marshal(task.MetaInfo).value_or("{}");
    return out;
  };
  if (auto assigned = engine.Assign(task, ids, acting, &notices); !assigned) return failed("assign", assigned.error());
  auto saved = EditIfUnchanged(pool, task, version);
  if (!saved) return failed("save", saved.error());
  if (!*saved) return std::nullopt;
  out.replaced = true;
  engine.Announce(task, notices, acting);
  return out;
}

}  // namespace

base::Result<std::uint64_t> Engine::CountAssigned(std::uint64_t user_id, std::uint64_t organization_id) const {
  auto row =
      lib::sql::One(h_.pool.Exec("SELECT count(*) AS n FROM personal_tasks.open_assignments A"
                                 " JOIN personal_tasks.tasks T ON T.id = A.task_id"
                                 " WHERE A.user_id = $1 AND T.organization_id = $2 AND T.current_task_state = 'new'",
                                 db::Args(user_id, organization_id)));
  if (!row) return std::unexpected(row.error());
  std::uint64_t n = 0;
  if (auto r = lib::sql::Column((*row)["n"], n); !r) return std::unexpected(r.error());
  return n;
}

base::Result<std::vector<std::uint64_t>> Engine::AssignedIds(std::uint64_t user_id, std::uint64_t organization_id,
                                                             std::uint64_t before, std::uint64_t limit) const {
  auto rows = h_.pool.Exec(
      "SELECT A.task_id FROM personal_tasks.open_assignments A JOIN personal_tasks.tasks T ON T.id = A.task_id"
      " WHERE A.user_id = $1 AND T.organization_id = $2 AND T.current_task_state = 'new'"
      " AND ($3 = 0 OR A.task_id < $3) ORDER BY A.task_id DESC LIMIT $4",
      db::Args(user_id, organization_id, before, limit));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint64_t> out;
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    std::uint64_t id = 0;
    if (auto r = lib::sql::Column(row["task_id"], id); !r) return std::unexpected(r.error());
    out.push_back(id);
  }
  return out;
}

Engine::Replacement Engine::ReplaceAssigneeIn(std::uint64_t task_id, std::uint64_t old_user, std::uint64_t new_user,
                                              const lib::auth::User& acting) const {
  Replacement out;
  Task2 task;
  bool read_ok = false;
  std::vector<AssignNotice> notices;
  auto done = h_.pool.Transaction([&](db::Conn& conn) -> base::Result<> {
    // Locked and read in one statement on the transaction's own connection.
    Query q(ReadShape::kAny, 0);
    q.Where("T.id = " + q.Bind(task_id));
    q.Where("T.current_task_state = 'new'");
    q.Where(q.Bind(old_user) + "::bigint = ANY (T.assignees)");
    auto read = q.One(conn, " FOR UPDATE OF T");
    if (!read) {
      if (read.error().code() == base::Code::kNotFound) return base::Fail(base::Code::kConflict, std::string(kGone));
      logger::Print(fmt::format("tasks2.GetAnyTask {}", read.error().Text()));
      return std::unexpected(read.error());
    }
    task = std::move(*read);
    read_ok = true;
    std::vector<std::uint64_t> ids = task.Assignees;
    std::ranges::replace(ids, old_user, new_user);
    if (auto assigned = Assign(task, ids, acting, &notices); !assigned) {
      out.failed = "assign";
      return assigned;
    }
    if (auto saved = EditOn(conn, task); !saved) {
      out.failed = "save";
      return saved;
    }
    return {};
  });
  if (!done) {
    if (out.failed.empty() && done.error().Text() == kGone) return out;
    if (out.failed.empty()) out.failed = "save";
    out.error = done.error();
    // The settings go only into a failure's report, as read: assignment does not touch them.
    if (read_ok) out.meta = record::Marshal(task.MetaInfo).value_or("{}");
    return out;
  }
  out.replaced = true;
  Announce(task, notices, acting);
  return out;
}

void Engine::ReplaceAssignees(std::uint64_t old_user, std::uint64_t new_user, const lib::auth::User& acting,
                              const Notify& notify, const std::stop_token& stop) const {
  std::vector<std::uint64_t> processed;
  std::uint64_t before = 0;
  for (;;) {
    auto batch = AssignedIds(old_user, acting.OrganizationID, before, kBatch);
    if (!batch) {
      notify(1, "Error saving task", {{"Error", batch.error().Text()}, {"Task", 0}, {"TaskMeta", ""}});
      break;
    }
    // The batch's tasks in one read; one not read goes the locked way.
    std::map<std::uint64_t, std::pair<Task2, std::string>> read;
    {
      Query q(ReadShape::kAny, 0);
      q.Where("T.id = ANY (" + q.Bind(lib::sql::Ids(*batch)) + "::bigint[])");
      if (auto tasks = q.Versioned(h_.pool); tasks)
        for (auto& t : *tasks) read.emplace(t.first.ID, std::move(t));
    }
    for (auto id : *batch) {
      if (stop.stop_requested()) return;
      processed.push_back(id);
      std::optional<Replacement> r;
      if (auto it = read.find(id); it != read.end()) {
        r = ReplaceAsRead(*this, h_.pool, std::move(it->second.first), it->second.second, old_user, new_user, acting);
        read.erase(it);
      }
      if (!r) r = ReplaceAssigneeIn(id, old_user, new_user, acting);
      if (!r->error) continue;
      notify(1, r->failed == "assign" ? "Error assigning to a task" : "Error saving task",
             {{"Error", r->error->Text()}, {"Task", id}, {"TaskMeta", r->meta}});
    }
    if (batch->size() < kBatch) break;
    before = batch->back();
  }
  notify(-1, "Reassigned tasks by change users", {{"Total", processed.size()}, {"Tasks", processed}});
}

}  // namespace components::personal_tasks::tasks2
