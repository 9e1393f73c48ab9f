// Who must do a task: the first assignees, a new assignee list with its feed lines and
// notices, the assignee rights, the limit on reassignment and the receiver restrictors.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "platform/logger/log.h"

namespace components::personal_tasks::tasks2 {

namespace {

// The users listed under any of the roles in any map of the group.
std::set<std::uint64_t> UsersOfRoles(const components::workgroup::Workgroup& wg,
                                     const std::vector<std::uint64_t>& roles) {
  // A set, because one user may hold several roles: the result has no repeats and is in ascending
  // id order. A group without Users gives the same empty set as roles nobody holds, and the
  // callers turn both into kNoAssignee.
  std::set<std::uint64_t> users;
  if (!wg.Users) return users;
  for (auto role : roles) {
    auto of_role = wg.Users->Union(std::to_string(role));
    users.insert(of_role.begin(), of_role.end());
  }
  return users;
}

// The document whose group a receiver list reads: a lot's procedure, else the parent.
std::pair<std::string, std::uint64_t> ReceiverDocument(const Task2& task) {
  // A lot whose ObjectMetaInfo is absent yields procedure id 0 rather than an error.
  if (task.ParentObject == "procedure_lot")
    return {"procedure", task.MetaInfo.ObjectMetaInfo ? task.MetaInfo.ObjectMetaInfo->ProcId : 0};
  return {task.ParentObject, task.ParentObjectID};
}

}  // namespace

// Stands in as the acting user when DefaultAssignees assigns without a person behind it. Only the
// last name is set, so the other fields, the id among them, keep their defaults.
lib::auth::User AutomaticUser() {
  lib::auth::User u;
  u.UserLastname = "TOLM";
  return u;
}

// Ties the name kept in a task's AssigneeReceiver to the member function that lists the allowed
// receivers and to the text describing the limit. The two must be changed together, since nothing
// checks that the text matches the roles the function passes. Renaming a key sends tasks that hold
// the old name to the default row.
const std::map<std::string, Rr, std::less<>>& TaskReceivers() {
  static const std::map<std::string, Rr, std::less<>> table = {
      {"RestrictReceiverDefault", {&Engine::RestrictReceiverDefault, "Без ограничений"}},
      {"RestrictReceiver7",
       {&Engine::RestrictReceiver7,
        "Переназначение пользователей по данной задаче ограничено:\n\t\t"
        "Роль Инициатор может переназначить задачу только на пользователя с ролью: Инициатор, Руководитель "
        "юридического отдела, Ответственный закупщик за ведение процедуры.\n\t\t"
        "Остальные пользователи могут переназначать задачи свободно."}},
      {"RestrictReceiver24",
       {&Engine::RestrictReceiver24,
        "Переназначение пользователей по данной задаче ограничено:\n\t\t"
        "Роль Инициатор может переназначить задачу только на пользователя с ролью: Куратор договора и "
        "Ответственный закупщик.\n\t\t"
        "Остальные пользователи могут переназначать задачу свободно."}},
      {"RestrictReceiver129",
       {&Engine::RestrictReceiver129,
        "Переназначение пользователей по данной задаче ограничено:\n\t\t\t"
        "Назначать задачу можно только на пользователей с ролями Инициатор, Ответственный закупщик и "
        "Ответственный юрисконсульт"}},
      {"RestrictReceiver219",
       {&Engine::RestrictReceiver219,
        "Переназначение пользователей по данной задаче ограничено:\n\t\t\t"
        "Роль Инициатор может переназначить задачу только на пользователя с ролью Руководитель группы закупок.\n\t\t\t"
        "Остальные пользователи могут переназначать задачи свободно."}},
  };
  return table;
}

namespace {

// An empty or unknown name falls back to the default row. The second lookup is dereferenced
// without a check, so kReceiverDefault has to remain a key of the table. The row lives in a
// function-local static, which keeps the returned reference, and the description taken from it,
// valid after the call.
const Rr& ReceiverRow(const Task2& task) {
  const auto& table = TaskReceivers();
  auto it = table.find(task.MetaInfo.AssigneeReceiver);
  if (it == table.end()) it = table.find(kReceiverDefault);
  return it->second;
}

}  // namespace

// Gives a pointer to a member function, so the caller needs an Engine to invoke it on.
ReceiverFn ReceiverRestrictor(const Task2& task) { return ReceiverRow(task).F; }

std::string_view RestrictReceiverDescription(const Task2& task) { return ReceiverRow(task).Description; }

// Adds an assignee's rights to the matrix without removing any already there. A user with no row
// starts with view, plus feed when the task uses chat; a user who has a row keeps it as it is and
// can gain only the assign right. With no row, chat on and manual assignment unrestricted, the
// result is view, feed, assign.
void UpdAssigneeRights(Task2& task, std::uint64_t user) {
  const std::string key = std::to_string(user);
  auto it = task.RightsMatrix.find(key);
  if (it == task.RightsMatrix.end()) {
    std::vector<std::string> labels{std::string(kRightView)};
    if (task.MetaInfo.Component("use_chat")) labels.emplace_back(kRightFeed);
    it = task.RightsMatrix.emplace(key, std::move(labels)).first;
  }
  auto& labels = it->second;
  // Appended without looking whether it is there already; the pass below drops the repeat, so
  // calling this twice for one user leaves the same labels.
  if (!task.MetaInfo.ManualAssignRestrict) labels.emplace_back(kRightAssign);
  // Labels keep their first place; a repeat goes.
  std::vector<std::string> unique;
  unique.reserve(labels.size());
  // Each label is compared with those already kept, never with the ones moved from, so moving
  // strings out during the loop does no harm.
  for (auto& label : labels)
    if (std::find(unique.begin(), unique.end(), label) == unique.end()) unique.push_back(std::move(label));
  labels = std::move(unique);
}

// Picks the first assignees by the task's rule and hands them to Assign. A failed group lookup, or
// roles nobody holds, is returned to the caller, while a failure inside Assign is only logged. A
// rule other than "role" or "user" leaves the ids empty, and Assign still runs and rebuilds the
// rights.
base::Result<> Engine::DefaultAssignees(Task2& task, const lib::business_events::Event&,
                                        std::vector<AssignNotice>* deferred) const {
  const Assignees& rule = task.MetaInfo.Assignees;
  std::vector<std::uint64_t> ids;
  if (rule.Rule == "role") {
    if (!h_.work_groups) return base::Fail(base::Code::kUnavailable, "work groups are not served");
    auto wg = h_.work_groups->DocumentWorkGroup(task.ParentObject, task.ParentObjectID);
    if (!wg) return std::unexpected(wg.error());
    auto users = UsersOfRoles(*wg, rule.Context);
    if (users.empty()) return base::Fail(base::Code::kNotFound, std::string(kNoAssignee));
    ids.assign(users.begin(), users.end());
  } else if (rule.Rule == "user") {
    ids = rule.Context;
  }
  // A failed automatic assignment leaves the task without assignees; creation goes on.
  if (auto assigned = Assign(task, ids, AutomaticUser(), deferred); !assigned)
    logger::Print(fmt::format("tasks2.DefaultAssignees task {}: {}", task.ID, assigned.error().Text()));
  return {};
}

// Replaces the whole assignee list, not just adds to it. The passport lookup and the rights are
// worked out first, on a copy, so an error from either leaves the task as it was. The previous
// records are saved at the top because the comparison further down needs them after the task has
// been overwritten.
base::Result<> Engine::Assign(Task2& task, const std::vector<std::uint64_t>& ids, const lib::auth::User& acting,
                              std::vector<AssignNotice>* deferred) const {
  std::vector<PassportUser> old_list = task.AssigneesMeta;
  std::vector<PassportUser> records;
  // Nobody to look up: the passport refuses an empty list, and emptying a task's list is a
  // change like any other.
  if (!ids.empty()) {
    if (!h_.passport_users) return base::Fail(base::Code::kUnavailable, "the passport is not served");
    auto found = h_.passport_users(task.MetaInfo.OrganizationID, ids);
    if (!found) return std::unexpected(found.error());
    records = std::move(*found);
  }
  Task2 next = task;
  // The base rights come first, then each assignee's are laid over them; in the other order
  // UpdAssigneeRights would not see the rows the group gives.
  if (auto rights = MakeTaskRights(next); !rights) return rights;
  for (auto id : ids) UpdAssigneeRights(next, id);
  next.Assignees = ids;
  next.AssigneesMeta = records;
  task = std::move(next);

  std::vector<AssignNotice> notices;
  // Compares old and new records by UserID. With 5 and 7 before and 7 and 9 now, 7 is struck from
  // the old list without a notice, 9 is reported as joined, and 5, left over in the old list, is
  // reported as having left.
  for (const auto& u : records) {
    auto kept =
        std::find_if(old_list.begin(), old_list.end(), [&](const PassportUser& old) { return old.UserID == u.UserID; });
    if (kept != old_list.end()) {
      old_list.erase(kept);
      continue;
    }
    notices.push_back({.User = u, .Joined = true});
  }
  for (const auto& u : old_list) notices.push_back({.User = u, .Joined = false});
  // With a deferred list nothing is written to the feed or mailed here: the caller gets the
  // notices and has to pass them to Announce itself. They do not carry the acting user, so the
  // caller must supply that as well.
  if (deferred != nullptr)
    deferred->insert(deferred->end(), notices.begin(), notices.end());
  else
    Announce(task, notices, acting);
  return {};
}

// Writes one feed line per notice, then sends the mails in two groups, joined and left. Failures
// are logged or dropped, not returned, because the assignment has already been made by then.
void Engine::Announce(const Task2& task, const std::vector<AssignNotice>& notices,
                      const lib::auth::User& acting) const {
  for (const auto& n : notices) {
    if (h_.feed) {
      const auto& u = n.User;
      auto added =
          h_.feed->AddFeed(fmt::format("Пользователь {} {} {} {}", u.UserFirstname, u.UserMiddlename, u.UserLastname,
                                       n.Joined ? "назначен исполнителем" : "перестал быть исполнителем"),
                           task.ID, acting, {});
      if (!added) logger::Print(fmt::format("tasks2.Assign feed line of task {}: {}", task.ID, added.error().Text()));
    }
  }
  std::vector<PassportUser> joined, left;
  for (const auto& n : notices) (n.Joined ? joined : left).push_back(n.User);
  (void)MailEach(kMailAssigned, task, joined);
  (void)MailEach(kMailUnassigned, task, left);
}

// Has three outcomes, and Error must be looked at first: a default result means no limit, a set
// Error means the limit could not be worked out, and Restricted means only the listed users may be
// assigned. Only the "role" rule limits anything here; "user", which DefaultAssignees accepts,
// does not.
AssigneeLimit Engine::RestrictAssigneesToUsers(const Task2& task) const {
  const Assignees& rule = task.MetaInfo.AssigneesRestrict;
  if (rule.Rule != "role") return {};
  if (!h_.work_groups) return {.Error = base::Error(base::Code::kUnavailable, "work groups are not served")};
  auto wg = h_.work_groups->DocumentWorkGroup(task.ParentObject, task.ParentObjectID);
  if (!wg) return {.Error = wg.error()};
  auto users = UsersOfRoles(*wg, rule.Context);
  // Roles nobody holds are an error, so that an empty list is not taken for the absence of a
  // limit.
  if (users.empty()) return {.Error = base::Error(base::Code::kNotFound, std::string(kNoAssignee))};
  return {.Users = {users.begin(), users.end()}, .Restricted = true};
}

base::Result<std::vector<lib::jvezede::Options>> Engine::RestrictReceiverDefault(const lib::auth::User&,
                                                                                 const Task2& task) const {
  // Without work groups the answer is an empty list, whereas ReceiversOfRole2 reports an error.
  if (!h_.work_groups) return std::vector<lib::jvezede::Options>{};
  auto [kind, id] = ReceiverDocument(task);
  return h_.work_groups->DocumentWGUsersOptions(kind, id);
}

// Narrows the choice only for a user who holds role 2 in the parent document's group; anyone else
// gets the default list. A failed role check is returned, not treated as "not in the role", which
// would hand out the wider list. The name serves the log line alone.
base::Result<std::vector<lib::jvezede::Options>> Engine::ReceiversOfRole2(std::string_view name,
                                                                          const std::vector<std::int64_t>& roles,
                                                                          const lib::auth::User& user,
                                                                          const Task2& task) const {
  if (!h_.work_groups) return base::Fail(base::Code::kUnavailable, "work groups are not served");
  auto in = h_.work_groups->IsUserInRole(task.ParentObject, task.ParentObjectID, 2, user.UserID);
  if (!in) {
    logger::Print(fmt::format("{} error {}", name, in.error().Text()));
    return std::unexpected(in.error());
  }
  if (!*in) return RestrictReceiverDefault(user, task);
  return h_.work_groups->DocumentWGUsersOptionsByRoles(task.ParentObject, task.ParentObjectID, roles);
}

base::Result<std::vector<lib::jvezede::Options>> Engine::RestrictReceiver7(const lib::auth::User& user,
                                                                           const Task2& task) const {
  return ReceiversOfRole2("RestrictReceiver7", {1, 2, 4}, user, task);
}

base::Result<std::vector<lib::jvezede::Options>> Engine::RestrictReceiver24(const lib::auth::User& user,
                                                                            const Task2& task) const {
  return ReceiversOfRole2("RestrictReceiver24", {2, 4, 1}, user, task);
}

base::Result<std::vector<lib::jvezede::Options>> Engine::RestrictReceiver219(const lib::auth::User& user,
                                                                             const Task2& task) const {
  // A holder of role 2 may pass the task only to holders of role 19; other users choose from the
  // default list.
  return ReceiversOfRole2("RestrictReceiver219", {19}, user, task);
}

// Unlike its neighbours, this one does not ask who is reassigning: the list is cut to roles 1, 2
// and 9 for every user.
base::Result<std::vector<lib::jvezede::Options>> Engine::RestrictReceiver129(const lib::auth::User&,
                                                                             const Task2& task) const {
  if (!h_.work_groups) return std::vector<lib::jvezede::Options>{};
  auto [kind, id] = ReceiverDocument(task);
  return h_.work_groups->DocumentWGUsersOptionsByRoles(kind, id, {1, 2, 9});
}

}  // namespace components::personal_tasks::tasks2
