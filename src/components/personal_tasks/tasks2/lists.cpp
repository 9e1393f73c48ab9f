// The four task lists and their filters.
#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "components/personal_tasks/tasks2/query.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace components::personal_tasks::tasks2 {

namespace {

// A search text longer than any document number is refused.
constexpr std::size_t kMaxSearch = 200;
// Day counts from the work calendar stay within a century.
constexpr std::int64_t kMaxDays = 36'500;

// Tasks on these kinds belong to their parent document's list.
constexpr std::string_view kUnderParent =
    "('doc_container', 'contract_shipments', 'contract_fulfilment',"
    " 'contract_payments')";

// The filter when it is set: present and not the empty text.
const FilterValue* Filter(const Filters& filters, std::string_view name) {
  auto it = filters.find(name);
  if (it == filters.end()) return nullptr;
  if (const auto* s = std::get_if<std::string>(&it->second); s && s->empty()) return nullptr;
  return &it->second;
}

std::optional<std::uint64_t> NumberOf(const FilterValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return ParseId(*s);
  const auto n = std::get<std::uint64_t>(v);
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return n;
}

std::string TextOf(const FilterValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::to_string(std::get<std::uint64_t>(v));
}

// A LIKE pattern that finds the text anywhere, its own "%", "_" and "\" taken literally.
std::string Contains(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

struct Window {
  std::int64_t pwd = 0;
  std::int64_t nwd = 0;
};

enum class Outcome { kAdded, kNothing };

// Adds the named filters in the order given. kNothing: a value no task can match (a "type"
// that is not a number); text with U+0000 or too long a search is refused.
base::Result<Outcome> AddFilters(Query& q, const Filters& filters, std::uint64_t user_id,
                                 std::initializer_list<std::string_view> names, Window window = {}) {
  for (std::string_view name : names) {
    if (name == "st") {
      auto it = filters.find(name);
      if (it == filters.end()) continue;
      const auto* s = std::get_if<std::string>(&it->second);
      if (!s) continue;
      if (*s == "closed") q.Where("T.current_task_state = 'complete'");
      if (*s == "canceled") q.Where("T.current_task_state = 'canceled'");
      if (s->empty()) q.Where("T.current_task_state = 'new'");
      continue;
    }
    const FilterValue* v = Filter(filters, name);
    if (!v) continue;
    if (const auto* s = std::get_if<std::string>(v); s && s->find('\0') != std::string::npos)
      return base::Fail(base::Code::kInvalid, fmt::format("filter {}: text holds U+0000", name));
    if (name == "type") {
      auto n = NumberOf(*v);
      if (!n) return Outcome::kNothing;
      q.Where("T.task_type = " + q.Bind(*n));
    } else if (name == "doc") {
      q.Where("T.parent_object = " + q.Bind(TextOf(*v)));
    } else if (name == "q") {
      const std::string text = TextOf(*v);
      if (text.size() > kMaxSearch)
        return base::Fail(base::Code::kInvalid, fmt::format("filter q: more than {} bytes", kMaxSearch));
      q.Where("(T.meta_info -> 'object_meta' ->> 'Entity_number') LIKE " + q.Bind(Contains(text)));
    } else if (name == "self") {
      q.Where("T.assignees @> ARRAY[" + q.Bind(user_id) + "::bigint]");
    } else if (name == "overdue") {
      // A task changed after its deadline, whatever its state.
      q.Where("T.due_date < T.date_updated");
    } else if (name == "wfp") {
      if (TextOf(*v) == "0") continue;
      auto n = NumberOf(*v);
      if (!n) return Outcome::kNothing;
      q.Where("T.assignees @> ARRAY[" + q.Bind(*n) + "::bigint]");
    } else if (name == "w") {
      const std::string w = TextOf(*v);
      if (w == "n")
        q.Where("date_trunc('day', age(now(), T.date_created)) < make_interval(days => " + q.Bind(window.pwd) +
                "::int)");
      if (w == "u")
        q.Where("T.due_date > now() AND date_trunc('day', age(now(), T.due_date)) >= make_interval(days => " +
                q.Bind(window.nwd) + "::int)");
    }
  }
  return Outcome::kAdded;
}

std::string Limit(Query& q, std::size_t rows) { return " LIMIT " + q.Bind(static_cast<std::uint64_t>(rows)); }

// The document's own tasks and those on its stages and containers: the document a task is
// listed under, written as the index tasks_document has it, so that the list is read newest
// first from the index and stops at its cap.
void OfDocument(Query& q, std::string_view entity, std::uint64_t id) {
  const std::string kind = q.Bind(entity);
  const std::string value = q.Bind(id);
  q.Where(
      fmt::format("(CASE WHEN T.object IN {0} THEN T.parent_object ELSE T.object END) = {1}"
                  " AND (CASE WHEN T.object IN {0} THEN T.parent_object_id ELSE T.object_id END) = {2}",
                  kUnderParent, kind, value));
}

// How many characters UTF-8 text holds.
std::size_t Characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Both counts of a list searched by document number and not otherwise filtered. A text of one
// or two characters is one of the number's pieces: all tasks are its kept count, the visible
// ones an exact index condition. A longer one is matched through trigrams.
db::Result<db::Rows> CountNumbers(db::Pool& pool, const lib::auth::User& user, const std::string& text) {
  if (Characters(text) <= 2) {
    const std::string piece = fmt::format("{}:{}", user.OrganizationID, text);
    return pool.Exec(
        "SELECT coalesce((SELECT tasks FROM personal_tasks.number_piece_counts WHERE piece = $1), 0) AS all_count,"
        " (SELECT count(*) FROM personal_tasks.task_numbers N"
        "   WHERE personal_tasks.number_pieces(N.organization_id, N.number) @> ARRAY[$1::text]"
        "     AND N.viewers @> ARRAY[$2::bigint]) AS total",
        db::Args(piece, user.UserID));
  }
  return pool.Exec(
      "SELECT (SELECT count(*) FROM personal_tasks.task_numbers N"
      "         WHERE N.organization_id = $1 AND N.number LIKE $2) AS all_count,"
      " (SELECT count(*) FROM personal_tasks.task_numbers N"
      "   WHERE N.organization_id = $1 AND N.number LIKE $2 AND N.viewers @> ARRAY[$3::bigint]) AS total",
      db::Args(user.OrganizationID, Contains(text), user.UserID));
}

bool Storable(std::string_view text) { return text.find('\0') == std::string_view::npos; }
bool FitsId(std::uint64_t id) { return id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()); }

}  // namespace

base::Result<std::vector<Task2>> Engine::ListByEntity(std::string_view entity, std::uint64_t id,
                                                      const lib::auth::User& user, const Filters& filters) const {
  auto fail = [](const base::Error& e) -> base::Result<std::vector<Task2>> {
    logger::Print(fmt::format("tasks2.ListByEntity {}", e.Text()));
    return std::unexpected(e);
  };
  if (!Storable(entity)) return fail(base::Error(base::Code::kInvalid, "entity: text holds U+0000"));
  if (!FitsId(id)) return std::vector<Task2>{};
  Query q(ReadShape::kUser, user.UserID);
  OfDocument(q, entity, id);
  auto added = AddFilters(q, filters, user.UserID, {"st", "type", "self", "overdue"});
  if (!added) return fail(added.error());
  if (*added == Outcome::kNothing) return std::vector<Task2>{};
  auto tasks = q.All(h_.pool, " ORDER BY T.id DESC" + Limit(q, list_limit_));
  if (!tasks) return fail(tasks.error());
  return tasks;
}

base::Result<std::vector<Task2>> Engine::ListUsers(std::uint64_t user_id) const {
  // The open assignments, newest first, name the rows to read, a batch of the cap at a time;
  // the view label is tested on the rows read, as a condition the planner cannot judge would
  // turn the read into a sort of every assigned task. An assignee holds it, so one batch is
  // nearly always enough.
  std::vector<Task2> out;
  std::optional<std::uint64_t> before;
  for (;;) {
    Query q(ReadShape::kUser, user_id, false);
    q.Join(" JOIN personal_tasks.open_assignments A ON A.task_id = T.id");
    q.Where("A.user_id = " + q.Bind(user_id));
    q.Where("T.current_task_state = 'new'");
    if (before) q.Where("A.task_id < " + q.Bind(*before));
    auto batch = q.All(h_.pool, " ORDER BY A.task_id DESC" + Limit(q, list_limit_));
    if (!batch) {
      logger::Print(fmt::format("tasks2.ListUsers {}", batch.error().Text()));
      return std::unexpected(batch.error());
    }
    if (!batch->empty()) before = batch->back().ID;
    const std::size_t read = batch->size();
    for (auto& t : *batch)
      if (out.size() < list_limit_ && t.HasAccess(kRightView)) out.push_back(std::move(t));
    if (read < list_limit_ || out.size() >= list_limit_) break;
  }
  return out;
}

base::Result<Page> Engine::ListAllAvailable(const lib::auth::User& user, const Filters& filters,
                                            const lib::paginator::Limiter& limiter, std::int64_t pwd,
                                            std::int64_t nwd) const {
  auto fail = [](const base::Error& e) -> base::Result<Page> {
    logger::Print(fmt::format("tasks2.ListAllAvailable {}", e.Text()));
    return std::unexpected(e);
  };
  if (!limiter.IsValid()) return fail(base::Error(base::Code::kInvalid, "rows per page: from 1 to 999"));
  if (pwd < -kMaxDays || pwd > kMaxDays || nwd < -kMaxDays || nwd > kMaxDays)
    return fail(base::Error(base::Code::kInvalid, "days: out of range"));
  const Window window{.pwd = pwd, .nwd = nwd};

  // Whether the list is searched by document number and not otherwise filtered.
  Query rest(ReadShape::kAny, 0);
  rest.Where("T.organization_id = " + rest.Bind(user.OrganizationID));
  const std::string scope = rest.Conditions();
  if (auto again = AddFilters(rest, filters, user.UserID, {"st", "type", "doc", "self", "overdue", "wfp", "w"}, window);
      !again)
    return fail(again.error());
  const FilterValue* search = Filter(filters, "q");
  const bool search_alone = search && rest.Conditions() == scope;

  Query list(ReadShape::kUser, user.UserID);
  list.Where("T.organization_id = " + list.Bind(user.OrganizationID));
  auto added =
      AddFilters(list, filters, user.UserID, {"st", "type", "doc", "q", "self", "overdue", "wfp", "w"}, window);
  if (!added) return fail(added.error());
  if (*added == Outcome::kNothing) return Page{};
  const std::uint64_t offset = limiter.Current > 1 ? limiter.Offset() : 0;
  std::string tail = " ORDER BY T.date_updated DESC, T.id DESC" + Limit(list, limiter.RowsLimit);
  if (search_alone && Characters(TextOf(*search)) <= 2) {
    // A short text matches too many rows for the trigrams: the page is chosen among the
    // narrow number rows and only its own tasks are read.
    list.Where(
        fmt::format("T.id IN (SELECT N.task_id FROM personal_tasks.task_numbers N"
                    " WHERE personal_tasks.number_pieces(N.organization_id, N.number) @> ARRAY[{}::text]"
                    " AND N.viewers @> ARRAY[{}::bigint] ORDER BY N.date_updated DESC, N.task_id DESC{} OFFSET {})",
                    list.Bind(fmt::format("{}:{}", user.OrganizationID, TextOf(*search))), list.Bind(user.UserID),
                    Limit(list, limiter.RowsLimit), list.Bind(offset)));
  } else {
    tail += " OFFSET " + list.Bind(offset);
  }
  auto tasks = list.All(h_.pool, tail);
  if (!tasks) return fail(tasks.error());

  // Both counts over the user's organisation: all tasks of the list, and those he may view.
  // Without a filter they come from the counts the table's triggers keep.
  Query count(ReadShape::kAny, 0);
  count.Where("T.organization_id = " + count.Bind(user.OrganizationID));
  if (auto again =
          AddFilters(count, filters, user.UserID, {"st", "type", "doc", "q", "self", "overdue", "wfp", "w"}, window);
      !again)
    return fail(again.error());
  // A search alone is counted on the narrow number rows.
  db::Result<db::Rows> rows;
  if (search_alone) {
    rows = CountNumbers(h_.pool, user, TextOf(*search));
  } else if (count.Conditions() == scope) {
    rows = h_.pool.Exec(
        "SELECT coalesce((SELECT tasks FROM personal_tasks.organization_tasks WHERE organization_id = $1), 0)"
        " AS all_count, (SELECT count(*) FROM personal_tasks.task_viewers WHERE user_id = $2 AND organization_id = $1)"
        " AS total",
        db::Args(user.OrganizationID, user.UserID));
  } else {
    const std::string visible =
        fmt::format("T.rights @> jsonb_build_object({}::text, '[\"right_view\"]'::jsonb)", count.Bind(user.UserID));
    rows = h_.pool.Exec(fmt::format("SELECT (SELECT count(*) FROM personal_tasks.tasks T{0}) AS all_count,"
                                    " (SELECT count(*) FROM personal_tasks.tasks T{0} AND {1}) AS total",
                                    count.Conditions(), visible),
                        count.Params());
  }
  auto row = lib::sql::One(rows);
  if (!row) return fail(lib::sql::Error(row.error()));
  Page page;
  if (auto r = lib::sql::Column((*row)["all_count"], page.All); !r) return fail(r.error());
  if (auto r = lib::sql::Column((*row)["total"], page.Total); !r) return fail(r.error());
  page.Tasks = std::move(*tasks);
  return page;
}

base::Result<std::vector<Task2>> Engine::GetListByParentObject(std::string_view kind, std::uint64_t id) const {
  if (!Storable(kind)) return base::Fail(base::Code::kInvalid, "kind: text holds U+0000");
  if (!FitsId(id)) return std::vector<Task2>{};
  Query q(ReadShape::kPlain, 0);
  q.Where("T.parent_object = " + q.Bind(kind));
  q.Where("T.parent_object_id = " + q.Bind(id));
  q.Where("T.current_task_state = 'new'");
  auto tasks = q.All(h_.pool, " ORDER BY T.id DESC" + Limit(q, list_limit_));
  if (!tasks) logger::Print(fmt::format("tasks2.GetListByParentObject {}", tasks.error().Text()));
  return tasks;
}

}  // namespace components::personal_tasks::tasks2
