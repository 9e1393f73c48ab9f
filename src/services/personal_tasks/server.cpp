/*
 * Answers the personal-tasks requests: a user's own and followed tasks, alerts, subscriptions and
 * per-document alert settings. Methods() ties the handlers to the rpc layer, and the handlers work
 * from h_, which holds the connection pool, the id scrambler, the two catalogues and the task
 * engine and lot client, either of which may be absent. A typical read runs one statement, turns
 * its rows into records through the helpers at the top, then adds what the table does not hold:
 * scrambled ids, links, formatted dates and overdue marks. Failures travel back as values in
 * base::Result, so a handler must test each step before using its outcome.
 */
#include "services/personal_tasks/server.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/hdates/hdates.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "lib/sql/sqltypes.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"
#include "services/procedure/client.h"

namespace services::personal_tasks {

namespace {

namespace tasks2 = components::personal_tasks::tasks2;
using response::Alert;
using response::AlertsResult;

// Returns a bare std::unexpected, which converts to a base::Result of whatever answer type the
// calling handler has, so one helper serves them all.
std::unexpected<base::Error> DbError(const base::Error& e) { return std::unexpected(lib::sql::Error(e)); }

// A count's one row as the answer; a failed read is logged.
base::Result<response::TasksCountResult> CountOf(const db::Result<db::Rows>& rows) {
  auto row = lib::sql::One(rows);
  if (!row) {
    logger::Stdout(row.error().Text());
    return DbError(row.error());
  }
  response::TasksCountResult out;
  // A value that does not fit the answer's integer is returned as its own error; it does not pass
  // through DbError and is not printed, unlike a failed read above.
  if (auto r = lib::sql::Column((*row)[0], out.Result); !r) return std::unexpected(r.error());
  return out;
}

// The type name tells the caller which record was refused, as in "Invalid params:
// personal_tasks.AlertsSettingsParams".
std::unexpected<base::Error> InvalidParams(std::string_view type) {
  return base::Fail(base::Code::kInvalid, fmt::format("Invalid params: {}", type));
}

// A zero date means there is no deadline, so it never counts as passed; without that test it would
// be compared with now like a real moment. The comparison is strict: a deadline falling on the
// current microsecond has not passed yet.
bool Passed(const lib::sql::Date& due) {
  return !due.IsZero() &&
         due.At() < std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// A deadline as the asking user reads it.
std::string Formatted(const lib::sql::Date& d, std::int64_t timezone_id) {
  return lib::hdates::Format(d, lib::hdates::UserZone(timezone_id));
}

// The subject of a task's document: its "tender_object", else its "contract_object", when text.
std::string Subject(const std::optional<lib::procedure::ApprovalEntity>& meta) {
  // The order of the keys is the order of preference, and a value that is not text is passed over.
  // With "tender_object" 5 and "contract_object" "Roof" the answer is "Roof". An empty text still
  // counts as text and is returned as it is; the fallback is for a missing meta or no text under
  // either key.
  if (!meta) return std::string(kNoSubject);
  for (std::string_view key : {"tender_object", "contract_object"})
    if (const auto& v = meta->Meta_info.ValueOf(key); v.is_string()) return v.get<std::string>();
  return std::string(kNoSubject);
}

// Goes through the record's JSON text, so the tree has the same keys as the record would have on
// the wire. A value that cannot be written becomes JSON null, so one bad value does not fail the
// whole answer.
nlohmann::json TreeOrNull(const auto& value) {
  auto text = record::Marshal(value);
  if (!text) return nullptr;
  return record::TreeOf(*text);
}

// The alerts of a result's rows, read whole.
base::Result<std::vector<Alert>> Alerts(const db::Result<db::Rows>& rows) { return lib::sql::All<Alert>(rows); }

// What a failed alert statement answers: the error printed, an empty list beside it.
base::Result<AlertsResult> AlertsFailed(const base::Error& e) {
  logger::Stdout(e.Text());
  return std::unexpected(lib::sql::Error(e));
}

// A JSON text column of one row decoded into out; no row is "NOT_FOUND".
template <class T>
base::Result<T> JsonColumn(const db::Result<db::Rows>& rows) {
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  T out{};
  auto text = (*row)[0];
  // A NULL column is a success with an empty T, whereas a missing row was already returned as an
  // error above. Callers can therefore tell a user without a row from one whose list was never
  // filled.
  if (!text) return out;
  if (auto read = record::Unmarshal(*text, out); !read) return std::unexpected(read.error());
  return out;
}

// Shared by both alert reads; the names are those of the Db() columns in Alert::Fields, so a
// column added there needs adding here too. The cast to text concerns the output only: the state
// comparisons in the WHERE clauses still use the column's own type and order.
constexpr std::string_view kAlertColumns =
    "id, user_id, object, object_id, event, meta_info, state::text AS state, date_created, mood";

}  // namespace

base::Result<response::TasksResult> Server::GetUserTasks(const request::RequestParams& p) const {
  // The engine is optional in h_, and without it there is no other source for this list, so the
  // request fails rather than answering an empty desk.
  if (!h_.tasks) return base::Fail(base::Code::kUnavailable, "the task engine is not available");
  auto list = h_.tasks->ListUsers(p.UserId);
  if (!list) return std::unexpected(list.error());
  response::TasksResult out;
  out.Result.reserve(list->size());
  for (const tasks2::Task2& t : *list) {
    // The document's number comes from the task's own meta, or is empty without one. For a
    // "procedure_lot" it is replaced below by what the lot client answers, at the cost of one call
    // per such task.
    const auto& meta = t.MetaInfo.ObjectMetaInfo;
    std::string number = meta ? meta->Entity_number : std::string();
    if (t.ParentObject == "procedure_lot") {
      // An absent client is turned into the same kind of result as a failed call, so both end in
      // one fallback: the number becomes kNoLot followed by the error's text, and the task stays
      // in the list.
      auto lot = h_.lots ? h_.lots->GetObject(t.ParentObjectID, p.UserId)
                         : base::Result<lib::procedure::ApprovalEntity>(
                               base::Fail(base::Code::kUnavailable, "the lot client is not available"));
      number = lot ? lot->Entity_number : std::string(kNoLot) + lot.error().Text();
    }
    response::UserTasks u;
    u.Id = t.ID;
    u.CryptId = h_.ids.EncryptURLUint(t.ID);
    u.Object = t.ParentObject;
    u.Object_id = t.ParentObjectID;
    u.Due_date.Time = t.DueDate;
    u.Current_task_state = t.State;
    u.Type_name = t.MetaInfo.Title;
    u.CryptObjectId = h_.ids.EncryptURL(std::to_string(t.ParentObjectID));
    u.CryptLink = t.MetaInfo.ObjectLink;
    // This text goes out under the JSON key "Due_date", while the field named Due_date goes out as
    // "dd". Only this one is written in the asking user's zone here.
    u.FormatedDate = Formatted(t.DueDate, p.TimezoneID);
    u.Overdue = Passed(t.DueDate);
    // These keys are part of the answer, mixed letter case included. The number is moved out, so
    // it must not be read after this statement; each task makes its own.
    u.MetaParsed = {{"object", t.Object},
                    {"objectId", t.ObjectID},
                    {"parentObject", t.ParentObject},
                    {"parentObjectId", t.ParentObjectID},
                    {"title", t.MetaInfo.DefaultTitle},
                    {"description", t.MetaInfo.DefaultDescription},
                    {"tenderObject", Subject(meta)},
                    {"ObjectNumber", std::move(number)},
                    {"approval_link", t.MetaInfo.ApprovalLink},
                    {"approval_step", TreeOrNull(t.MetaInfo.ApprovalStep)}};
    out.Result.push_back(std::move(u));
  }
  return out;
}

// Does not touch h_.tasks, so the count is answered even when the engine behind GetUserTasks is
// absent.
base::Result<response::TasksCountResult> Server::CountUserTasks(const request::RequestParams& p) const {
  // The open assignments name exactly the open tasks the user is an assignee of, and whether
  // his entry of the rights matrix lets him view each.
  auto rows = h_.pool.Exec("SELECT count(*) FROM personal_tasks.open_assignments WHERE user_id = $1 AND viewable",
                           db::Args(p.UserId));
  return CountOf(rows);
}

base::Result<response::FollowerTasksResult> Server::GetFollowersTasks(const request::FollowersTasksParams& p) const {
  // The same state value is bound in the count and in the page, so Total and Tasks speak of the
  // same kind of task.
  const std::string_view state = p.Active ? tasks2::kStateNew : tasks2::kStateComplete;
  // A user id given twice does no harm: "= ANY" matches a kept count once, and the page query
  // takes the distinct ids before it looks up tasks.
  const std::string users = lib::sql::Ids(p.UserIds);
  response::FollowerTasksResult out;
  // The kept counts per setter and state, not the task rows.
  auto count =
      lib::sql::One(h_.pool.Exec("SELECT coalesce(sum(tasks), 0)::bigint FROM personal_tasks.setter_tasks"
                                 " WHERE state = $1 AND user_id = ANY ($2::bigint[])",
                                 db::Args(state, users)));
  if (!count) return DbError(count.error());
  if (auto r = lib::sql::Column((*count)[0], out.Total); !r) return std::unexpected(r.error());
  // Pages are numbered from 1, and 0 is read as the first page too, which also keeps the unsigned
  // subtraction from wrapping. Page 3 with 20 rows gives offset 40: the query takes up to 60
  // newest tasks of each setter, because one setter alone may fill every place up to the page's
  // end, then merges them, skips 40 and keeps 20.
  const std::uint64_t offset = p.Limiter.Current > 1 ? (p.Limiter.Current - 1) * p.Limiter.RowsLimit : 0;
  // The page is chosen from the index first: each setter's newest tasks down to the page's
  // end, merged; only its rows are read and joined. Task types are joined on the left, so that
  // the page lists what the count counts.
  auto rows = h_.pool.Exec(
      "WITH page AS ("
      " SELECT P.id, P.date_created FROM (SELECT DISTINCT unnest($2::bigint[]) AS user_id) F,"
      " LATERAL (SELECT T.id, T.date_created FROM personal_tasks.tasks T"
      " WHERE T.user_id = F.user_id AND T.current_task_state = $1"
      " ORDER BY T.date_created DESC, T.id DESC LIMIT $3::bigint + $4::bigint) P"
      " ORDER BY P.date_created DESC, P.id DESC LIMIT $3 OFFSET $4)"
      " SELECT tasks.id, tasks.user_id, u.subdivision_id,"
      " concat_ws(' ', u.user_firstname, u.user_middlename, u.user_lastname) AS user_name, s.subdivision_name,"
      " tasks.object::text AS object,"
      " tasks.object_id::bigint AS object_id, tasks.due_date,"
      " (CASE tasks.object WHEN 'gpz' THEN personal_tasks.prepare_gpz_meta(tasks.meta_info)"
      " WHEN 'procedure' THEN personal_tasks.prepare_procedure_meta(tasks.meta_info)"
      " ELSE '{}'::jsonb END)::text AS meta_info,"
      " tasks.current_task_state::text AS current_task_state, task_types.type_name, tasks.date_updated"
      " FROM page JOIN personal_tasks.tasks ON tasks.id = page.id"
      " LEFT JOIN personal_tasks.task_types ON task_types.id = tasks.task_type"
      " LEFT JOIN passport.users u ON u.user_id = tasks.user_id"
      " LEFT JOIN subdivisions.subdivisions s ON s.subdivision_id = u.subdivision_id"
      " ORDER BY page.date_created DESC, page.id DESC",
      db::Args(state, users, p.Limiter.RowsLimit, offset));
  // The outer query sorts again by the page's date and id because a join promises no order; the
  // loop below keeps the order the rows come in.
  auto page = lib::sql::All<response::FollowersTasks>(rows);
  if (!page) return std::unexpected(page.error());
  for (auto& t : *page) {
    // The column holds the type's alias, and the catalogue gives the name to show. A type the
    // catalogue does not know keeps the text from the column.
    for (const auto& type : h_.task_types)
      if (type.Alias == t.Type_name) t.Type_name = type.Name;
    t.CryptObjectId = h_.ids.EncryptURL(std::to_string(t.Object_id));
    // Parsing with exceptions off gives a discarded value for bad text, which is not an object, so
    // such a task simply keeps an empty MetaParsed.
    auto meta = nlohmann::json::parse(t.Meta_info, nullptr, false);
    if (meta.is_object()) {
      for (auto& [k, v] : meta.items()) t.MetaParsed[k] = v;
      // The id may be stored as text or as a number, and both must scramble alike: the number 42
      // is dumped as 42, while text is taken directly, since dumping it would add quotes to the
      // scrambler's input.
      if (auto gpz = t.MetaParsed.find("gpz_id"); gpz != t.MetaParsed.end())
        gpz->second = h_.ids.EncryptURL(gpz->second.is_string() ? gpz->second.get<std::string>() : gpz->second.dump());
    }
    t.FormatedDate = Formatted(t.Due_date.Time, p.TimezoneID);
    // An open task is measured against now, a completed one against its last update: due on 10
    // March and updated on 12 March, it stays overdue for good unless those dates change. A task
    // without a deadline is overdue in neither case.
    t.Overdue =
        p.Active ? Passed(t.Due_date.Time) : !t.Due_date.Time.IsZero() && t.DateUpdated.At() > t.Due_date.Time.At();
  }
  out.Tasks = std::move(*page);
  return out;
}

base::Result<std::optional<std::vector<response::TaskType>>> Server::ListTaskTypes(const request::EmptyParams&) const {
  // An empty catalogue is answered as no value at all, which differs from an empty list for the
  // reader of the answer.
  if (h_.task_types.empty()) return std::optional<std::vector<response::TaskType>>();
  return std::optional<std::vector<response::TaskType>>(h_.task_types);
}

base::Result<std::vector<response::BusinessEvent>> Server::ListBusinessEvents(const request::EmptyParams&) const {
  return response::SortBusinessEvents(h_.business_events);
}

base::Result<std::vector<std::string>> Server::UserListBusinessEvents(const request::RequestParams& p) const {
  // array_to_json turns the SQL array into text that JsonColumn can decode. It gives NULL for a
  // NULL array, which becomes an empty list, while a user without a subscriptions row gets an
  // error.
  return JsonColumn<std::vector<std::string>>(
      h_.pool.Exec("SELECT array_to_json(system_events)::text FROM personal_settings.subscriptions WHERE user_id = $1",
                   db::Args(p.UserId)));
}

base::Result<std::vector<std::string>> Server::UserListSmtpBusinessEvents(const request::RequestParams& p) const {
  return JsonColumn<std::vector<std::string>>(
      h_.pool.Exec("SELECT array_to_json(smtp_events)::text FROM personal_settings.subscriptions WHERE user_id = $1",
                   db::Args(p.UserId)));
}

base::Result<std::map<std::string, std::vector<std::string>>> Server::UserListSmtpTasks(
    const request::RequestParams& p) const {
  // This column already holds a JSON object, notice kind to template ids, so a cast to text is
  // enough and no array conversion is needed.
  return JsonColumn<std::map<std::string, std::vector<std::string>>>(h_.pool.Exec(
      "SELECT smtp_tasks::text FROM personal_settings.subscriptions WHERE user_id = $1", db::Args(p.UserId)));
}

base::Result<std::string> Server::SaveSubscription(const request::SubscriptionParams& p) const {
  // The order of the arguments matters: system events come second and SMTP events third, the
  // reverse of their order in SubscriptionParams. Both are text arrays, so the database would
  // accept them swapped without complaint.
  auto done = h_.pool.Exec("SELECT personal_settings.modify_subscriptions($1, $2::text[], $3::text[], $4::jsonb)",
                           db::Args(p.UserID, lib::sql::ArrayLiteral(p.SysEvents), lib::sql::ArrayLiteral(p.SMTPEvents),
                                    p.SubscriptionStr()));
  if (!done) return DbError(done.error());
  return std::string();
}

base::Result<AlertsResult> Server::CurrentAlerts(const request::RequestParams& p) const {
  auto alerts = Alerts(h_.pool.Exec(fmt::format("SELECT {} FROM personal_tasks.alerts WHERE user_id = $1"
                                                " AND state < 'viewed' ORDER BY date_created DESC, id DESC",
                                                kAlertColumns),
                                    db::Args(p.UserId)));
  if (!alerts) return AlertsFailed(alerts.error());
  // One moment is taken for the whole list, so that the intervals of all its alerts are measured
  // from the same point.
  const auto now = std::chrono::system_clock::now();
  for (Alert& a : *alerts) {
    a.HumanDate = lib::hdates::HumanReadableInterval(a.Date_created.At(), now, lib::hdates::UserZone(p.TimezoneID));
    (void)a.CreateLink(h_.ids);  // a meta that does not decode leaves the link empty
    a.MetaParsed = nlohmann::json::parse(a.Meta_info, nullptr, false);
    // A discarded value is no JSON, and nlohmann would print it as "<discarded>", so it is
    // replaced by null.
    if (a.MetaParsed.is_discarded()) a.MetaParsed = nullptr;
  }
  return AlertsResult{.Result = std::move(*alerts)};
}

// Copies the catalogue entries whose Group equals the kind exactly, still keyed by event name. A
// kind no entry has gives an empty map, not an error.
std::map<std::string, response::BusinessEvent> Server::BusinessEventGroup(std::string_view kind) const {
  std::map<std::string, response::BusinessEvent> out;
  for (const auto& [name, e] : h_.business_events)
    if (e.Group == kind) out.emplace(name, e);
  return out;
}

base::Result<AlertsResult> Server::CurrentObjectAlerts(const request::RequestParams& p) const {
  std::vector<std::string> events;
  // The document's kind doubles as the event group. When the group is empty the array in the query
  // is empty too, "= ANY" matches nothing, and the answer is an empty list.
  for (const auto& [name, e] : BusinessEventGroup(p.Object)) events.push_back(name);
  // An id that does not unscramble does not fail the request here, unlike in Unscrambled; the
  // query then looks for object_id 0.
  auto id = h_.ids.DecryptURLUint(p.ObjectId);
  auto alerts = Alerts(h_.pool.Exec(
      fmt::format(
          "SELECT {} FROM personal_tasks.alerts WHERE user_id = $1 AND state <= 'viewed'"
          " AND event = ANY ($2::text[]) AND object_id = $3 AND object = $4 ORDER BY date_created DESC, id DESC",
          kAlertColumns),
      db::Args(p.UserId, lib::sql::ArrayLiteral(events), id ? *id : 0, p.Object)));
  if (!alerts) return AlertsFailed(alerts.error());
  const auto now = std::chrono::system_clock::now();
  // Unlike CurrentAlerts, this list includes alerts already viewed, and MetaParsed is left null;
  // the meta goes out only as the text in Meta_info.
  for (Alert& a : *alerts) {
    a.HumanDate = lib::hdates::HumanReadableInterval(a.Date_created.At(), now, lib::hdates::UserZone(p.TimezoneID));
    (void)a.CreateLink(h_.ids);
  }
  return AlertsResult{.Result = std::move(*alerts)};
}

base::Result<AlertsResult> Server::SetViewedAlert(const request::RequestParams& p) const {
  // The user id in the condition keeps a user from marking someone else's alert. An id that
  // matches no row is not an error: the statement succeeds and the current list follows.
  auto done = h_.pool.Exec("UPDATE personal_tasks.alerts SET state = 'viewed' WHERE id = $1 AND user_id = $2",
                           db::Args(p.TaskId, p.UserId));
  if (!done) return AlertsFailed(done.error());
  // Must come after the update, so that the alert just marked is no longer among those below
  // 'viewed'.
  return CurrentAlerts(p);
}

base::Result<AlertsResult> Server::SetViewedAllAlerts(const request::RequestParams& p) const {
  auto done = h_.pool.Exec("UPDATE personal_tasks.alerts SET state = 'viewed' WHERE user_id = $1", db::Args(p.UserId));
  if (!done) return AlertsFailed(done.error());
  // The empty list is answered directly, without reading the table again as SetViewedAlert does.
  return AlertsResult{};
}

base::Result<response::TasksCountResult> Server::CountUserAlerts(const request::RequestParams& p) const {
  // Uses the same state condition as CurrentAlerts; change one and the count no longer agrees with
  // the list.
  return CountOf(h_.pool.Exec("SELECT count(id) FROM personal_tasks.alerts WHERE user_id = $1 AND state < 'viewed'",
                              db::Args(p.UserId)));
}

base::Result<request::AlertsSettingsParams> Server::Unscrambled(const request::AlertsSettingsParams& p) const {
  auto id = h_.ids.DecryptURLUint(p.CryptObjectId);
  if (!id || *id == 0) return InvalidParams(request::AlertsSettingsParams::kTypeName);
  // The request is const, so the id goes into a copy, replacing whatever ObjectId held. The
  // settings handlers must use this copy from then on, since the original does not carry the
  // unscrambled id.
  request::AlertsSettingsParams out = p;
  out.ObjectId = *id;
  return out;
}

base::Result<response::BusinessEventSettings> Server::CurrentObjectSettings(
    const request::AlertsSettingsParams& in) const {
  auto p = Unscrambled(in);
  if (!p) return std::unexpected(p.error());
  auto rows = h_.pool.Exec(
      "SELECT unnest(event_list)::text AS event FROM personal_tasks.alerts_user_settings"
      " WHERE user_id = $1 AND object_id = $2 AND object = $3",
      db::Args(p->UserId, p->ObjectId, p->Object));
  if (!rows) {
    logger::Stdout(rows.error().Text());
    return DbError(rows.error());
  }
  response::BusinessEventSettings out;
  if (!h_.business_events.empty()) out.Result = h_.business_events;
  // The query gives one row per chosen event, so a user with nothing saved for this document has
  // no rows and gets an empty Selected, not an error.
  for (const db::Row& row : *rows) out.Selected.push_back(row.Text("event"));
  return out;
}

base::Result<response::SetResult> Server::SaveCurrentObjectSettings(const request::AlertsSettingsParams& in) const {
  auto p = Unscrambled(in);
  if (!p) return std::unexpected(p.error());
  // The function takes the object's kind before its id, whereas the query in CurrentObjectSettings
  // binds the id first; the two argument lists cannot be copied from one another.
  auto done = h_.pool.Exec("SELECT personal_tasks.modify_alerts_user_settings($1, $2, $3, $4::text[])",
                           db::Args(p->UserId, p->Object, p->ObjectId, lib::sql::ArrayLiteral(p->Settings)));
  if (!done) {
    logger::Stdout(done.error().Text());
    return DbError(done.error());
  }
  return response::SetResult{.Result = true};
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  // Each row pairs an api method with the handler that serves it. A new handler needs its own row,
  // or it will not be among the bindings returned here.
  return {
      Bind<api::GetUserTasks>(*this, &Server::GetUserTasks),
      Bind<api::CountUserTasks>(*this, &Server::CountUserTasks),
      Bind<api::GetFollowersTasks>(*this, &Server::GetFollowersTasks),
      Bind<api::ListTaskTypes>(*this, &Server::ListTaskTypes),
      Bind<api::ListBusinessEvents>(*this, &Server::ListBusinessEvents),
      Bind<api::UserListBusinessEvents>(*this, &Server::UserListBusinessEvents),
      Bind<api::UserListSmtpBusinessEvents>(*this, &Server::UserListSmtpBusinessEvents),
      Bind<api::UserListSmtpTasks>(*this, &Server::UserListSmtpTasks),
      Bind<api::SaveSubscription>(*this, &Server::SaveSubscription),
      Bind<api::CurrentAlerts>(*this, &Server::CurrentAlerts),
      Bind<api::CurrentObjectAlerts>(*this, &Server::CurrentObjectAlerts),
      Bind<api::SetViewedAlert>(*this, &Server::SetViewedAlert),
      Bind<api::SetViewedAllAlerts>(*this, &Server::SetViewedAllAlerts),
      Bind<api::CountUserAlerts>(*this, &Server::CountUserAlerts),
      Bind<api::CurrentObjectSettings>(*this, &Server::CurrentObjectSettings),
      Bind<api::SaveCurrentObjectSettings>(*this, &Server::SaveCurrentObjectSettings),
  };
}

}  // namespace services::personal_tasks
