#include "components/personal_tasks/tasks2/query.h"

#include <fmt/format.h>

#include <charconv>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/record/json_decode.h"

namespace components::personal_tasks::tasks2 {

namespace {

// The columns of every task read; {} is the expression of "rights".
constexpr std::string_view kColumns =
    "SELECT T.id, T.user_id, array_to_json(T.assignees) AS assignees, T.assignees_meta, T.date_created,"
    " T.date_updated, T.due_date, T.object, T.object_id, T.parent_object, T.parent_object_id, T.task_type,"
    " T.current_task_state, T.meta_info, {} AS rights,"
    " json_build_object('q', T.user_id, 'o', U.user_firstname, 'p', U.user_lastname, 'a', U.user_middlename,"
    " 's', U.user_job_title, 'd', U.user_phone) AS author, T.rights AS rm"
    " FROM personal_tasks.tasks T LEFT JOIN passport.users U ON U.user_id = T.user_id";

}  // namespace

std::optional<std::uint64_t> ParseId(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return n;
}

Query::Query(ReadShape shape, std::uint64_t user_id, bool visible_only) : shape_(shape), visible_only_(visible_only) {
  if (shape_ == ReadShape::kUser) {
    user_ = Bind(user_id);
    if (visible_only) Where(Visible());
  }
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

// Tested on each row the other conditions found: the matrix index would find every task the
// user sees, far more than a document or an assignee has.
std::string Query::Visible() const { return fmt::format("(T.rights -> {}::text) @> '[\"right_view\"]'::jsonb", user_); }

std::string Query::Sql(std::string_view tail) const {
  std::string rights = shape_ == ReadShape::kPlain ? std::string("'[\"right_view\"]'::jsonb") : "'[]'::jsonb";
  // A row read without the view condition may hold no entry for the user: no labels.
  if (shape_ == ReadShape::kUser)
    rights = visible_only_ ? fmt::format("T.rights -> {}::text", user_)
                           : fmt::format("coalesce(T.rights -> {}::text, '[]')", user_);
  return fmt::format(kColumns, rights) + join_ + where_ + std::string(tail);
}

base::Result<Task2> ReadTask(const db::Row& row) {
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
      ScanRights(row["rights"], t.Rights),
      ScanMatrix(row["rm"], t.RightsMatrix),
  });
  if (!read) return std::unexpected(read.error());
  // The author is the passport's short record; a system task (user 0) has none.
  auto author = row["author"];
  if (!author) return base::Fail(base::Code::kInternal, "Incompatible type for users");
  if (auto r = record::Unmarshal(*author, t.Author); !r) return std::unexpected(r.error());
  return t;
}

base::Result<std::vector<Task2>> Query::All(db::Pool& pool, std::string_view tail) const {
  auto rows = pool.Exec(Sql(tail), params_);
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<Task2> out;
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    auto t = ReadTask(row);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

base::Result<Task2> Query::One(db::Pool& pool) const {
  auto rows = pool.Exec(Sql(), params_);
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return ReadTask((*rows)[0]);
}

}  // namespace components::personal_tasks::tasks2
