// Setting a task from a template: its parent, the guard conditions, the uniqueness rule, the
// rights, the deadline and the link, then the row with its first assignees in one transaction.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/event_log/event_log.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/crypto/url/url.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace components::personal_tasks::tasks2 {

namespace {

using lib::business_events::Event;

// Text of nothing but white space gives an empty string; spaces inside the text stay. For " gpz "
// first is 1 and last is 3, so three characters are kept.
std::string CreationTrim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(first, last - first + 1));
}

// An alias missing from the event catalogue gives an empty label, so the sentences built from it
// simply end without a name.
std::string CreationLabel(std::string_view alias) {
  const auto& events = components::event_lib::Events();
  auto it = events.find(alias);
  return it == events.end() ? std::string() : it->second.Label;
}

// Cut to microseconds, the finest step a PostgreSQL timestamp can hold, so a stored value compares
// equal to the one in memory.
lib::sql::Date CreationNow() {
  return lib::sql::Date(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

// For these kinds the event's object id names the stage, and the contract itself has to come from
// the event's data, see ContractId.
bool IsContractStage(std::string_view kind) {
  return kind == "contract_payments" || kind == "contract_shipments" || kind == "contract_fulfilment";
}

// "contract_id" of the event's data as a whole id; a floating number must be whole.
base::Result<std::uint64_t> ContractId(const Event& e) {
  // Stays null both when the event carries no data and when the data lacks the key; the two cases
  // share one error.
  const nlohmann::json* v = nullptr;
  if (e.EventData)
    if (auto it = e.EventData->find("contract_id"); it != e.EventData->end()) v = &it->second;
  if (v == nullptr)
    return base::Fail(base::Code::kInvalid,
                      "No contract id in event data, required for BEEntityContractShipments and "
                      "BEEntityContractPayments");
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    // Checked before the cast, since a negative number would wrap round to a huge id.
    if (v->get<std::int64_t>() < 0) return base::Fail(base::Code::kInvalid, "Contract id is out of range");
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  if (v->is_number_float()) {
    // JSON from some writers carries whole ids as floating numbers: 42.0 is taken as 42, while
    // 42.5 is refused.
    const double f = v->get<double>();
    // A fraction or a value beyond the ids would name another contract: refused, not cut.
    if (!std::isfinite(f) || f < 0 || f != std::trunc(f) || f >= 9.2e18)
      return base::Fail(base::Code::kInvalid, "Contract id is out of range");
    return static_cast<std::uint64_t>(f);
  }
  return base::Fail(base::Code::kInvalid, "Contract id is not number");
}

// The creation's first line, by who set the task and on which event.
std::string FirstLine(const Event& e, const lib::auth::User& user) {
  // User id 0 stands for the system and is tested first, so even a "manual" event without a user
  // is described as set by the system.
  if (user.UserID == 0) return fmt::format("Задача создана системой по событию {}", CreationLabel(e.BusinessEvent));
  if (e.BusinessEvent == "manual") return "Задача создана пользователем вручную.";
  return fmt::format("Задача создана по событию, которое инициировал пользователь.\n\t\t\tСобытие - {}.",
                     CreationLabel(e.BusinessEvent));
}

// Also bounds the product in Deadline: 36600 days are 878400 hours, far from any overflow.
constexpr std::uint64_t kCreateMaxDays = 36'600;
// Ids are unsigned here, but a signed 64-bit column holds only values up to this one.
constexpr std::uint64_t kCreateMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A refusal of the uniqueness rule: nothing went wrong, the settings say no.
base::Result<> Refuse(std::string text) { return base::Fail(base::Code::kConflict, std::move(text)); }

}  // namespace

// An event without a user gives a default user and no error. Text that cannot be read is an error
// instead, so a damaged user is not taken for an absent one.
base::Result<lib::auth::User> EventUser(const Event& e) {
  lib::auth::User user;
  if (e.User.text.empty() || e.User.text == "null") return user;
  if (auto read = record::Unmarshal(e.User.text, user); !read) return std::unexpected(read.error());
  return user;
}

// Logging is best effort: without a log service it does nothing, and a failed write is printed and
// not returned, so the caller's work stands.
void Engine::Log(const lib::auth::User& user, std::string_view type, std::string_view kind, std::uint64_t id,
                 std::string_view comment, const std::vector<std::string>& tags) const {
  if (!h_.log) return;
  const auto& objects = components::event_log::LogObjects();
  auto it = objects.find(kind);
  // A kind the log does not know is still recorded, under an empty object name.
  const std::string_view name = it == objects.end() ? std::string_view{} : std::string_view(it->second);
  if (auto r = h_.log->LogAdd(user.OrganizationID, user.UserID, type, name, id, comment, tags, {}); !r)
    logger::Print(fmt::format("tasks2 event log: {}", r.error().Text()));
}

// The line is attached by task.ID, so it can be written only after the row exists. A failure is
// printed and does not reach the caller.
void Engine::Feed(const Task2& task, std::string_view text, const lib::auth::User& user) const {
  if (!h_.feed) return;
  if (auto r = h_.feed->AddFeed(text, task.ID, user, {}); !r)
    logger::Print(fmt::format("tasks2 feed line of task {}: {}", task.ID, r.error().Text()));
}

// The event is raised on the document the task is about, not on the task itself; whatever a
// listener needs to know of the task must be in the data.
void Engine::Fire(const Task2& task, std::string_view alias, std::map<std::string, nlohmann::json> data,
                  const lib::auth::User& user) const {
  if (!h_.firer) return;
  Event ev;
  ev.Object = task.Object;
  ev.ObjectId = task.ObjectID;
  ev.BusinessEvent = std::string(alias);
  ev.EventData = std::move(data);
  ev.SetUser(user);
  if (auto r = h_.firer->Fire(ev); !r) logger::Print(fmt::format("tasks2 fire {}: {}", alias, r.error().Text()));
}

// Reads the parent document, not the object itself, so ParentObject and ParentObjectID must be set
// before the call.
base::Result<> Engine::UpdateObjectMeta(Task2& task, const lib::auth::User& user) const {
  auto client = h_.document_clients.find(task.ParentObject);
  if (client == h_.document_clients.end() || !client->second.GetObject)
    return base::Fail(base::Code::kInvalid, fmt::format("no client for {}", task.ParentObject));
  // The system reads with id 0 and the option set to true, a person with their own id and the
  // default options. The rights check below applies only to persons.
  auto object = user.UserID == 0 ? client->second.GetObject(task.ParentObjectID, 0, {true})
                                 : client->second.GetObject(task.ParentObjectID, user.UserID, {});
  if (!object) {
    logger::Print(fmt::format("Error getting object {} {} {} {}", object.error().Text(), task.ParentObject,
                              task.ParentObjectID, user.UserID));
    return std::unexpected(object.error());
  }
  // Who holds no right on the document may not see it, so may not set a task on it.
  if (user.UserID != 0 && object->Rights.empty()) return base::Fail(base::Code::kForbidden, "FORBIDDEN");
  // The rights are those of the user who asked, so they are removed after the check and before the
  // document's meta becomes part of the task.
  object->Rights.clear();
  task.MetaInfo.ObjectMetaInfo = std::move(*object);
  // Without an organisation on the user, the value that came with the template stays.
  if (user.OrganizationID != 0) task.MetaInfo.OrganizationID = user.OrganizationID;
  return {};
}

// Fills both pairs of object and parent: the task's own from e, the event's from pe. Then it loads
// the parent document's meta. ChainConditions, SetObjectLink and the creation lock read these
// fields, so AddTask calls this first.
base::Result<> Engine::SetParentObject(Task2& task, const Event& e, const Event& pe,
                                       const lib::auth::User& user) const {
  task.Object = CreationTrim(e.Object);
  task.ObjectID = e.ObjectId;
  task.EventObject = CreationTrim(pe.Object);
  task.EventObjectID = pe.ObjectId;
  // Containers and lots are looked up on behalf of the user inside the event, while the final
  // rights check uses the user passed in.
  auto actor = EventUser(e);
  if (!actor) return std::unexpected(actor.error());

  // The parent of one event's document, by its kind; stages only for the task's own event.
  auto parent_of = [&](const std::string& kind, std::uint64_t id, const Event& ev,
                       bool stages) -> base::Result<std::pair<std::string, std::uint64_t>> {
    if (kind == "doc_container") {
      if (!h_.get_container) return base::Fail(base::Code::kUnavailable, "document containers are not served");
      auto c = h_.get_container(id);
      if (!c) return std::unexpected(c.error());
      // Another organisation's container is not there for this user.
      if (actor->UserID != 0 && c->MetaInfo.OrganizationID != 0 && c->MetaInfo.OrganizationID != actor->OrganizationID)
        return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
      // A container hangs on the document it belongs to, so that document becomes the parent.
      return std::pair{CreationTrim(c->Entity), c->EntityID};
    }
    if (kind == "procedure_lot") {
      auto client = h_.document_clients.find("procedure_lot");
      if (client == h_.document_clients.end() || !client->second.GetObject)
        return base::Fail(base::Code::kInvalid, "no client for procedure_lot");
      auto lot = actor->UserID == 0 ? client->second.GetObject(id, 0, {true})
                                    : client->second.GetObject(id, actor->UserID, {});
      if (!lot) return std::unexpected(lot.error());
      // A lot's parent is its procedure: lot 7 with ProcId 3 gives "procedure" and 3.
      return std::pair{std::string("procedure"), lot->ProcId};
    }
    if (stages && IsContractStage(kind)) {
      auto contract = ContractId(ev);
      if (!contract) return std::unexpected(contract.error());
      return std::pair{std::string("contract"), *contract};
    }
    // Any other kind is its own parent. A contract stage in pe ends here too, since the stages
    // flag is false for it.
    return std::pair{kind, id};
  };
  auto parent = parent_of(task.Object, task.ObjectID, e, true);
  if (!parent) return std::unexpected(parent.error());
  std::tie(task.ParentObject, task.ParentObjectID) = *parent;
  auto event_parent = parent_of(task.EventObject, task.EventObjectID, pe, false);
  if (!event_parent) return std::unexpected(event_parent.error());
  std::tie(task.EventParentObject, task.EventParentObjectID) = *event_parent;
  // Checked before UpdateObjectMeta asks for the document, so an id too large for a signed column
  // goes no further.
  if (task.ParentObjectID > kCreateMaxId || task.ObjectID > kCreateMaxId)
    return base::Fail(base::Code::kInvalid, "task: an id does not fit");
  return UpdateObjectMeta(task, user);
}

// Success means a new task may be set. Everything else comes back as an error, including the case
// where an older task was reopened instead. AddTask calls it under its lock; without that, two
// creations could both find no task.
base::Result<> Engine::TaskRestricted(db::Conn& conn, const Task2& task, const Event& e) const {
  const auto& unique = task.MetaInfo.Unique;
  // A setting that is absent reads as an empty string, which matches none of the rules.
  auto value = [&](std::string_view key) {
    auto it = unique.find(std::string(key));
    return it == unique.end() ? std::string() : it->second;
  };
  // The rule works only when the template switches it on; otherwise any number of equal tasks may
  // exist.
  if (value("if_exists") != "RESTRICT") return {};
  auto rows = conn.Exec(
      "SELECT id, current_task_state FROM personal_tasks.tasks"
      " WHERE object = $1 AND object_id = $2 AND task_type = $3 ORDER BY id DESC",
      db::Args(CreationTrim(e.Object), e.ObjectId, task.TmplID));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  if (rows->Size() == 0) return {};
  logger::Print(fmt::format("Found {} similar tasks", rows->Size()));
  // Zero means none found. The rows come newest first and only the first id of each state is kept,
  // so with closed tasks 12 and 9 the rule is applied to 12.
  std::uint64_t open = 0, closed = 0, canceled = 0;
  for (const auto& row : *rows) {
    std::uint64_t id = 0;
    if (auto r = lib::sql::Column(row["id"], id); !r) return std::unexpected(r.error());
    const std::string state = row.Text("current_task_state");
    if (state == kStateNew && open == 0) open = id;
    if (state == kStateComplete && closed == 0) closed = id;
    if (state == kStateCanceled && canceled == 0) canceled = id;
  }
  // An open task refuses the new one whatever the rules for closed and cancelled tasks say.
  if (open != 0) return Refuse(fmt::format("Другая задача ({}) открыта", open));
  auto actor = EventUser(e);
  if (!actor) return std::unexpected(actor.error());
  // Applies one rule to one older task. The flag tells a decision from a rule that is not set:
  // success with decided true allows the creation, success with decided false only passes on to
  // the next check.
  auto decide = [&](std::uint64_t id, std::string_view rule, bool any, std::string_view restricted,
                    bool& decided) -> base::Result<> {
    decided = true;
    if (rule == "REOPEN") {
      // A cancelled task is fetched with GetAnyTask, a closed one with GetTask and the acting
      // user.
      auto older = any ? GetAnyTask(id) : GetTask(id, *actor);
      if (!older) return std::unexpected(older.error());
      if (auto r = Reopen(*older, e, *actor); !r) return r;
      // Reported as a refusal although the reopening worked, because that is what keeps AddTask
      // from inserting a second task.
      return Refuse(fmt::format("Другая задача ({}) открыта заново", id));
    }
    if (rule == "CREATE") return {};
    // The pattern arrives as an argument, so fmt cannot check it at compile time; it must hold
    // exactly one place for the id.
    if (rule == "RESTRICT") return Refuse(fmt::format(fmt::runtime(restricted), id));
    decided = false;
    return {};
  };
  bool decided = false;
  // The closed task is asked first, even if a cancelled one is newer. With closed 12 and no
  // "if_closed", canceled 15 and "if_canceled" set to CREATE, the new task is allowed.
  if (closed != 0) {
    auto r = decide(closed, value("if_closed"), false, "Другая задача ({}) закрыта и запещено ставить новую", decided);
    if (decided) return r;
  }
  if (canceled != 0) {
    auto r =
        decide(canceled, value("if_canceled"), true, "Другая задача ({}) отменена и запрещено ставить новую", decided);
    if (decided) return r;
  }
  return Refuse("Поставнока задачи запрещена настройками задачи");
}

// Every path sets DueDate. An error means that the default of two days was used and why, so
// AddTask notes it in the feed and carries on.
base::Result<> Engine::Deadline(Task2& task) const {
  const lib::sql::Date now = CreationNow();
  if (task.MetaInfo.Workdays) {
    base::Result<lib::sql::Date> due = h_.add_workdays ? h_.add_workdays(task.MetaInfo.DaysToComplete, now)
                                                       : base::Result<lib::sql::Date>(std::unexpected(base::Error(
                                                             base::Code::kUnavailable, "the calendar is not served")));
    // An empty date from the calendar is treated like a failure, so that no task is left without a
    // deadline.
    if (due && !due->IsZero()) {
      task.DueDate = *due;
      return {};
    }
    task.DueDate = lib::sql::Date(now.At() + std::chrono::hours(48));
    if (!due) return std::unexpected(due.error());
    return base::Fail(base::Code::kUnavailable, "the calendar answered no date");
  }
  // Zero means not set. The 2 is written back to the meta, so the task carries the number its date
  // was counted with.
  if (task.MetaInfo.DaysToComplete == 0) task.MetaInfo.DaysToComplete = 2;
  // A century on is a wrong setting, not a date: the default stands and the line says why.
  if (task.MetaInfo.DaysToComplete > kCreateMaxDays) {
    task.DueDate = lib::sql::Date(now.At() + std::chrono::hours(48));
    return base::Fail(base::Code::kInvalid, fmt::format("days_to_complete above {}", kCreateMaxDays));
  }
  // Counted in blocks of 24 hours from now: 3 days are 72 hours, and the time of day is kept. The
  // bound above makes the cast and the product fit.
  task.DueDate =
      lib::sql::Date(now.At() + std::chrono::hours(24 * static_cast<std::int64_t>(task.MetaInfo.DaysToComplete)));
  return {};
}

// Kinds with a page of their own link to it, with the parent's id first where the page lies under
// a parent. A container links to the list of its parent document. For an unlisted kind, or without
// a scrambler, the link stays as it was.
void Engine::SetObjectLink(Task2& task) const {
  auto scrambler = lib::crypto::url::Scrambler::FromGeneral(h_.general);
  if (!scrambler) {
    logger::Print(fmt::format("tasks2.setObjectLink {}", scrambler.error().Text()));
    return;
  }
  // The pages take ids in encrypted form, so every id that goes into a link passes through here.
  auto id = [&](std::uint64_t v) { return scrambler->EncryptURLUint(v); };
  const std::string& kind = task.Object;
  std::string& link = task.MetaInfo.ObjectLink;
  if (kind == "gpz" || kind == "gpz_item")
    link = fmt::format("/gpz/edit_item/{}/", id(task.ObjectID));
  else if (kind == "procedure")
    link = fmt::format("/procedure/view/{}/", id(task.ObjectID));
  else if (kind == "contract")
    link = fmt::format("/contract/view/{}/", id(task.ObjectID));
  else if (kind == "demand")
    link = fmt::format("/demand_item/view/{}/", id(task.ObjectID));
  else if (kind == "procedure_lot")
    link = fmt::format("/procedure/lots/{}/view/{}/", id(task.ParentObjectID), id(task.ObjectID));
  else if (kind == "contract_shipments")
    link = fmt::format("/contract/shipments/{}/view/{}/", id(task.ParentObjectID), id(task.ObjectID));
  else if (kind == "contract_payments")
    link = fmt::format("/contract/payments/{}/view/{}/", id(task.ParentObjectID), id(task.ObjectID));
  else if (kind == "contract_fulfilment")
    link = fmt::format("/contract/cl_docs/{}/view/{}/", id(task.ParentObjectID), id(task.ObjectID));
  else if (kind == "doc_container")
    link = fmt::format("/doc_containers/list/{}/{}/", task.ParentObject == "gpz" ? "gpz_item" : task.ParentObject,
                       id(task.ParentObjectID));
}

// Everything that can refuse runs before the row is inserted, and everything others can notice,
// such as notices, feed lines and the log, waits until the transaction has succeeded.
base::Result<std::uint64_t> Engine::AddTask(const Event& e, const Event& pe, TaskTemplate tmpl,
                                            const lib::auth::User& user) const {
  // Feed lines are collected here because the feed needs the task's id, which does not exist yet.
  std::vector<std::string> lines{FirstLine(e, user)};
  Task2 task;
  task.TmplID = tmpl.ID;
  task.MetaInfo = std::move(tmpl.MetaInfo);
  // Must come before the conditions, which are evaluated on the parent and the document meta it
  // fills in.
  if (auto r = SetParentObject(task, e, pe, user); !r) return std::unexpected(r.error());

  // The empty action selects the creation conditions, just as "new" would.
  auto held = ChainConditions(task, e, user, "");
  if (!held) return base::Fail(held.error().code(), fmt::format("Ошибка проверки условий: {}", held.error().Text()));
  if (!*held) {
    std::string joined;
    for (std::size_t i = 0; i < task.ConditionErrors.size(); ++i) joined += (i ? "; " : "") + task.ConditionErrors[i];
    logger::Print(fmt::format("Task conditions failed: {}", joined));
    return base::Fail(base::Code::kConflict, fmt::format("Не выполнены условия: {}", joined));
  }

  // Filled by DefaultAssignees inside the transaction and sent by Announce after it, so nobody
  // hears of a task that was not kept.
  std::vector<AssignNotice> notices;
  // Two creations of one template on one document wait for each other here, so the second
  // sees the first one's task when it applies the uniqueness rule.
  auto id = h_.pool.Transaction([&](db::Conn& conn) -> base::Result<std::uint64_t> {
    // The lock ends with the transaction, on commit and on rollback alike. The key names kind,
    // document and template, as in "tasks2:contract:15:4"; two keys with the same hash would
    // merely wait for each other.
    auto locked = conn.Exec("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))",
                            db::Args(fmt::format("tasks2:{}:{}:{}", task.Object, task.ObjectID, task.TmplID)));
    if (!locked) return std::unexpected(lib::sql::Error(locked.error()));
    if (auto r = TaskRestricted(conn, task, e); !r) {
      logger::Print(fmt::format("Restrictions check error: {}", r.error().Text()));
      return std::unexpected(r.error());
    }
    if (auto r = MakeTaskRights(task); !r) return std::unexpected(r.error());
    // A deadline problem does not stop the creation; the task goes on with the default date and a
    // line that gives the reason.
    if (auto r = Deadline(task); !r)
      lines.push_back(
          fmt::format("Не удалось расчитать срок выполнения задачи по причине {}.\nУстановлен срок по умолчнию в два "
                      "календарных дня",
                      r.error().Text()));
    SetObjectLink(task);
    auto inserted = SetOn(conn, task, user);
    if (!inserted) return inserted;
    // Set at once, because the assignee step, the second write and the feed lines work on this
    // task by its id.
    task.ID = *inserted;
    if (auto r = DefaultAssignees(task, e, &notices); !r) {
      // Only the lack of a default assignee is tolerated, recognised by its text, so kNoAssignee
      // must stay the exact message DefaultAssignees returns. Any other error ends the creation.
      if (r.error().Text() != kNoAssignee) return std::unexpected(r.error());
      lines.emplace_back("Не удалось получить список ответственных по умолчанию, проверьте настройки задачи.");
    }
    // The row was inserted before the assignees were known, so the task is written again as it
    // stands after that step, on the same connection.
    if (auto r = EditOn(conn, task); !r) return std::unexpected(r.error());
    return task.ID;
  });
  // On failure the caller gets the error, and no notice, feed line or log entry is made.
  if (!id) return id;

  Announce(task, notices, AutomaticUser());
  for (const auto& line : lines) Feed(task, line, user);
  Log(user, "create", e.Object, e.ObjectId, fmt::format("Поставлена новая задача #{}", task.ID), {"Задачи"});
  return task.ID;
}

}  // namespace components::personal_tasks::tasks2
