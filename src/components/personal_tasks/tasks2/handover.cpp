// Handing a user's open tasks over to another user: the tasks are walked by id a batch at a
// time and each is changed and saved alone under its row's lock, so a job over any number of
// tasks holds one task at a time.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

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
  std::vector<AssignNotice> notices;
  auto done = h_.pool.Transaction([&](db::Conn& conn) -> base::Result<> {
    auto locked = conn.Exec(
        "SELECT id FROM personal_tasks.tasks WHERE id = $1 AND current_task_state = 'new'"
        " AND $2::bigint = ANY (assignees) FOR UPDATE",
        db::Args(task_id, old_user));
    if (!locked) return std::unexpected(lib::sql::Error(locked.error()));
    if (locked->Empty()) return base::Fail(base::Code::kConflict, std::string(kGone));
    auto read = GetAnyTask(task_id);
    if (!read) return std::unexpected(read.error());
    task = std::move(*read);
    out.meta = record::Marshal(task.MetaInfo).value_or("{}");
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
    for (auto id : *batch) {
      if (stop.stop_requested()) return;
      processed.push_back(id);
      auto r = ReplaceAssigneeIn(id, old_user, new_user, acting);
      if (!r.error) continue;
      notify(1, r.failed == "assign" ? "Error assigning to a task" : "Error saving task",
             {{"Error", r.error->Text()}, {"Task", id}, {"TaskMeta", r.meta}});
    }
    if (batch->size() < kBatch) break;
    before = batch->back();
  }
  notify(-1, "Reassigned tasks by change users", {{"Total", processed.size()}, {"Tasks", processed}});
}

}  // namespace components::personal_tasks::tasks2
