// Reading and writing tasks and templates, and the rights matrix.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/query.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace components::personal_tasks::tasks2 {

namespace {

// Stores tasks in Postgres, loads them and their templates, and works out who may do what with a
// task. Template reads share the column list below, whose {} takes the expression returned as the
// event. A task write runs Storable, then Encode, then one INSERT in SetOn or one UPDATE in
// WriteRow. Set and Edit take a pooled connection, while SetOn and EditOn use the caller's, so a
// write can join an open transaction. MakeTaskRights changes the matrix in memory alone, so it has
// to run before the write that should store it.
constexpr std::string_view kTemplateColumns =
    "SELECT id, title, {} AS event, meta_info, is_deleted"
    " FROM configurator.task_templates";

// Stops at the first column that does not convert, so a half-read template is never returned. The
// row must carry the aliases of kTemplateColumns, "event" included.
base::Result<TaskTemplate> ReadTemplate(const db::Row& row) {
  TaskTemplate t;
  if (auto r = lib::sql::Column(row["id"], t.ID); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column(row["title"], t.Title); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column(row["event"], t.Event); !r) return std::unexpected(r.error());
  if (auto r = t.MetaInfo.Scan(row["meta_info"]); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column(row["is_deleted"], t.IsDeleted); !r) return std::unexpected(r.error());
  return t;
}

// One unreadable row fails the whole list, so a caller never takes a shortened list for a full
// one.
base::Result<std::vector<TaskTemplate>> ReadTemplates(const db::Result<db::Rows>& rows) {
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<TaskTemplate> out;
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    auto t = ReadTemplate(row);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Unlike ReadTemplates, this has no error to return: a failed query or a bad id is logged and
// gives an empty list, which callers cannot tell from having no templates.
std::vector<lib::jvezede::Options> ReadOptions(const db::Result<db::Rows>& rows) {
  std::vector<lib::jvezede::Options> out;
  if (!rows) {
    logger::Print(fmt::format("tasks2.TemplateOptions error {}", rows.error().Text()));
    return out;
  }
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    std::int64_t id = 0;
    if (auto r = lib::sql::Column(row["id"], id); !r) {
      logger::Print(fmt::format("tasks2.TemplateOptions error {}", r.error().Text()));
      // Drops the options collected so far as well, so the list is complete or empty.
      return {};
    }
    // A template titled "Audit" with the default title "Check" is shown as "[Audit] Check";
    // without a default title the brackets are followed by a lone space.
    out.push_back({.Name = fmt::format("[{}] {}", row.Text("title"), row.Text("default_title")), .Value = id});
  }
  return out;
}

// Ids are unsigned here but bigint in the database, which is signed: 9223372036854775807 still
// fits and one more does not.
constexpr std::uint64_t kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// What a row may hold: ids within the database's range and texts without U+0000.
base::Result<> Storable(const Task2& task) {
  // Zero passes for these three, whereas an assignee id of zero is refused below.
  for (auto id : {task.ObjectID, task.ParentObjectID, task.TmplID})
    if (id > kMaxId) return base::Fail(base::Code::kInvalid, "task: an id does not fit");
  for (auto id : task.Assignees)
    if (id == 0 || id > kMaxId) return base::Fail(base::Code::kInvalid, "task: bad assignee id");
  // Postgres text cannot hold a zero character, so the task is refused here with a clear message
  // instead of failing inside the statement.
  for (std::string_view text : {std::string_view(task.Object), std::string_view(task.ParentObject)})
    if (text.find('\0') != std::string_view::npos) return base::Fail(base::Code::kInvalid, "task: text holds U+0000");
  return {};
}

// The task's structured parts as parameter texts: three JSON documents and one array literal. Both
// the INSERT and the UPDATE cast them to jsonb and bigint[].
struct Encoded {
  std::string meta;
  std::string users;
  std::string matrix;
  std::string assignees;
};

// Nothing is sent while this runs, so a part that fails to marshal leaves the database untouched.
base::Result<Encoded> Encode(const Task2& task) {
  Encoded e;
  auto meta = record::Marshal(task.MetaInfo);
  if (!meta) return std::unexpected(meta.error());
  e.meta = std::move(*meta);
  auto users = record::Marshal(task.AssigneesMeta);
  if (!users) return std::unexpected(users.error());
  e.users = std::move(*users);
  auto matrix = record::Marshal(task.RightsMatrix);
  if (!matrix) return std::unexpected(matrix.error());
  e.matrix = std::move(*matrix);
  // Builds a Postgres array literal: assignees 7 and 12 become "{7,12}", and no assignees become
  // "{}", an empty array rather than a null.
  e.assignees = "{";
  for (std::size_t i = 0; i < task.Assignees.size(); ++i)
    e.assignees += (i ? "," : "") + std::to_string(task.Assignees[i]);
  e.assignees += "}";
  return e;
}

// A zero date means no deadline and yields no value, so it is not written as if it were a real
// day.
std::optional<std::string> Due(const lib::sql::Date& d) {
  if (d.IsZero()) return std::nullopt;
  return d.Value();
}

}  // namespace

// The limit is worked out before h is moved into the engine, and a bad one ends construction, so
// an Engine always has a list limit that ListLimit accepted.
base::Result<std::shared_ptr<const Engine>> Engine::New(Handles h) {
  auto limit = ListLimit(h.general);
  if (!limit) return std::unexpected(limit.error());
  return std::shared_ptr<const Engine>(new Engine(std::move(h), *limit));
}

// The user's id is part of the query itself, through the read shape. Bind keeps the value as a
// parameter and returns its placeholder, which is what gets joined into the condition.
base::Result<Task2> Engine::GetTask(std::uint64_t id, const lib::auth::User& user) const {
  Query q(ReadShape::kUser, user.UserID);
  q.Where("T.id = " + q.Bind(id));
  auto task = q.One(h_.pool);
  if (!task) logger::Print(fmt::format("tasks2.GetTask {}", task.error().Text()));
  return task;
}

// For callers that act without a particular user: the shape is kAny and the user id is 0. Errors
// are logged and passed on, as in GetTask.
base::Result<Task2> Engine::GetAnyTask(std::uint64_t id) const {
  Query q(ReadShape::kAny, 0);
  q.Where("T.id = " + q.Bind(id));
  auto task = q.One(h_.pool);
  if (!task) logger::Print(fmt::format("tasks2.GetAnyTask {}", task.error().Text()));
  return task;
}

// A wrong id, another organisation or an event the template does not list all end the same way,
// with no row. Deleted templates are still found, so the caller has to look at IsDeleted. Event
// comes back as the alias asked for, not as the stored list.
base::Result<TaskTemplate> Engine::TemplateById(std::uint64_t id, const lib::auth::User& user,
                                                std::string_view event) const {
  auto rows = h_.pool.Exec(
      fmt::format(kTemplateColumns, "$3::text") + " WHERE id = $1 AND organization_id = $2 AND $3 = ANY (event)",
      db::Args(id, user.OrganizationID, event));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return ReadTemplate(*row);
}

// Deleted templates are included. Event holds the text form of the whole array here, such as
// "{a,b}", so it cannot be compared with a single alias.
base::Result<std::vector<TaskTemplate>> Engine::ListTemplates(const lib::auth::User& user) const {
  return ReadTemplates(
      h_.pool.Exec(fmt::format(kTemplateColumns, "event::text") + " WHERE organization_id = $1 ORDER BY id",
                   db::Args(user.OrganizationID)));
}

// The CASE swaps a missing or non-array task_object_id for an empty array, because
// jsonb_array_elements_text raises an error on other kinds; such a template then matches no
// document type. The pattern admits at most 18 digits, which always fit a bigint. With [12, "15"]
// stored, document types 12 and 15 both match.
base::Result<std::vector<TaskTemplate>> Engine::TemplatesByEventManual(std::string_view object, std::string_view event,
                                                                       const lib::auth::User& user,
                                                                       std::uint64_t document_type) const {
  // The document type ids are read as whole numbers, whether written as numbers or as texts.
  auto templates = ReadTemplates(h_.pool.Exec(
      fmt::format(kTemplateColumns, "$1::text") +
          " WHERE NOT is_deleted AND $1 = ANY (event) AND meta_info ->> 'task_object' = $2"
          " AND EXISTS (SELECT 1 FROM jsonb_array_elements_text(CASE jsonb_typeof(meta_info -> 'task_object_id')"
          " WHEN 'array' THEN meta_info -> 'task_object_id' ELSE '[]' END) E"
          " WHERE E.value ~ '^[0-9]{1,18}$' AND E.value::bigint = $3) AND organization_id = $4",
      db::Args(event, object, document_type, user.OrganizationID)));
  if (!templates) logger::Print(fmt::format("TemplatesByEventManual {}", templates.error().Text()));
  return templates;
}

// A template that names no task_object is offered for every entity; one that names it is offered
// for that entity alone.
std::vector<lib::jvezede::Options> Engine::TemplateOptionsByEntity(const lib::auth::User& user,
                                                                   std::string_view entity) const {
  return ReadOptions(h_.pool.Exec(
      "SELECT id, title, coalesce(meta_info ->> 'default_title', '') AS default_title"
      " FROM configurator.task_templates WHERE NOT is_deleted AND organization_id = $1"
      " AND (coalesce(meta_info ->> 'task_object', '') = '' OR meta_info ->> 'task_object' = $2) ORDER BY id",
      db::Args(user.OrganizationID, entity)));
}

// The same options without the entity condition, so templates tied to any kind of object are
// listed together.
std::vector<lib::jvezede::Options> Engine::TemplateOptions(const lib::auth::User& user) const {
  return ReadOptions(
      h_.pool.Exec("SELECT id, title, coalesce(meta_info ->> 'default_title', '') AS default_title"
                   " FROM configurator.task_templates WHERE NOT is_deleted AND organization_id = $1 ORDER BY id",
                   db::Args(user.OrganizationID)));
}

// Titles come back in id order, not in the order asked: "7", "3", "7" gives the title of 3, then
// that of 7 once. Unknown ids are left out, so results must not be paired with the input by
// position.
std::vector<std::string> Engine::TemplateTitles(const std::vector<std::string>& ids) const {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(ids.size());
  for (const auto& id : ids) {
    auto n = ParseId(id);
    if (!n) {
      logger::Print(fmt::format("tasks2.TemplateTitles error \"{}\" is not a template id", logger::Field(id)));
      // One malformed id empties the whole answer, before the database is asked.
      return {};
    }
    numbers.push_back(*n);
  }
  // The ids were parsed to numbers above, so the literal needs no quoting. An empty list gives
  // "{}", which matches no row.
  std::string list = "{";
  for (std::size_t i = 0; i < numbers.size(); ++i) list += (i ? "," : "") + std::to_string(numbers[i]);
  list += "}";
  auto rows = h_.pool.Exec("SELECT title FROM configurator.task_templates WHERE id = ANY ($1::bigint[]) ORDER BY id",
                           db::Args(list));
  std::vector<std::string> out;
  if (!rows) {
    logger::Print(fmt::format("tasks2.TemplateTitles error {}", rows.error().Text()));
    return out;
  }
  for (const auto& row : *rows) out.push_back(row.Text("title"));
  return out;
}

// Turns the roles in the task's settings into users of the parent document's work group and gives
// each user a list of labels. Entries of users found in neither role list stay as they were. A
// failed role lookup returns midway, leaving the matrix partly filled, so the task should not be
// saved after an error.
base::Result<> Engine::MakeTaskRights(Task2& task) const {
  if (!h_.work_groups) return base::Fail(base::Code::kUnavailable, "work groups are not served");
  auto wg = h_.work_groups->DocumentWorkGroup(task.ParentObject, task.ParentObjectID);
  if (!wg) {
    logger::Print(fmt::format("workgroup.DocumentWorkGroup {}", wg.error().Text()));
    return std::unexpected(wg.error());
  }
  // A parent without a group gives nobody an entry.
  if (!wg->Users) return {};
  const TaskMeta& m = task.MetaInfo;
  // Sets, because a user can hold several of the roles or appear in several maps, and should be
  // handled once.
  std::set<std::uint64_t> visibility;
  std::set<std::uint64_t> access;
  // Each map is keyed by the role id as text, hence to_string; a role missing from a map adds
  // nobody.
  for (const auto& map : wg->Users->Maps) {
    for (auto role : m.Visibility)
      if (auto it = map.find(std::to_string(role)); it != map.end())
        visibility.insert(it->second.begin(), it->second.end());
    for (auto role : m.Access)
      if (auto it = map.find(std::to_string(role)); it != map.end())
        access.insert(it->second.begin(), it->second.end());
  }
  const bool chat = m.Component("use_chat");
  // Viewers go first and the access loop later overwrites their entries, so a user in both sets
  // ends with the fuller list. Swapping the loops would cut such users down to viewing.
  for (auto user : visibility) {
    std::vector<std::string> labels{std::string(kRightView)};
    if (chat) labels.emplace_back(kRightFeed);
    task.RightsMatrix[std::to_string(user)] = std::move(labels);
  }
  // Whether the user holds one of the roles in the parent's group; an empty list lets everyone.
  auto holds = [&](const std::vector<std::uint64_t>& roles, std::uint64_t user) -> base::Result<bool> {
    // Applies to the close and cancel restrictions; empty Visibility or Access lists, in contrast,
    // select nobody.
    if (roles.empty()) return true;
    for (auto role : roles) {
      auto in = h_.work_groups->IsUserInRole(task.ParentObject, task.ParentObjectID, role, user);
      if (!in) {
        logger::Print(fmt::format("workgroup.DocumentWorkGroup {}", in.error().Text()));
        return std::unexpected(in.error());
      }
      // One matching role is enough, so the remaining lookups are skipped.
      if (*in) return true;
    }
    return false;
  };
  for (auto user : access) {
    std::vector<std::string> labels{std::string(kRightView), std::string(kRightEdit), std::string(kRightReopen)};
    if (chat) labels.emplace_back(kRightFeed);
    // Assigning hangs on a plain flag that takes the right away, while closing and cancelling must
    // be switched on and may then be narrowed by role.
    if (!m.ManualAssignRestrict) labels.emplace_back(kRightAssign);
    if (m.ManualClose) {
      auto may = holds(m.ManualCloseRestrict, user);
      if (!may) return std::unexpected(may.error());
      if (*may) labels.emplace_back(kRightClose);
    }
    if (m.ManualCancel) {
      auto may = holds(m.ManualCancelRestrict, user);
      if (!may) return std::unexpected(may.error());
      if (*may) labels.emplace_back(kRightCancel);
    }
    // Replaces the user's whole entry instead of adding to it, so running this again does not pile
    // up labels.
    task.RightsMatrix[std::to_string(user)] = std::move(labels);
  }
  return {};
}

// For a write that stands alone; inside a transaction SetOn must be used, or the row would go
// through another connection and survive a rollback.
base::Result<std::uint64_t> Engine::Set(const Task2& task, const lib::auth::User& user) const {
  auto conn = h_.pool.Acquire();
  if (!conn) return std::unexpected(lib::sql::Error(conn.error()));
  return SetOn(*conn, task, user);
}

// Leaves the task as it is: the new id is only returned, and any ID already in the task is
// ignored.
base::Result<std::uint64_t> Engine::SetOn(db::Conn& conn, const Task2& task, const lib::auth::User& user) const {
  auto fail = [](const base::Error& e) -> base::Result<std::uint64_t> {
    logger::Print(fmt::format("Task2 not written to db: {}", e.Text()));
    return std::unexpected(e);
  };
  // The acting user's organisation wins; the settings' one is the fallback. A user with 0 and
  // settings with 42 store the task under 42.
  const std::uint64_t organization = user.OrganizationID != 0 ? user.OrganizationID : task.MetaInfo.OrganizationID;
  if (organization == 0 || organization > kMaxId)
    return fail(base::Error(base::Code::kInvalid, "task: no organisation"));
  if (auto ok = Storable(task); !ok) return fail(ok.error());
  auto e = Encode(task);
  if (!e) return fail(e.error());
  auto rows = conn.Exec(
      "INSERT INTO personal_tasks.tasks (organization_id, user_id, due_date, meta_info, object, object_id, task_type,"
      " assignees, assignees_meta, rights, parent_object, parent_object_id)"
      " VALUES ($1, $2, $3, $4::jsonb, $5, $6, $7, $8::bigint[], $9::jsonb, $10::jsonb, $11, $12) RETURNING id",
      db::Args(organization, user.UserID, Due(task.DueDate), e->meta, task.Object, task.ObjectID, task.TmplID,
               e->assignees, e->users, e->matrix, task.ParentObject, task.ParentObjectID));
  auto row = lib::sql::One(rows);
  if (!row) return fail(lib::sql::Error(row.error()));
  std::uint64_t id = 0;
  if (auto r = lib::sql::Column((*row)["id"], id); !r) return fail(r.error());
  // On a connection with an open transaction this is logged before the commit, so the row may
  // still be rolled back.
  logger::Print(fmt::format("New task set, id {}", id));
  return id;
}

// Runs without a version check, so it overwrites whatever another writer saved since the task was
// read.
base::Result<> Engine::Edit(const Task2& task) const {
  auto conn = h_.pool.Acquire();
  if (!conn) return std::unexpected(lib::sql::Error(conn.error()));
  return EditOn(*conn, task);
}

namespace {

// The row rewritten with the task's settings, deadline, assignees and matrix; with a version,
// only while the row is still that version. false: it is not (or gone), nothing logged.
template <class Db>
base::Result<bool> WriteRow(Db& db, const Task2& task, std::optional<std::string_view> version) {
  auto fail = [](const base::Error& e) -> base::Result<bool> {
    logger::Print(fmt::format("tasks2.Edit {}", e.Text()));
    return std::unexpected(e);
  };
  if (auto ok = Storable(task); !ok) return fail(ok.error());
  auto e = Encode(task);
  if (!e) return fail(e.error());
  // The order fixes $1 to $6 in the statement below, and the version must be added last to become
  // $7. Object, parent, type, organisation and author are not in the UPDATE, so changes to them
  // are not saved.
  auto params = db::Args(task.ID, e->meta, Due(task.DueDate), e->assignees, e->users, e->matrix);
  std::string sql =
      "UPDATE personal_tasks.tasks SET meta_info = $2::jsonb, due_date = $3, assignees = $4::bigint[],"
      " assignees_meta = $5::jsonb, rights = $6::jsonb WHERE id = $1";
  // Postgres keeps in xmin the id of the transaction that wrote the row version, so it differs
  // once another transaction has updated the row.
  if (version) {
    params.Text(*version);
    sql += " AND xmin = $7::xid";
  }
  // date_updated stays: it moves only when a task is closed, cancelled or reopened.
  auto done = db.Exec(sql, params);
  // Tested before Changed so that a lost race is an answer, not a logged error. A statement that
  // failed has no count and falls through to the error path.
  if (version && done && done->Affected() == 0) return false;
  if (auto changed = lib::sql::Changed(done); !changed) return fail(changed.error());
  return true;
}

}  // namespace

// With no version WriteRow cannot return false, so checking for an error is enough. Callers that
// must not lose a concurrent change lock the row first, as ReplaceAssigneeIn does.
base::Result<> Engine::EditOn(db::Conn& conn, const Task2& task) const {
  auto done = WriteRow(conn, task, std::nullopt);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Check and write are one statement, so no transaction or lock is needed. On false the caller
// should read the task again before retrying, since its copy is out of date.
base::Result<bool> EditIfUnchanged(db::Pool& pool, const Task2& task, std::string_view version) {
  return WriteRow(pool, task, version);
}

}  // namespace components::personal_tasks::tasks2
