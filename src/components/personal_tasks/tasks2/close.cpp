// A task's state after creation: closing, cancelling, reopening, and the approval of the
// task's document that a close may carry.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace components::personal_tasks::tasks2 {

namespace {

using lib::business_events::Event;

// An alias the event table does not know gives an empty label, so the feed line is still written,
// with nothing after the colon.
std::string CloseLabel(std::string_view alias) {
  const auto& events = components::event_lib::Events();
  auto it = events.find(alias);
  return it == events.end() ? std::string() : it->second.Label;
}

// The separator goes before each part but the first: "a" and "b" with ", " give "a, b", and an
// empty list gives an empty string.
std::string CloseJoin(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// The approval table of a task's object kind; the only source of a table or column name.
struct ApprovalTable {
  std::string_view table;
  std::string_view key;
  std::string_view kind;  // in the event alias
};

// Returns a pointer into a static map, valid after the call, or nullptr for a kind that has no
// approval. Some kinds are synonyms: "lot" and "procedure_lot" lead to the same table and the same
// event kind. Since the names end up in SQL text, entries must stay literals.
const ApprovalTable* ApprovalTableOf(std::string_view kind) {
  static const std::map<std::string_view, ApprovalTable> tables = {
      {"gpz", {"gpz.gpz_items", "id", "gpz_item"}},
      {"gpz_item", {"gpz.gpz_items", "id", "gpz_item"}},
      {"lot", {"procedure_1.lots", "id", "procedure_lot"}},
      {"procedure_lot", {"procedure_1.lots", "id", "procedure_lot"}},
      {"demand", {"demand.items", "id", "demand"}},
      {"contract", {"contracts.contracts", "contracts_id", "contract"}},
      {"procedure", {"procedure_1.procedures", "id", "procedure"}},
      {"doc_container", {"document_containers.documents", "id", "doc_container"}},
  };
  auto it = tables.find(kind);
  return it == tables.end() ? nullptr : &it->second;
}

// Does not throw or fail the caller: a task that cannot be marshalled becomes a JSON null, and
// parsing runs with exceptions off. The event is fired either way.
nlohmann::json TaskJson(const Task2& task) {
  auto text = record::Marshal(task);
  if (!text) return nullptr;
  return nlohmann::json::parse(*text, nullptr, false);
}

}  // namespace

// Every user in the matrix keeps a row, so a finished task can still be viewed. A row of view,
// feed, assign and reopen becomes view and reopen; a row that lacked view gains it.
void TakeAwayRights(Task2& task) {
  for (auto& [user, labels] : task.RightsMatrix) {
    const bool reopen = std::find(labels.begin(), labels.end(), kRightReopen) != labels.end();
    labels = {std::string(kRightView)};
    if (reopen) labels.emplace_back(kRightReopen);
  }
}

// Closes in a fixed order: conditions, the guarded UPDATE, the task in memory, then feed, mail and
// log, and for a completion the event and the approval. Up to the UPDATE a failure leaves the
// stored task open. An error from ApproveObject, by contrast, reaches the caller with the task
// already closed.
base::Result<> Engine::Close(Task2& task, const Event& e, const Event& oe, const lib::auth::User& user,
                             std::string_view action, std::string_view approval) const {
  // "cancel" and "canceled" both end in kStateCanceled; the difference is that "canceled" skips
  // the chain conditions below.
  if (action != "complete" && action != "cancel" && action != "canceled")
    return base::Fail(base::Code::kInvalid, fmt::format("Task2 Close failed: unknown action {}", action));
  // Set before the conditions are checked, and they stay set on the task even when the close is
  // refused.
  task.EventObject = oe.Object;
  task.EventObjectID = oe.ObjectId;
  if (action != "canceled") {
    auto held = ChainConditions(task, e, user, action);
    if (!held) return std::unexpected(held.error());
    if (!*held) {
      // Only a manual attempt leaves a feed line naming the unmet conditions; for other events the
      // refusal shows in the returned error alone.
      if (e.BusinessEvent == "manual")
        Feed(task,
             fmt::format(fmt::runtime(action == "complete"
                                          ? "Неудачная попытка завершить задачу, не выполнены следующие условия: {}"
                                          : "Неудачная попытка снять задачу, не выполнены следующие условия: {}"),
                         CloseJoin(task.ConditionErrors, ", ")),
             user);
      return base::Fail(base::Code::kConflict, std::string(kRestrictedByConditions));
    }
  }
  const bool complete = action == "complete";
  const std::string_view state = complete ? kStateComplete : kStateCanceled;
  // The rights are cut on a copy, so a refused or failed UPDATE leaves the caller's matrix
  // complete.
  Task2 next = task;
  TakeAwayRights(next);
  auto matrix = record::Marshal(next.RightsMatrix);
  if (!matrix) return std::unexpected(matrix.error());
  // Only an open task closes: a second close finds no row and changes nothing.
  auto done = lib::sql::Changed(
      h_.pool.Exec("UPDATE personal_tasks.tasks SET current_task_state = $2, date_updated = now(), rights = $3::jsonb"
                   " WHERE id = $1 AND current_task_state = 'new'",
                   db::Args(task.ID, state, *matrix)));
  if (!done) {
    // No row changed means the task is no longer new or the id does not exist; the caller gets the
    // same conflict for both.
    if (done.error().code() == base::Code::kNotFound)
      return base::Fail(base::Code::kConflict, std::string(kNotAllowed));
    logger::Print(fmt::format("tasks2.Close {}", done.error().Text()));
    return std::unexpected(done.error());
  }
  task.RightsMatrix = std::move(next.RightsMatrix);
  task.State = std::string(state);

  // The format is chosen at run time, so it needs fmt::runtime; fmt checks plain format strings
  // during compilation and would reject this one. Both variants must take the same two arguments.
  const std::string line = fmt::format(
      fmt::runtime(complete ? "Задача №{} закрыта.\n\t\t\tСобытие: {}" : "Задача №{} отменена.\n\t\t\tСобытие: {}"),
      task.ID, CloseLabel(e.BusinessEvent));
  Feed(task, line, user);
  (void)MailEach(complete ? kMailClosed : kMailCanceled, task, task.AssigneesMeta);
  // The pages name no object: the entry then goes under the task's own document.
  if (e.Object.empty() && e.ObjectId == 0)
    Log(user, "action", task.Object, task.ObjectID, line, {"Задачи"});
  else
    Log(user, "action", e.Object, e.ObjectId, line, {"Задачи"});
  // A cancellation ends here, without the task_complete event and without touching the document's
  // approval.
  if (!complete) return {};

  Fire(task, "task_complete", {{"task", TaskJson(task)}, {"task_template_id", task.TmplID}}, user);
  // Both the task's component and the caller's wish are needed. "approve" on a task without
  // approves_object simply closes it and leaves the document's approval state alone.
  if (task.MetaInfo.Component("approves_object") && approval == "approve") {
    logger::Print("Finishing task with approval");
    return ApproveObject(task, user, "approved");
  }
  if (task.MetaInfo.Component("declines_object") && approval == "decline") {
    logger::Print("Finishing task with approval");
    return ApproveObject(task, user, "declined");
  }
  return {};
}

// Builds the reopened task in a copy and hands it to the caller only after the UPDATE has
// succeeded, so an earlier error leaves the closed task unchanged.
base::Result<> Engine::Reopen(Task2& task, const Event& e, const lib::auth::User& user) const {
  Task2 next = task;
  next.State = std::string(kStateNew);
  // Closing cut the rows down to view and reopen, so the matrix is emptied and rebuilt; otherwise
  // UpdAssigneeRights could find such a row and not add the chat right.
  next.RightsMatrix.clear();
  if (auto r = MakeTaskRights(next); !r) return r;
  // As on a new task, the assignees hold their rights beside the group's.
  for (auto id : next.Assignees) UpdAssigneeRights(next, id);
  std::string deadline_line;
  // A deadline that cannot be worked out does not stop the reopening. The message is held back
  // until the UPDATE succeeds, so that the feed does not report on a reopening that was refused.
  if (auto r = Deadline(next); !r)
    deadline_line = fmt::format(
        "Не удалось расчитать срок выполнения задачи по причине {}.\nУстановлен срок по умолчнию в два календарных дня",
        r.error().Text());
  auto matrix = record::Marshal(next.RightsMatrix);
  if (!matrix) return std::unexpected(matrix.error());
  // Marshalled after Deadline has run on the copy, so the stored meta_info matches the task handed
  // back.
  auto meta = record::Marshal(next.MetaInfo);
  if (!meta) return std::unexpected(meta.error());
  // The mirror of the guard in Close: a second reopening finds no row that is not new and ends as
  // a conflict, with no feed line or mail.
  auto done = lib::sql::Changed(h_.pool.Exec(
      "UPDATE personal_tasks.tasks SET current_task_state = 'new', date_updated = now(), rights = $2::jsonb,"
      " meta_info = $3::jsonb, due_date = $4 WHERE id = $1 AND current_task_state <> 'new'",
      db::Args(task.ID, *matrix, *meta, next.DueDate.Value())));
  if (!done) {
    if (done.error().code() == base::Code::kNotFound)
      return base::Fail(base::Code::kConflict, std::string(kNotAllowed));
    logger::Print(fmt::format("tasks2.Reopen {}", done.error().Text()));
    return std::unexpected(done.error());
  }
  task = std::move(next);
  Feed(task, fmt::format("Задача открыта заново.\n\t\t\tСобытие: {}", CloseLabel(e.BusinessEvent)), user);
  if (!deadline_line.empty()) Feed(task, deadline_line, user);
  (void)MailEach(kMailReopen, task, task.AssigneesMeta);
  Log(user, "action", task.Object, task.ObjectID, fmt::format("Задача #{} открыта заново", task.ID), {"Задачи"});
  return {};
}

// Cancels without asking: no chain conditions, and a WHERE on the id alone, so the current state
// does not matter. It returns nothing, so failures are visible only in the log. Feed and mail come
// before the UPDATE and do not depend on its result.
void Engine::ForceCancel(Task2& task, const Event& e) const {
  auto actor = EventUser(e);
  // An event whose user cannot be determined is recorded under an empty user rather than stopping
  // the cancellation.
  const lib::auth::User user = actor ? *actor : lib::auth::User{};
  const std::string line = fmt::format("Задача отменена.\n\t\t\tСобытие: {}", CloseLabel(e.BusinessEvent));
  Feed(task, line, user);
  (void)MailEach(kMailCanceled, task, task.AssigneesMeta);
  TakeAwayRights(task);
  // The matrix declared in the first condition stays in scope in the else branches, which lets the
  // UPDATE use it there. State changes in memory only when the row was changed, while the rights
  // have been cut by then in any case.
  if (auto matrix = record::Marshal(task.RightsMatrix); !matrix) {
    logger::Print(fmt::format("tasks2.ForceCancel rights matrix marshal {}", matrix.error().Text()));
  } else if (auto done = lib::sql::Changed(
                 h_.pool.Exec("UPDATE personal_tasks.tasks SET current_task_state = 'canceled', date_updated = now(),"
                              " rights = $2::jsonb WHERE id = $1",
                              db::Args(task.ID, *matrix)));
             !done) {
    logger::Print(fmt::format("tasks2.ForceCancel update {}", done.error().Text()));
  } else {
    task.State = std::string(kStateCanceled);
  }
  Log(user, "action", e.Object, e.ObjectId, line, {"Задачи"});
}

// Writes the decision on the task's document, then reports it. Decision and object kind are
// checked before the database is touched, and the feed line, event and log entry follow only after
// the transaction has succeeded.
base::Result<> Engine::ApproveObject(const Task2& task, const lib::auth::User& user, std::string_view decision) const {
  if (decision != "approved" && decision != "declined") {
    logger::Print(fmt::format("Task2 approveObject failed: unknown action {}", decision));
    return base::Fail(base::Code::kInvalid, fmt::format("Task2 approveObject failed: unknown action {}", decision));
  }
  const ApprovalTable* t = ApprovalTableOf(task.Object);
  if (t == nullptr)
    return base::Fail(base::Code::kInvalid, fmt::format("Task2 approveObject failed: unknown object {}", task.Object));
  // Table and column come from the fixed table above; the values are bound.
  const std::string update = fmt::format("UPDATE {} SET current_approval_state = $2 WHERE {} = $1", t->table, t->key);
  auto written = h_.pool.Transaction([&](db::Conn& conn) -> base::Result<> {
    // A container also records who decided and when. Both writes share the transaction, so an
    // error from the second does not leave a stamp without a state.
    if (task.Object == "doc_container") {
      auto stamped = lib::sql::Changed(
          conn.Exec("UPDATE document_containers.documents SET approval_user = $2, approval_date = now() WHERE id = $1",
                    db::Args(task.ObjectID, user.UserID)));
      if (!stamped) {
        logger::Print(fmt::format("tasks2.Close {}", stamped.error().Text()));
        return std::unexpected(stamped.error());
      }
    }
    auto done = lib::sql::Changed(conn.Exec(update, db::Args(task.ObjectID, decision)));
    if (!done) {
      logger::Print(fmt::format("Task2 approveObject failed {}", done.error().Text()));
      return std::unexpected(done.error());
    }
    return {};
  });
  if (!written) return written;

  const bool approved = decision == "approved";
  const std::string comment =
      approved ? "Согласовано по результатам закрытия задачи" : "Отклонено по результатам закрытия задачи";
  Feed(task,
       approved ? "Объект задачи согласован по результатам закрытия задачи."
                : "Объект задачи отклонен по результатам закрытия задачи.",
       user);
  // Only the success alias carries the kind: a "lot" fires
  // approval_finished_success_procedure_lot, while a refusal fires approval_finished_fail for
  // every kind.
  Fire(task, approved ? "approval_finished_success_" + std::string(t->kind) : "approval_finished_fail",
       {{"task", TaskJson(task)},
        {"stage_name", ""},
        {"comment", comment},
        {"approval_id", 0},
        {"urgent", false},
        {"context", nullptr}},
       user);
  Log(user, "action", task.Object, task.ObjectID, comment, {"Задачи", "Согласование"});
  return {};
}

}  // namespace components::personal_tasks::tasks2
