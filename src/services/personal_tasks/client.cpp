/*
 * Carries personal-task calls from server code and from browsers. Request picks a browser method
 * by name; eight of the ten go through the RPC stub, while the two feed methods work on the task
 * engine they are handed and never touch the stub. The acting user comes from the User argument,
 * not from the raw parameters. A failed RPC is logged and then becomes an empty value or an Error
 * text in the answer; SaveSubscription alone returns the error itself.
 */
#include "services/personal_tasks/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "components/personal_tasks/feed/feed.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/crypto/url/url.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/personal_tasks/request.h"

namespace services::personal_tasks {

namespace {

namespace tasks2 = components::personal_tasks::tasks2;

void LogRpc(std::string_view label, const base::Error& e) { logger::Printf("{} {}", label, e.Text()); }

// Goes through text and back so that the JSON keys and left-out fields follow the record's own
// Fields(). A record that can't be marshalled becomes an empty object, with no log line.
template <class R>
nlohmann::json AsJson(const R& r) {
  auto text = record::Marshal(r);
  if (!text) return nlohmann::json::object();
  return nlohmann::json::parse(*text);
}

// The browser's raw parameters decoded; the failure is logged.
template <class P>
base::Result<P> Raw(std::string_view raw) {
  P p{};
  // Empty text is not valid JSON, so a call without parameters is decoded as an empty object
  // instead of failing.
  if (auto decoded = record::Unmarshal(raw.empty() ? std::string_view("{}") : raw, p); !decoded) {
    LogRpc("RPC unmarshal params error:", decoded.error());
    return std::unexpected(decoded.error());
  }
  return p;
}

// The field has no Json name, so its key is the field name itself, "Id".
struct AlertId {
  std::uint64_t Id = 0;
  template <class = void>
  static constexpr auto Fields() {
    using Self = AlertId;
    return record::Describe(TOLM_FIELD(Id));
  }
};

// After starts at 0 and is passed to the feed as it stands; TaskFeeds sets no bounds on it.
struct FeedsParams {
  std::uint64_t TaskID = 0;
  std::uint64_t After = 0;
  template <class = void>
  static constexpr auto Fields() {
    using Self = FeedsParams;
    return record::Describe(TOLM_FIELD(TaskID).Json("task_id"), TOLM_FIELD(After).Json("after").OmitEmpty());
  }
};

// Decoding sets no limits; AddTaskFeed checks the number of files and the user's claim to them
// before anything is stored.
struct AddFeedParams {
  std::uint64_t TaskID = 0;
  std::string Message;
  std::vector<std::uint64_t> Files;
  template <class = void>
  static constexpr auto Fields() {
    using Self = AddFeedParams;
    return record::Describe(TOLM_FIELD(TaskID).Json("task_id"), TOLM_FIELD(Message).Json("message"),
                            TOLM_FIELD(Files).Json("files"));
  }
};

// Both keys are present in each answer, for example {"err": "FORBIDDEN", "result": null}. Each
// inner pair starts with a string, which is why nlohmann builds an object here and not an array of
// arrays.
nlohmann::json FeedAnswer(std::string err, nlohmann::json result) {
  return nlohmann::json{{"err", std::move(err)}, {"result", std::move(result)}};
}

// Whether every file is a live file of the task's object or parent document, or one the user
// stored himself, in the user's organisation.
base::Result<bool> FilesAllowed(db::Pool pool, const tasks2::Task2& task, const lib::auth::User& user,
                                const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return true;
  // Repeated ids must collapse because the query counts distinct files. For 5, 5, 7 the set holds
  // 2 ids and the query can find at most 2; a comparison with the 3 sent would refuse a valid
  // list.
  const std::set<std::uint64_t> distinct(ids.begin(), ids.end());
  // The live-file and organisation conditions apply to all three alternatives; the brackets around
  // the OR group keep it so. Without them a file of another organisation would pass through the
  // last alternative.
  auto row = lib::sql::One(pool.Exec(
      "SELECT count(DISTINCT file_id) FROM files.current WHERE file_id = ANY ($1::bigint[]) AND NOT is_deleted"
      " AND organization_id = $2 AND ((object_name = $3 AND object_value = $4)"
      " OR (object_name = $5 AND object_value = $6) OR changer_id = $7)",
      db::Args(lib::sql::Ids(std::vector<std::uint64_t>(distinct.begin(), distinct.end())), user.OrganizationID,
               task.Object, task.ObjectID, task.ParentObject, task.ParentObjectID, user.UserID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  std::uint64_t found = 0;
  if (auto r = lib::sql::Column((*row)[0], found); !r) return std::unexpected(r.error());
  // It is all or nothing: one file that is deleted, unknown or out of reach makes the count fall
  // short, and the answer doesn't say which one it was.
  return found == distinct.size();
}

}  // namespace

// A failed call gives the same empty list as a user without events; only the log tells the two
// apart. The other list getters below behave alike.
std::vector<std::string> Client::UserBusinessEventsList(const lib::auth::User& user) const {
  auto answer = rpc_.Call<api::UserListBusinessEvents>({.UserId = user.UserID});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return {};
  }
  // The value sits inside the local result, so it is not moved implicitly on return; std::move
  // spares a copy of the list.
  return std::move(*answer);
}

std::vector<std::string> Client::UserSmtpBusinessEventsList(const lib::auth::User& user) const {
  auto answer = rpc_.Call<api::UserListSmtpBusinessEvents>({.UserId = user.UserID});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return {};
  }
  return std::move(*answer);
}

std::map<std::string, std::vector<std::string>> Client::UserSmtpTasksList(const lib::auth::User& user) const {
  auto answer = rpc_.Call<api::UserListSmtpTasks>({.UserId = user.UserID});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return {};
  }
  return std::move(*answer);
}

std::vector<response::BusinessEvent> Client::BusinessEventsList() const {
  auto answer = rpc_.Call<api::ListBusinessEvents>({});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return {};
  }
  return std::move(*answer);
}

std::vector<response::TaskType> Client::TaskTypeList() const {
  auto answer = rpc_.Call<api::ListTaskTypes>({});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return {};
  }
  // An answer that holds no list becomes an empty one, so callers needn't test for it.
  return answer->value_or(std::vector<response::TaskType>{});
}

// Returns the error after logging it, so the caller can tell the user that nothing was confirmed
// as saved. The getters hide it behind empty values.
base::Result<> Client::SaveSubscription(std::map<std::string, std::vector<std::string>> subscription,
                                        std::vector<std::string> smtp_events, const lib::auth::User& user) const {
  // SysEvents is not set here and keeps its default. This request spells its user field UserID,
  // where the other requests use UserId.
  auto answer = rpc_.Call<api::SaveSubscription>(
      {.UserID = user.UserID, .Subscription = std::move(subscription), .SMTPEvents = std::move(smtp_events)});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return std::unexpected(answer.error());
  }
  return {};
}

// Rows and page go into the limiter unchecked, so any bounds have to come from the caller or the
// service. On failure the caller gets a default-built result.
response::FollowerTasksResult Client::GetFollowersTasks(std::vector<std::uint64_t> user_ids, bool active,
                                                        std::uint64_t rows, std::uint64_t page) const {
  auto answer = rpc_.Call<api::GetFollowersTasks>(
      {.UserIds = std::move(user_ids), .Active = active, .Limiter = {.RowsLimit = rows, .Current = page}});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return {};
  }
  return std::move(*answer);
}

// The raw parameters are left unnamed because they are ignored: the user's id and time zone are
// all that is sent.
std::vector<response::UserTasks> Client::GetUserTasks(const lib::auth::User& user, std::string_view) const {
  auto answer = rpc_.Call<api::GetUserTasks>({.UserId = user.UserID, .TimezoneID = user.TimezoneID});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return {};
  }
  return std::move(answer->Result);
}

response::TasksCountResult Client::CountUserTasks(const lib::auth::User& user, std::string_view) const {
  auto answer = rpc_.Call<api::CountUserTasks>({.UserId = user.UserID});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    // The failure travels inside the answer, so a browser can tell a failed count from a real zero
    // by its Error.
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

response::TasksCountResult Client::CountUserAlerts(const lib::auth::User& user, std::string_view) const {
  auto answer = rpc_.Call<api::CountUserAlerts>({.UserId = user.UserID});
  if (!answer) {
    LogRpc("RPC error:", answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

response::AlertsResult Client::CurrentAlerts(const lib::auth::User& user, std::string_view) const {
  auto answer = rpc_.Call<api::CurrentAlerts>({.UserId = user.UserID, .TimezoneID = user.TimezoneID});
  if (!answer) {
    LogRpc("RPC CurrentAlerts error:", answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

response::AlertsResult Client::SetViewedAllAlerts(const lib::auth::User& user, std::string_view) const {
  auto answer = rpc_.Call<api::SetViewedAllAlerts>({.UserId = user.UserID});
  if (!answer) {
    LogRpc("RPC CurrentAlerts error:", answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

response::AlertsResult Client::SetViewedAlert(const lib::auth::User& user, std::string_view raw) const {
  // Undecodable parameters end the call here, with the decoder's text as Error; the service is not
  // asked.
  auto id = Raw<AlertId>(raw);
  if (!id) return {.Error = id.error().Text()};
  auto answer =
      rpc_.Call<api::SetViewedAlert>({.UserId = user.UserID, .TaskId = id->Id, .TimezoneID = user.TimezoneID});
  if (!answer) {
    LogRpc("RPC CurrentAlerts error:", answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

response::BusinessEventSettings Client::CurrentObjectSettings(const lib::auth::User& user, std::string_view raw) const {
  auto p = Raw<request::AlertsSettingsParams>(raw);
  if (!p) return {.Error = p.error().Text()};
  // Must stay between decoding and the call: the raw JSON may carry a UserId of its own, and this
  // line replaces it. Without it a browser could read another user's settings.
  p->UserId = user.UserID;
  auto answer = rpc_.Call<api::CurrentObjectSettings>(*p);
  if (!answer) {
    LogRpc("RPC CurrentObjectSettings error:", answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

response::SetResult Client::SaveCurrentObjectSettings(const lib::auth::User& user, std::string_view raw) const {
  auto p = Raw<request::AlertsSettingsParams>(raw);
  if (!p) return {.Error = p.error().Text()};
  // Same replacement as in CurrentObjectSettings; here its loss would let a browser write another
  // user's settings.
  p->UserId = user.UserID;
  auto answer = rpc_.Call<api::SaveCurrentObjectSettings>(*p);
  if (!answer) {
    LogRpc("RPC SaveCurrentObjectSettings error:", answer.error());
    return {.Error = answer.error().Text()};
  }
  return std::move(*answer);
}

// Refusals answer with a null result. Once the task check has passed, the result is an array, even
// when reading the feed fails and err is set.
nlohmann::json Client::TaskFeeds(const lib::auth::User& user, std::string_view raw, const Engine* tasks) const {
  auto p = Raw<FeedsParams>(raw);
  if (!p) return FeedAnswer(p.error().Text(), nullptr);
  // The engine pointer and its feed may both be absent, and the code below dereferences them, so
  // this test has to come first.
  if (tasks == nullptr || !tasks->Collaborators().feed) return FeedAnswer("the task feed is not available", nullptr);
  // GetTask loads a task only for a user whose entry holds "right_view".
  if (auto task = tasks->GetTask(p->TaskID, user); !task) return FeedAnswer(std::string(kForbidden), nullptr);
  auto lines = tasks->Collaborators().feed->Feed(p->TaskID, p->After);
  std::string err;
  if (!lines) {
    err = lines.error().Text();
    logger::Printf("feed.Feed error {}", err);
  }
  // Only id and names of each author leave the stored line; each file gets the scrambled id
  // the storage pages open it by ("k").
  auto scrambler = lib::crypto::url::Scrambler::FromGeneral(tasks->Collaborators().general);
  // Starts as an array so that a task without new lines yields [] and not null.
  nlohmann::json out = nlohmann::json::array();
  if (lines) {
    for (auto& m : *lines) {
      // The fields are copied one by one, so a field added to the stored author reaches browsers
      // only if it is added here and to FeedAuthor. Feed and Files are moved out; don't read them
      // from m afterwards.
      FeedLine line{.ID = m.ID,
                    .TaskID = m.TaskID,
                    .DT = m.DT,
                    .User = {.UserID = m.User.UserID,
                             .UserFirstname = m.User.UserFirstname,
                             .UserLastname = m.User.UserLastname,
                             .UserMiddlename = m.User.UserMiddlename},
                    .Feed = std::move(m.Feed),
                    .Files = std::move(m.Files)};
      nlohmann::json j = AsJson(line);
      // Without a scrambler the lines still go out, but their files lack "k". The id is read from
      // the file's "i"; a file object without that key would get the scrambled form of 0.
      if (scrambler && j.contains("Files") && j["Files"].is_array())
        for (auto& f : j["Files"])
          if (f.is_object()) f["k"] = scrambler->EncryptURLUint(f.value("i", std::uint64_t{0}));
      out.push_back(std::move(j));
    }
  }
  return FeedAnswer(std::move(err), std::move(out));
}

// The checks run from cheap to costly: parameters, engine, view access, feed right and file count,
// then the file query. Nothing is written or mailed until all of them pass.
nlohmann::json Client::AddTaskFeed(const lib::auth::User& user, std::string_view raw, const Engine* tasks) const {
  auto p = Raw<AddFeedParams>(raw);
  if (!p) return FeedAnswer(p.error().Text(), "");
  if (tasks == nullptr || !tasks->Collaborators().feed) return FeedAnswer("the task feed is not available", "");
  // The loaded task is kept, unlike in TaskFeeds, because its rights, its object and parent ids
  // and the mail all need it.
  auto task = tasks->GetTask(p->TaskID, user);
  if (!task) {
    logger::Printf("AddTaskFeed: Get task error {}", task.error().Text());
    // A task that isn't found answers with the same word as a missing right; other failures give
    // their own text.
    if (task.error().code() == base::Code::kNotFound) return FeedAnswer(std::string(kForbidden), "");
    return FeedAnswer(task.error().Text(), "");
  }
  // Viewing the task is not enough to write in its feed. The count is taken before repeated ids
  // collapse: 20 entries pass, 21 are refused even if they name one file. Testing it here also
  // bounds the array sent to the database.
  if (!task->HasAccess(tasks2::kRightFeed) || p->Files.size() > kMaxFeedFiles)
    return FeedAnswer(std::string(kForbidden), "");
  auto allowed = FilesAllowed(tasks->Collaborators().pool, *task, user, p->Files);
  if (!allowed) {
    logger::Printf("AddTaskFeed: files check error {}", allowed.error().Text());
    return FeedAnswer(allowed.error().Text(), "");
  }
  if (!*allowed) return FeedAnswer(std::string(kForbidden), "");
  std::string err;
  if (auto added = tasks->Collaborators().feed->AddFeed(p->Message, p->TaskID, user, p->Files); !added)
    err = added.error().Text();
  // A mail failure goes to the log only and leaves err as it was.
  if (auto mailed = tasks->MailFeedAdded(*task, user, p->Message); !mailed)
    logger::Printf("AddTaskFeed: task mail not sent {}", mailed.error().Text());
  return FeedAnswer(std::move(err), "success");
}

// Names are matched exactly, case included. The engine is used by the two feed methods alone, so a
// null pointer doesn't disturb the others.
nlohmann::json Client::Request(const lib::auth::User& user, std::string_view method, std::string_view raw,
                               const Engine* tasks) const {
  if (method == "GetUserTasks") return AsJson(GetUserTasks(user, raw));
  if (method == "CountUserTasks") return AsJson(CountUserTasks(user, raw));
  if (method == "CountUserAlerts") return AsJson(CountUserAlerts(user, raw));
  if (method == "CurrentAlerts") return AsJson(CurrentAlerts(user, raw));
  if (method == "SetViewedAlert") return AsJson(SetViewedAlert(user, raw));
  if (method == "SetViewedAllAlerts") return AsJson(SetViewedAllAlerts(user, raw));
  if (method == "CurrentObjectSettings") return AsJson(CurrentObjectSettings(user, raw));
  if (method == "SaveCurrentObjectSettings") return AsJson(SaveCurrentObjectSettings(user, raw));
  if (method == "TaskFeeds") return TaskFeeds(user, raw, tasks);
  if (method == "AddTaskFeed") return AddTaskFeed(user, raw, tasks);
  logger::Print("Method not found " + logger::Field(method));
  return nlohmann::json::object();
}

}  // namespace services::personal_tasks
