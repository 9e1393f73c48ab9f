/*
 * Answers the dashboard's three counters, one SQL statement for each, and turns the general
 * settings into the templates they count. ReadSettings stands apart from the class: its result
 * comes back in through the handles. A query method takes one moment from the clock, asks the
 * calendar or the subdivision client first where it needs one, and binds the results as positional
 * parameters. The rows are then read into the header's structs, so the column aliases in the SQL
 * and the Db names there must stay equal. Nothing is kept between calls, and the first error ends
 * a call.
 */
#include "components/widgets/widgets.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/hdates/hdates.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"

namespace components::widgets {

namespace {

using std::chrono::system_clock;

// Cuts the space character only: a tab stays in the item and gets it refused as no template id.
// The result points into the caller's text and owns nothing.
std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// A template id: a whole number from 1 that fits a bigint.
std::optional<std::uint64_t> TemplateId(std::string_view v) {
  std::uint64_t n = 0;
  // Takes no sign and no leading space, and an empty text is an error. With "12a" the parse stops
  // at the a, so end falls short of the text and the value is refused.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n == 0 || n > std::uint64_t{INT64_MAX}) return std::nullopt;
  return n;
}

base::Result<std::uint64_t> Id(const std::map<std::string, std::string>& general, const std::string& key,
                               std::uint64_t fallback) {
  auto it = general.find(key);
  // The value is not trimmed here, so " 2" is refused rather than read as 2.
  if (it == general.end() || it->second.empty()) return fallback;
  auto n = TemplateId(it->second);
  if (!n)
    return base::Fail(base::Code::kInvalid, fmt::format("general.{}: \"{}\" is not a template id", key, it->second));
  return *n;
}

constexpr std::string_view kTaskTypesKey = "widget-task-type";
constexpr std::string_view kApprovalWord = "approval";

// general.widget-task-type into the settings; unset or empty keeps the default.
base::Result<> TaskTypes(const std::map<std::string, std::string>& general, Settings& s) {
  // The map compares by std::string alone, so the key has to be made into one for the lookup.
  auto it = general.find(std::string(kTaskTypesKey));
  if (it == general.end() || it->second.empty()) return {};
  const std::string_view value = it->second;
  auto refuse = [&](std::string_view why) {
    return base::Fail(base::Code::kInvalid, fmt::format("general.{}: \"{}\": {}", kTaskTypesKey, value, why));
  };
  // Collected apart and stored only after the last item, so a refused list leaves the settings as
  // they were. A valid list replaces the default instead of adding to it: "approval" alone leaves
  // no ids, and template 4 is no longer counted.
  std::vector<std::uint64_t> ids;
  bool approval = false;
  for (std::size_t from = 0;;) {
    const std::size_t comma = value.find(',', from);
    // For "4, approval" the comma is at 1 and the first item is "4"; the next search starts at 2
    // and, with no comma left, takes the rest, trimmed to "approval". A trailing comma, as in
    // "4,", leaves an empty last item, which is refused.
    const std::string_view item = Trimmed(value.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (item == kApprovalWord) {
      approval = true;
    } else if (auto id = TemplateId(item)) {
      // Checked before the id is added, so the list may hold exactly the limit. A repeated id
      // counts each time, the approval word does not.
      if (ids.size() == kMaxTaskTypes) return refuse(fmt::format("more than {} template ids", kMaxTaskTypes));
      ids.push_back(*id);
    } else {
      return refuse(fmt::format("\"{}\" is neither a template id nor \"{}\"", item, kApprovalWord));
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  s.task_types = std::move(ids);
  s.approval_tasks = approval;
  return {};
}

// A moment with the system zone's offset, as the calendar reads it.
lib::sql::Date Local(system_clock::time_point at) {
  return lib::hdates::SystemZone().In(std::chrono::floor<std::chrono::microseconds>(at));
}

// 1 January of the moment's year in the system zone and of the next, as instants.
std::pair<lib::sql::Date, lib::sql::Date> LocalYear(system_clock::time_point at) {
  using namespace std::chrono;
  // The year is read from local time, not UTC: with an offset of +3, 31 December 22:30 UTC is
  // already 01:30 on 1 January and belongs to the new year. Each start is converted by itself, so
  // it gets the offset in force on its own date.
  const lib::hdates::Zone zone = lib::hdates::SystemZone();
  const year y = year_month_day{floor<days>(zone.ToWall(floor<microseconds>(at)))}.year();
  auto start = [&zone](year of) { return zone.In(zone.FromWall(lib::hdates::Wall(local_days(of / January / 1)))); };
  return {start(y), start(y + years(1))};
}

// Text for an interval parameter; a negative number is valid too, as in "-3 days".
std::string Days(std::int64_t n) { return fmt::format("{} days", n); }

// $3 is the whole days since the previous work day and $4 those since the next, zero or negative.
// Ages are cut to whole days before they are compared: with $3 at 3 days, a task created 2 days 5
// hours ago is new. With $4 at -1 days, a task due in 1 day 5 hours has the age -1 day and is
// upcoming, one due in 2 days is not. A task without a due date counts in t only. An empty $5
// matches no task, which leaves the approval part alone to choose.
constexpr std::string_view kTasks = R"SQL(
SELECT count(*) AS t,
       count(*) FILTER (WHERE date_trunc('day', age($2::timestamptz, date_created)) < $3::interval) AS n,
       count(*) FILTER (WHERE due_date > $2::timestamptz
                          AND date_trunc('day', age($2::timestamptz, due_date)) >= $4::interval) AS u,
       count(*) FILTER (WHERE due_date < $2::timestamptz) AS o
  FROM counters.open_tasks
 WHERE user_id = $1
   AND (task_type = ANY($5::bigint[])
        OR ($6 AND task_type IN (SELECT id FROM configurator.task_templates
                                  WHERE organization_id = $7 AND meta_info ->> 'setter' = 'ByApproval'))))SQL";

// Counted per user on ids first, from the kept due dates of the open assignments and from
// indexes that hold the procedures each part counts; names are joined to the counted users
// only. Users with nothing to count have no row. The ids are joined as a set, not matched with
// "= ANY" of the array: the planner weighs every element of an array it is given, and for a
// thousand ids that took longer than running the query.
constexpr std::string_view kWorkload = R"SQL(
WITH users AS (
  SELECT DISTINCT unnest($1::bigint[]) AS user_id
), tasks AS (
  SELECT A.user_id, count(*) AS t, count(*) FILTER (WHERE A.due_date < $2::timestamptz) AS o
    FROM users U JOIN personal_tasks.open_assignments A USING (user_id)
   GROUP BY A.user_id
), active AS (
  SELECT P.user_id, count(*) AS a
    FROM users U JOIN procedure_1.procedures P USING (user_id)
   WHERE NOT P.deleted AND (P.meta_info ->> 'state') IN ('state_initial', 'state_published')
   GROUP BY P.user_id
), finished AS (
  SELECT P.user_id, count(*) AS f
    FROM users U JOIN procedure_1.procedures P USING (user_id)
   WHERE NOT P.deleted
     AND P.created_at >= $3::timestamptz AND P.created_at < $4::timestamptz
     AND EXISTS (SELECT FROM procedure_1.lots L
                  WHERE L.procedure_id = P.id AND NOT L.deleted
                    AND (L.meta_info ->> 'state') IN ('state_lot_finished_fail',
                                                      'state_lot_finished_fail_planing_contract',
                                                      'state_lot_finished_fail_no_planing_contract',
                                                      'state_lot_finished_success'))
   GROUP BY P.user_id
)
SELECT user_id, coalesce(counters.user_name(U.user_lastname, U.user_firstname, U.user_middlename), '') AS user_name,
       coalesce(T.t, 0) AS t, coalesce(T.o, 0) AS o, coalesce(A.a, 0) AS active_procs, coalesce(F.f, 0) AS finished_procs
  FROM tasks T FULL JOIN active A USING (user_id) FULL JOIN finished F USING (user_id)
  LEFT JOIN passport.users U USING (user_id)
 ORDER BY user_name, user_id)SQL";

// The documents' own rows, each date compared as its index holds it: the stored form value
// read as a local time, which compares with a moment in the session's zone as the counters'
// views compare it. No form value outside the window is read.
constexpr std::string_view kDocuments = R"SQL(
SELECT (SELECT count(*) FROM gpz.gpz_items G
         WHERE G.user_id = $1 AND NOT G.deleted AND coalesce(G.meta_info ->> 'state', '') <> 'state_irrelevant'
           AND registry.to_timestamp(G.meta_info #>> '{form_values,purchase_plan_start,v}')
                 < $2::timestamptz + interval '30 days'
           AND NOT EXISTS (SELECT FROM procedure_1.procedures P
                            WHERE P.gpz_item_id = G.id AND P.gpz_item_id <> 0 AND NOT P.deleted)) AS t,
       (SELECT count(*) FROM contracts.contracts C
         WHERE C.user_id = $1 AND C.template_id = $3 AND NOT C.is_deleted
           AND coalesce(C.meta_info ->> 'state', '') <> ALL($4::text[])
           AND registry.to_timestamp(C.meta_info #>> '{form_values,contract_end_date,v}')
                 < $2::timestamptz + interval '30 days') AS n,
       (SELECT count(*) FROM contracts.contracts C
          JOIN contracts.payments S ON S.contracts_id = C.contracts_id AND NOT S.is_deleted
         WHERE C.user_id = $1 AND NOT C.is_deleted AND coalesce(C.meta_info ->> 'state', '') <> ALL($4::text[])
           AND registry.to_timestamp(S.meta_info #>> '{form_values,payment_date,v}')
                 < $2::timestamptz + interval '15 days'
           AND NOT EXISTS (SELECT FROM contracts.cl_docs_counts N
                            WHERE N.object = 'payments' AND N.object_id = S.id AND N.counter_value <> 0)) AS u)SQL";

// An array literal, bound as $4 and cast to text[] in the statement. A contract with no state
// compares as the empty string, so it is not left out.
constexpr std::string_view kLeftOutContracts =
    "{state_contract_not_actual,state_contract_canceled,state_contract_finished}";

}  // namespace

base::Result<Settings> ReadSettings(const std::map<std::string, std::string>& general) {
  Settings s;
  // Both keys start from the defaults in Settings. The first bad value ends the reading with its
  // error, so no half-read settings are handed out.
  if (auto types = TaskTypes(general, s); !types) return std::unexpected(types.error());
  auto contract = Id(general, "widget-contract-template", s.contract_template);
  if (!contract) return std::unexpected(contract.error());
  s.contract_template = *contract;
  return s;
}

std::int64_t WholeDays(lib::sql::Micros from, lib::sql::Micros to) {
  // Hours first, as whole hours, then days: both steps cut toward zero.
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(to - from).count();
  // 47 hours 59 minutes become 47 hours, then 1 day; -30 hours become -1. A span under 24 hours in
  // either direction gives 0.
  return hours / 24;
}

Widgets::Widgets(Handles h) : h_(std::move(h)) {
  // Now and the workload call the clock without a check, and calling an empty std::function
  // throws. The other functions may stay unset and are tested where they are used.
  if (!h_.now) h_.now = [] { return system_clock::now(); };
}

lib::sql::Date Widgets::Now() const { return Local(h_.now()); }

db::Pool Widgets::Db() const { return h_.pool; }

base::Result<WorkdaySpans> Widgets::SpansAt(const lib::sql::Date& now) const {
  // Both functions are tested before either is called, so a half-configured calendar costs no
  // request.
  if (!h_.prev_workday || !h_.next_workday) return base::Fail(base::Code::kUnavailable, "calendar: no client");
  auto prev = h_.prev_workday(now);
  if (!prev) return std::unexpected(prev.error());
  auto next = h_.next_workday(now);
  if (!next) return std::unexpected(next.error());
  // On a Monday at 10:00, with Friday and Tuesday as the work days around it, Friday midnight lies
  // 82 hours back, which gives 3, and Tuesday midnight 14 hours ahead, which gives 0.
  return WorkdaySpans{.since_prev = WholeDays(prev->At(), now.At()), .since_next = WholeDays(next->At(), now.At())};
}

base::Result<WorkdaySpans> Widgets::Spans() const { return SpansAt(Now()); }

base::Result<UsersTasks> Widgets::UsersTasksGet(const lib::auth::User& user) const {
  // The same moment goes to the calendar and into the query, so the day spans and the due dates
  // are measured from one point.
  const lib::sql::Date now = Now();
  auto spans = SpansAt(now);
  if (!spans) return std::unexpected(spans.error());
  auto rows = Db().Exec(
      kTasks, db::Args(user.UserID, now.Value(), Days(spans->since_prev), Days(spans->since_next),
                       lib::sql::Ids(h_.settings.task_types), h_.settings.approval_tasks, user.OrganizationID));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  // The query has aggregates and no GROUP BY, so it gives exactly one row, with zeros for a user
  // without tasks.
  return lib::sql::One<UsersTasks>(rows);
}

base::Result<std::vector<UsersWorkload>> Widgets::UsersWorkloadGet(const lib::auth::User& user) const {
  // Nobody is below a user without a subdivision; his dashboard still opens.
  if (user.SubdivisionID == 0) return std::vector<UsersWorkload>{};
  if (!h_.users_down) return base::Fail(base::Code::kUnavailable, "subdivisions: no client");
  // Asks for the first page only, so users beyond kWorkloadUsers are not counted.
  auto users = h_.users_down(user.OrganizationID, user.SubdivisionID, kWorkloadUsers, 1);
  if (!users) return std::unexpected(users.error());
  if (users->empty()) return std::vector<UsersWorkload>{};
  const auto now = h_.now();
  // The clock is read once for both the year and the overdue limit, so a call made at the turn of
  // the year cannot mix two years. The end is the start of the next year, and the query excludes
  // it.
  const auto [year_start, year_end] = LocalYear(now);
  auto rows =
      Db().Exec(kWorkload, db::Args(lib::sql::Ids(*users), Local(now).Value(), year_start.Value(), year_end.Value()));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  return lib::sql::All<UsersWorkload>(*rows);
}

base::Result<Documents> Widgets::DocumentsGet(const lib::auth::User& user) const {
  // Needs no calendar, since its windows are fixed in the SQL. The contract template narrows only
  // the count of ending contracts; payments count for contracts of any template. The three counts
  // are subqueries of a SELECT without FROM, so one row comes back even when nothing matches.
  auto rows = Db().Exec(kDocuments, db::Args(user.UserID, Now().Value(), h_.settings.contract_template,
                                             std::string_view(kLeftOutContracts)));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  return lib::sql::One<Documents>(rows);
}

}  // namespace components::widgets
