#include "components/personal_tasks/tasks2/query.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/record/json_decode.h"

namespace components::personal_tasks::tasks2 {

namespace {

// The columns of every task read. The loading user's labels and the author are not columns:
// the labels are his entry of the matrix read anyway, and the author, the same few users for
// a whole list, is read once for all rows; writing them out with each of up to a thousand
// rows was most of a list's cost.
constexpr std::string_view kColumns =
    "SELECT T.id, T.user_id, array_to_json(T.assignees) AS assignees, T.assignees_meta, T.date_created,"
    " T.date_updated, T.due_date, T.object, T.object_id, T.parent_object, T.parent_object_id, T.task_type,"
    " T.current_task_state, T.meta_info, T.rights AS rm";
constexpr std::string_view kFrom = " FROM personal_tasks.tasks T";
// The transaction that wrote the row's current version: any later change writes another.
constexpr std::string_view kVersion = ", T.xmin::text AS row_version";

// The passport's short record of each author; a task of a user without a passport row (the
// system, user 0) keeps only the id.
template <class Db>
base::Result<> FillAuthors(Db& pool, std::vector<Task2>& tasks) {
  if (tasks.empty()) return {};
  std::vector<std::uint64_t> ids;
  ids.reserve(tasks.size());
  for (const auto& t : tasks) ids.push_back(t.UserID);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto rows = pool.Exec(
      "SELECT user_id, user_firstname, user_lastname, user_middlename, user_job_title, user_phone"
      " FROM passport.users WHERE user_id = ANY ($1::bigint[])",
      db::Args(lib::sql::Ids(ids)));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::map<std::uint64_t, PassportUser> found;
  for (const auto& row : *rows) {
    PassportUser u;
    if (auto r = lib::sql::Column(row["user_id"], u.UserID); !r) return r;
    u.UserFirstname = row.Text("user_firstname");
    u.UserLastname = row.Text("user_lastname");
    u.UserMiddlename = row.Text("user_middlename");
    u.UserJobTitle = row.Text("user_job_title");
    u.UserPhone = row.Text("user_phone");
    found.emplace(u.UserID, std::move(u));
  }
  for (auto& t : tasks) {
    t.Author = PassportUser{};
    if (auto it = found.find(t.UserID); it != found.end()) t.Author = it->second;
    t.Author.UserID = t.UserID;
  }
  return {};
}

// The user's own entry of a matrix that did not read as a whole, as JSON text; none when the
// matrix is no object or has no such entry.
std::optional<std::string> OwnEntry(std::string_view matrix, std::uint64_t user_id) {
  auto parsed = record::detail::Parse(matrix);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find(std::to_string(user_id));
  if (it == parsed->end()) return std::nullopt;
  return it->dump();
}

}  // namespace

std::optional<std::uint64_t> ParseId(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return n;
}

Query::Query(ReadShape shape, std::uint64_t user_id, bool visible_only) : shape_(shape), user_id_(user_id) {
  // Tested on each row the other conditions found: the matrix index would find every task the
  // user sees, far more than a document or an assignee has.
  if (shape_ == ReadShape::kUser && visible_only)
    Where(fmt::format("(T.rights -> {}::text) @> '[\"right_view\"]'::jsonb", Bind(user_id)));
}

std::string Query::Bind(std::string_view text) {
  params_.Text(text);
  return "$" + std::to_string(params_.Size());
}

std::string Query::Bind(std::uint64_t n) {
  params_.Uint(n);
  return "$" + std::to_string(params_.Size());
}

std::string Query::Bind(std::int64_t n) {
  params_.Int(n);
  return "$" + std::to_string(params_.Size());
}

void Query::Where(std::string_view condition) {
  where_ += where_.empty() ? " WHERE " : " AND ";
  where_ += condition;
}

std::string Query::Sql(std::string_view tail) const {
  return std::string(kColumns) + std::string(kFrom) + join_ + where_ + std::string(tail);
}

base::Result<> Query::ReadRights(std::optional<std::string_view> matrix, Task2& t) const {
  t.Rights.clear();
  if (shape_ == ReadShape::kPlain) t.Rights = {std::string(kRightView)};
  auto read = ScanMatrix(matrix, t.RightsMatrix);
  if (shape_ != ReadShape::kUser) return read;
  if (!read) {
    // The labels are read before the matrix: an unreadable entry of his own is their fault.
    if (matrix)
      if (auto own = OwnEntry(*matrix, user_id_))
        if (auto labels = ScanRights(*own, t.Rights); !labels) return labels;
    return read;
  }
  // A row read without the view condition may hold no entry for the user: no labels.
  if (auto it = t.RightsMatrix.find(std::to_string(user_id_)); it != t.RightsMatrix.end()) t.Rights = it->second;
  return {};
}

base::Result<Task2> Query::Read(const db::Row& row) const {
  Task2 t;
  auto first = [](std::initializer_list<base::Result<>> results) -> base::Result<> {
    for (const auto& r : results)
      if (!r) return r;
    return {};
  };
  auto read = first({
      lib::sql::Column(row["id"], t.ID),
      lib::sql::Column(row["user_id"], t.UserID),
      ScanAssign(row["assignees"], t.Assignees),
      ScanUsers(row["assignees_meta"], t.AssigneesMeta),
      lib::sql::Column(row["date_created"], t.DateCreated),
      lib::sql::Column(row["date_updated"], t.DateUpdated),
      lib::sql::Column(row["due_date"], t.DueDate),
      lib::sql::Column(row["object"], t.Object),
      lib::sql::Column(row["object_id"], t.ObjectID),
      lib::sql::Column(row["parent_object"], t.ParentObject),
      lib::sql::Column(row["parent_object_id"], t.ParentObjectID),
      lib::sql::Column(row["task_type"], t.TmplID),
      lib::sql::Column(row["current_task_state"], t.State),
      t.MetaInfo.Scan(row["meta_info"]),
      ReadRights(row["rm"], t),
  });
  if (!read) return std::unexpected(read.error());
  return t;
}

base::Result<std::vector<Task2>> Query::All(db::Pool& pool, std::string_view tail) const {
  auto rows = pool.Exec(Sql(tail), params_);
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<Task2> out;
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    auto t = Read(row);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  if (auto authors = FillAuthors(pool, out); !authors) return std::unexpected(authors.error());
  return out;
}

base::Result<std::vector<std::pair<Task2, std::string>>> Query::Versioned(db::Pool& pool, std::string_view tail) const {
  auto rows = pool.Exec(
      std::string(kColumns) + std::string(kVersion) + std::string(kFrom) + join_ + where_ + std::string(tail), params_);
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<Task2> tasks;
  std::vector<std::string> versions;
  tasks.reserve(rows->Size());
  versions.reserve(rows->Size());
  for (const auto& row : *rows) {
    auto t = Read(row);
    if (!t) return std::unexpected(t.error());
    tasks.push_back(std::move(*t));
    versions.push_back(row.Text("row_version"));
  }
  if (auto authors = FillAuthors(pool, tasks); !authors) return std::unexpected(authors.error());
  std::vector<std::pair<Task2, std::string>> out;
  out.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) out.emplace_back(std::move(tasks[i]), std::move(versions[i]));
  return out;
}

base::Result<Task2> Query::First(const db::Result<db::Rows>& rows) const {
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return Read((*rows)[0]);
}

base::Result<Task2> Query::One(db::Pool& pool) const {
  auto t = First(pool.Exec(Sql(), params_));
  if (!t) return t;
  std::vector<Task2> one{std::move(*t)};
  if (auto authors = FillAuthors(pool, one); !authors) return std::unexpected(authors.error());
  return std::move(one.front());
}

base::Result<Task2> Query::One(db::Conn& conn, std::string_view tail) const {
  auto t = First(conn.Exec(Sql(tail), params_));
  if (!t) return t;
  std::vector<Task2> one{std::move(*t)};
  if (auto authors = FillAuthors(conn, one); !authors) return std::unexpected(authors.error());
  return std::move(one.front());
}

}  // namespace components::personal_tasks::tasks2
