// The personal-tasks service over the loopback protocol and a scratch database: the desk with
// its lot numbers from the back end's stand-in, the counts, the followed users' tasks, alerts,
// subscriptions, and the browser entry with the task feed.
#include "services/personal_tasks/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/task_notices_fixture.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "services/personal_tasks/client.h"
#include "services/personal_tasks/init/init.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/service.h"
#include "tools/standins/backend/standin.h"

namespace personal_tasks_service_test {
namespace {

namespace pt = services::personal_tasks;
using nlohmann::json;
using personal_tasks_fixture::TaskRow;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// SetUp repeats these ids as plain digits in its SQL (4100 for the organisation, 4171 for the
// lot), so a change here has to be made there as well.
constexpr std::uint64_t kOrg = 4100;
constexpr std::uint64_t kLot = 4171;
// SetUp inserts no lot with this id, so asking the back end for it ends in NOT_FOUND, which the
// desk test expects inside the number text.
constexpr std::uint64_t kMissingLot = 4999;

lib::crypto::url::Scrambler Ids() { return *lib::crypto::url::Scrambler::New("personal-tasks-test-key"); }

class PersonalTasksService : public task_notices_fixture::NoticesSuite {
 protected:
  // Order matters: the database rows come first, then the rights computed from them, then the back
  // end's handler, and the service last, because its lot client talks to that handler.
  void SetUp() override {
    NoticesSuite::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so without
    // this check the SQL below would still run.
    if (IsSkipped() || HasFatalFailure()) return;
    // The feed test names this template in its task's meta as mail_template_feed_added.
    Template("mail/feed.html", "{{ author.UserLastname }}: {{ msg }}");
    Organisation(kOrg);
    // Several tests count whole tables or expect exact lists, so rows of an earlier test must go.
    // CASCADE also empties the tables that refer to these. The inserts that follow use ON CONFLICT
    // DO NOTHING instead, since their fixed rows may still be there from the test before.
    Sql("TRUNCATE personal_tasks.tasks, personal_tasks.alerts, personal_tasks.alerts_user_settings,"
        " personal_settings.subscriptions, personal_tasks.task_types CASCADE");
    // Role 41 matches the "41_lot_view" entry that the procedure template below lists for the
    // state state_lot_initial, which is the state of lot 4171.
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (701, 4100, '{41}')"
        " ON CONFLICT DO NOTHING");
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login, user_firstname,"
        " user_lastname) VALUES (701, 4100, 4100, 'pt701', 'Иван', 'Петров') ON CONFLICT DO NOTHING");
    Sql(R"(INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info) VALUES
        (4150, 'Тип', 4100, '{"access": {"form": {"state_lot_initial": ["41_lot_view"]}}}') ON CONFLICT DO NOTHING)");
    Sql("INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info) VALUES"
        " (4170, 4100, 4150, 'П-17', '{\"state\": \"state_initial\"}') ON CONFLICT DO NOTHING");
    // The number the desk must show for this lot is the "v" of lot_number, here "7".
    Sql("INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES (4171, 4170,"
        " '{\"state\": \"state_lot_initial\", \"lot_number\": {\"v\": \"7\", \"l\": \"\"}}') ON CONFLICT DO NOTHING");
    // These two take the ids of the procedure and the lot inserted above, so they have to run
    // after those inserts. A changed role, template or state needs them run again.
    Sql("SELECT procedure_1.refresh_rights(4170)");
    Sql("SELECT procedure_1.refresh_lot_rights(4171)");
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    // An ASSERT inside Start leaves only Start. The wrapper passes the failure on, so a test never
    // goes on with an empty client_.
    ASSERT_NO_FATAL_FAILURE(Start({}));
  }

  void TearDown() override { services_.Stop(); }

  // Builds the engine with the given general settings and serves it anew. A test may call it again
  // halfway, as the desk limit test does with task-list-limit 2: the database rows stay, while
  // engine_, rpc_ and client_ are replaced, so pointers taken from them earlier must not be used
  // afterwards.
  void Start(std::map<std::string, std::string> general) {
    services_.Stop();
    engine_ = Wired(std::move(general));
    ASSERT_TRUE(engine_);
    auto lots =
        std::make_shared<const services::procedure::LotClient>(std::make_shared<const services::procedure::Backend>(
            std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure,
                                                            "procedure.backend"),
            Ids()));
    // The engine and the lot client are captured by value, so the closure holds its own share of
    // each and does not depend on this function's locals.
    auto started = services_.Serve("personal-tasks", [engine = engine_, lots](lib::rpc::Listener& l) {
      pt::init::InitServer({.pool = Pool(), .tasks = engine, .lots = lots, .ids = Ids()}, l, {});
    });
    ASSERT_TRUE(started) << started.error().Text();
    rpc_ = services_.Rpc("personal-tasks");
    client_ = std::make_unique<pt::Client>(rpc_);
  }

  // Sends the JSON as given, without the typed client, so a test can pass parameters that the
  // client's signatures rule out, such as a missing field, and can see the raw error. With answer
  // left null the result is checked but its body is not handed back.
  base::Result<> Call(std::string_view method, const json& params, json* answer = nullptr) {
    return testsupport::CallJson(*rpc_, "personal-tasks." + std::string(method), params, answer);
  }

  // The session's user and the raw parameters go in separately, as they do for a browser request.
  // That lets tests put another user's id in the raw part and check that the session's user wins.
  json Browser(const lib::auth::User& user, std::string_view method, const json& raw = json::object()) {
    return client_->Request(user, method, raw.dump(), engine_.get());
  }

  // Writes the rights column: user ids become string keys, so {61: right_view} gives
  // {"61":["right_view"]}. Starting from an empty object makes an empty map come out as "{}" and
  // not as null.
  static std::string Matrix(const std::map<std::uint64_t, std::vector<std::string>>& rights) {
    json out = json::object();
    for (const auto& [user, labels] : rights) out[std::to_string(user)] = labels;
    return out.dump();
  }

  // An open task of the organisation assigned to the users, viewable by them.
  static std::uint64_t Open(const std::vector<std::uint64_t>& assignees, TaskRow r = {}) {
    // The organisation is overwritten whatever the caller's row says; a task of another
    // organisation has to go through Insert.
    r.org = kOrg;
    // Builds a Postgres array literal, so the assignees 61 and 62 become "{61,62}" and an empty
    // list becomes "{}".
    std::string list = "{";
    std::map<std::uint64_t, std::vector<std::string>> rights;
    for (std::size_t i = 0; i < assignees.size(); ++i) {
      list += (i ? "," : "") + std::to_string(assignees[i]);
      rights[assignees[i]] = {"right_view"};
    }
    r.assignees = list + "}";
    // "{}" here means that the caller chose no rights, and the assignees then get right_view. A
    // matrix passed by the caller is kept, which is how a test makes an assignee who may not view.
    // A task with a truly empty matrix cannot be made through this helper.
    if (r.rights == "{}") r.rights = Matrix(rights);
    return Insert(r);
  }

  // The created argument is an interval added to now(), so "-2 hours" is an alert two hours old
  // and "0" one made now. The object is fixed at gpz 5, which the CurrentObjectAlerts call relies
  // on. The meta may be text that is not JSON, as one test needs.
  static std::uint64_t Alert(std::uint64_t user, const std::string& created, const std::string& meta = "{}",
                             const std::string& state = "new") {
    return Id(
        "INSERT INTO personal_tasks.alerts (user_id, object, object_id, event, meta_info, state, date_created)"
        " VALUES ($1, 'gpz', 5, 'ev', $2, $3::personal_tasks.alert_state, now() + $4::interval) RETURNING id",
        db::Args(user, meta, state, created));
  }

  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::shared_ptr<const components::personal_tasks::tasks2::Engine> engine_;
  testsupport::Loopback services_;
  std::shared_ptr<lib::rpc::client::Client> rpc_;
  std::unique_ptr<pt::Client> client_;
};

// Checks the boundaries of the parameters, one call per case. A refused call must carry kInvalid;
// an accepted one need only succeed, even where the user has no rows.
TEST_F(PersonalTasksService, RequestsFailingTheirChecksAreRefusedBeforeTheMethodRuns) {
  const std::string id = Ids().EncryptURLUint(7);
  struct Case {
    const char* method;
    json params;
    bool valid;
  };
  // The inner "l" is the page size: 0 and 1000 are refused and 999 passes, so the range is 1 to
  // 999. A user id of 0 and an empty user list are refused too. The object settings need the
  // object name as well as an id that unscrambles, so plain text such as "not-scrambled" fails.
  const std::vector<Case> cases = {
      {"GetFollowersTasks", {{"u", {1}}, {"st", true}, {"l", {{"l", 0}}}}, false},
      {"GetFollowersTasks", {{"u", {1}}, {"st", true}, {"l", {{"l", 1000}}}}, false},
      {"GetFollowersTasks", {{"u", {1}}, {"st", true}, {"l", {{"l", 999}}}}, true},
      {"GetFollowersTasks", {{"u", json::array()}, {"st", true}, {"l", {{"l", 25}}}}, false},
      {"GetUserTasks", {{"UserID", 0}}, false},
      {"CountUserTasks", {{"UserID", 0}}, false},
      {"CurrentAlerts", {{"UserID", 3}}, true},
      {"SaveSubscription", {{"u", 0}}, false},
      {"CurrentObjectSettings", {{"u", 3}, {"i", id}}, false},
      {"CurrentObjectSettings", {{"u", 3}, {"o", "gpz"}, {"i", "not-scrambled"}}, false},
      {"CurrentObjectSettings", {{"u", 0}, {"o", "gpz"}, {"i", id}}, false},
      {"SaveCurrentObjectSettings", {{"u", 3}, {"o", "gpz"}, {"i", "x"}}, false},
      {"CurrentObjectSettings", {{"u", 3}, {"o", "gpz"}, {"i", id}}, true},
      {"ListTaskTypes", json::object(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    auto r = Call(c.method, c.params);
    if (c.valid)
      EXPECT_THAT(r, IsOk());
    else
      EXPECT_THAT(r, IsErrorCode(base::Code::kInvalid));
  }
  // Request is the client's browser entry and not a method of the protocol, and method names are
  // matched by exact case. Both calls therefore end as not found, not as invalid.
  EXPECT_THAT(Call("Request", json::object()), IsError("NF: personal-tasks.Request"));
  EXPECT_THAT(Call("getusertasks", {{"UserID", 3}}), IsError("NF: personal-tasks.getusertasks"));
  // SetUp empties task_types, and an empty catalogue is answered as null, not as an empty array.
  json types;
  ASSERT_THAT(Call("ListTaskTypes", json::object(), &types), IsOk());
  EXPECT_TRUE(types.is_null());
}

TEST_F(PersonalTasksService, FollowersPagesCountEveryTaskAndTellOverdueByState) {
  constexpr std::uint64_t kSetter = 51;
  // 60 open tasks of the setter, the newest last; task types of none of them are catalogued.
  for (int i = 0; i < 60; ++i)
    Insert({.org = kOrg,
            .user_id = kSetter,
            .object = "gpz",
            .object_id = 100u + i,
            .task_type = 9000,
            .meta = R"({"object_meta": {"Gpz_item_id": 77, "Entity_number": "ПП-)" + std::to_string(i) + R"("}})",
            .created = std::to_string(i) + " seconds",
            .due = "1 day"});
  Insert({.org = kOrg, .user_id = 52, .task_type = 9000, .due = "1 day"});  // another setter
  // Created a day ago, so it sorts behind the sixty tasks above and must be the last row of the
  // last page.
  const std::uint64_t late_open = Insert({.org = kOrg, .user_id = kSetter, .created = "-1 day", .due = "-1 hour"});
  // The two closed tasks share a due time one hour ago and differ in their last update. Updated
  // now, this one was closed after its deadline and is overdue; the next, updated two hours ago,
  // was closed in time, although its deadline has passed as well.
  const std::uint64_t closed_late =
      Insert({.org = kOrg, .user_id = kSetter, .state = "complete", .updated = "0", .due = "-1 hour"});
  const std::uint64_t closed_in_time =
      Insert({.org = kOrg, .user_id = kSetter, .state = "complete", .updated = "-2 hours", .due = "-1 hour"});

  // Page 0 and page 1 both mean the first page. The total is 61: the sixty open tasks and the late
  // one, without the closed two and the other setter's. The newest task has i = 59, hence object
  // id 159 and number ПП-59.
  for (std::uint64_t page : {0, 1}) {
    auto r = client_->GetFollowersTasks({kSetter}, true, 25, page);
    EXPECT_EQ(r.Total, 61u);
    ASSERT_EQ(r.Tasks.size(), 25u) << "page " << page;
    EXPECT_EQ(r.Tasks[0].Object_id, 159u);
    EXPECT_EQ(r.Tasks[0].MetaParsed.at("number"), "ПП-59");
    EXPECT_EQ(r.Tasks[0].MetaParsed.at("gpz_id"), Ids().EncryptURL("77"));
    EXPECT_EQ(r.Tasks[0].CryptObjectId, Ids().EncryptURL("159"));
    EXPECT_EQ(r.Tasks[0].UserName, "");  // no passport row: empty, not an error
    EXPECT_FALSE(r.Tasks[0].Overdue);
  }
  // Page 3 of 25 skips 50 rows and leaves 61 - 50 = 11. Row 51 is the task with i = 9, so its
  // object id is 109.
  auto third = client_->GetFollowersTasks({kSetter}, true, 25, 3);
  ASSERT_EQ(third.Tasks.size(), 11u);  // 50 skipped
  EXPECT_EQ(third.Tasks[0].Object_id, 109u);
  EXPECT_EQ(third.Tasks.back().Id, late_open);
  EXPECT_TRUE(third.Tasks.back().Overdue);
  EXPECT_TRUE(third.Tasks.back().MetaParsed.empty());

  // Setter 52 has a single task and it is open, so adding him to the list must not change the
  // total of closed tasks.
  auto done = client_->GetFollowersTasks({kSetter, 52}, false, 10, 1);
  EXPECT_EQ(done.Total, 2u);
  std::map<std::uint64_t, bool> overdue;
  for (const auto& t : done.Tasks) overdue[t.Id] = t.Overdue;
  EXPECT_EQ(overdue, (std::map<std::uint64_t, bool>{{closed_late, true}, {closed_in_time, false}}));
}

// A page merges the setters' newest tasks: it is the page of one list of all their tasks in the
// state, newest first and by id among equal times, whatever each setter's share of it.
TEST_F(PersonalTasksService, FollowersPagesAreOneListOfAllTheSettersTasks) {
  // Three setters; five tasks share each minute, across setters and within one.
  Sql("INSERT INTO personal_tasks.tasks (organization_id, user_id, current_task_state, date_created)"
      " SELECT $1, 61 + g % 3 + (g % 7) / 6, CASE WHEN g % 4 = 0 THEN 'complete' ELSE 'new' END,"
      " timestamptz '2026-03-01 10:00:00+00' - (g / 5) * interval '1 minute' FROM generate_series(1, 90) g",
      db::Args(kOrg));
  // The term (g % 7) / 6 is 1 only when g % 7 is 6, so g = 20, 41, 62 and 83 fall to setter 64,
  // three of them open. Of the 90 tasks 22 are complete and 68 open, which leaves 65 open for
  // setters 61 to 63: pages of 25, 25, 15 and then an empty fourth. The list {62, 62, 61} checks
  // that a repeated setter is not counted twice.
  struct Case {
    std::vector<std::uint64_t> users;
    bool active;
    std::uint64_t rows, page;
  } cases[] = {
      {{61, 62, 63}, true, 25, 1}, {{61, 62, 63}, true, 25, 2},       {{61, 62, 63}, true, 25, 3},
      {{61, 62, 63}, true, 25, 4}, {{63, 61}, false, 7, 2},           {{62, 62, 61}, true, 10, 4},
      {{64}, true, 25, 1},         {{61, 62, 63, 64}, false, 999, 1},
  };
  // The joined ids serve both as the trace text and, in braces, as the array literal of the
  // control queries.
  for (const auto& c : cases) {
    std::string users;
    for (auto u : c.users) users += (users.empty() ? "" : ",") + std::to_string(u);
    SCOPED_TRACE(users + (c.active ? " open" : " done") + " page " + std::to_string(c.page));
    const auto params = db::Args(c.active ? "new" : "complete", "{" + users + "}");
    auto r = client_->GetFollowersTasks(c.users, c.active, c.rows, c.page);
    EXPECT_EQ(std::to_string(r.Total), Value("SELECT count(*) FROM personal_tasks.tasks WHERE current_task_state = $1"
                                             " AND user_id = ANY ($2::bigint[])",
                                             params));
    // Ids are joined in the order received, so the comparison covers the order of the rows and not
    // just which rows came.
    std::string got;
    for (const auto& t : r.Tasks) got += (got.empty() ? "" : ",") + std::to_string(t.Id);
    // The control query sorts the whole set and cuts the page with LIMIT and OFFSET; page 4 of 10
    // rows has the offset 30. Page 0 would be treated as page 1. For a page past the end
    // string_agg gives null, and coalesce turns it into the empty string that the loop above
    // yields for no rows.
    EXPECT_EQ(got, Value("SELECT coalesce(string_agg(id::text, ',' ORDER BY date_created DESC, id DESC), '') FROM"
                         " (SELECT id, date_created FROM personal_tasks.tasks WHERE current_task_state = $1"
                         " AND user_id = ANY ($2::bigint[]) ORDER BY date_created DESC, id DESC"
                         " LIMIT $3 OFFSET $4) P",
                         db::Args(c.active ? "new" : "complete", "{" + users + "}", c.rows,
                                  (std::max<std::uint64_t>(c.page, 1) - 1) * c.rows)));
  }
}

// The totals add up counts kept per setter and state: after any change of the tasks they equal
// a count of the rows.
TEST_F(PersonalTasksService, FollowersTotalsFollowEveryChangeOfTheTasks) {
  // The steps build on each other: each changes the rows left by the ones before, so moving or
  // removing one alters what the later ones test. In the first, the state index is 1 + (g % 5) %
  // 3, so g = 4 gives 2, a complete task of setter 72. The canceled tasks have a kept count too
  // but belong to neither total.
  struct Step {
    const char* name;
    const char* sql;
  } steps[] = {
      {"set, many at once",
       "INSERT INTO personal_tasks.tasks (organization_id, user_id, current_task_state)"
       " SELECT 4100, 71 + g % 3, (ARRAY['new', 'complete', 'canceled'])[1 + g % 5 % 3] FROM generate_series(1, 40) g"},
      {"set one", "INSERT INTO personal_tasks.tasks (organization_id, user_id) VALUES (4100, 74)"},
      {"closed", "UPDATE personal_tasks.tasks SET current_task_state = 'complete' WHERE user_id = 71 AND id % 2 = 0"},
      {"reopened", "UPDATE personal_tasks.tasks SET current_task_state = 'new' WHERE user_id = 72"},
      {"another setter", "UPDATE personal_tasks.tasks SET user_id = 75 WHERE user_id = 73 AND id % 3 = 0"},
      {"setter and state swapped in one statement",
       "UPDATE personal_tasks.tasks SET user_id = CASE user_id WHEN 71 THEN 72 ELSE 71 END,"
       " current_task_state = CASE current_task_state WHEN 'new' THEN 'complete' ELSE 'new' END"
       " WHERE user_id IN (71, 72)"},
      {"nothing the counts read", "UPDATE personal_tasks.tasks SET due_date = now(), user_id = user_id"},
      {"deleted", "DELETE FROM personal_tasks.tasks WHERE id % 4 = 1"},
      {"emptied", "TRUNCATE personal_tasks.tasks CASCADE"},
      {"set again", "INSERT INTO personal_tasks.tasks (organization_id, user_id) VALUES (4100, 71), (4100, 71)"},
  };
  // Setters 74 and 75 own nothing at first: 74 gets a task in the second step, and 75 takes over
  // tasks of 73 later.
  const std::vector<std::uint64_t> setters = {71, 72, 73, 74, 75};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Sql(step.sql);
    // A kept count may fall to zero and leave its row behind, while GROUP BY gives no row for an
    // empty group. The filter on zero makes the two sides comparable.
    EXPECT_EQ(Value("SELECT coalesce(string_agg(user_id || ' ' || state || ' ' || tasks, ', '"
                    " ORDER BY user_id, state), '') FROM personal_tasks.setter_tasks WHERE tasks <> 0"),
              Value("SELECT coalesce(string_agg(user_id || ' ' || current_task_state || ' ' || n, ', '"
                    " ORDER BY user_id, current_task_state), '') FROM (SELECT user_id, current_task_state,"
                    " count(*) AS n FROM personal_tasks.tasks GROUP BY 1, 2) C"));
    for (bool active : {true, false})
      EXPECT_EQ(std::to_string(client_->GetFollowersTasks(setters, active, 25, 1).Total),
                Value("SELECT count(*) FROM personal_tasks.tasks WHERE user_id BETWEEN 71 AND 75"
                      " AND current_task_state = $1",
                      db::Args(active ? "new" : "complete")));
  }
}

TEST_F(PersonalTasksService, TheDeskDescribesEachTasksDocument) {
  // SetUp gives this user role 41 and a passport row.
  constexpr std::uint64_t kUser = 701;
  // A fragment without its outer braces. The first case pastes it in after its object_meta, and
  // the last lines of the test read it back from the desk.
  const std::string step = R"("approval_step": {"Guid": "g-1", "Name": "Шаг"}, "approval_link": "/a/1")";
  struct Case {
    const char* name;
    TaskRow row;
    std::string subject;
    std::string number;
  };
  // The subject is the tender_object value when that is text. An array there is passed over for
  // contract_object, and with neither the answer is kNoSubject. The number is Entity_number from
  // the meta, unless the parent is a procedure_lot: then it comes from the back end, so "not this"
  // must not show up. A lot that cannot be fetched puts kNoLot and the error code in the number
  // and keeps the task on the desk.
  const std::vector<Case> cases = {
      {"tender object not text: the contract's subject",
       {.object = "contract",
        .object_id = 3,
        .parent_object = "contract",
        .parent_object_id = 3,
        .meta = R"({"object_meta": {"Entity_number": "Д-3", "form_values": {"tender_object": {"v": ["a"], "l": ""},
                    "contract_object": {"v": "Поставка", "l": ""}}}, )" +
                step + "}"},
       "Поставка",
       "Д-3"},
      {"neither subject",
       {.object = "demand",
        .object_id = 4,
        .parent_object = "demand",
        .parent_object_id = 4,
        .meta = R"({"object_meta": {"Entity_number": "З-4", "form_values": {}}})"},
       std::string(pt::kNoSubject),
       "З-4"},
      {"no object meta", {.meta = "{}"}, std::string(pt::kNoSubject), ""},
      {"a lot's number from the back end",
       {.object = "doc_container",
        .object_id = 9,
        .parent_object = "procedure_lot",
        .parent_object_id = kLot,
        .meta = R"({"object_meta": {"Entity_number": "not this", "form_values": {"tender_object": {"v": "Бумага"}}}})"},
       "Бумага",
       "7"},
      {"a lot the back end does not return",
       {.object = "doc_container", .object_id = 10, .parent_object = "procedure_lot", .parent_object_id = kMissingLot},
       std::string(pt::kNoSubject),
       std::string(pt::kNoLot) + "NOT_FOUND"},
  };
  // Holds pointers into cases, which is const and does not grow, so they stay valid. Tasks are
  // opened in the order of the cases and the desk lists newest first, so the first case ends up
  // last.
  std::map<std::uint64_t, const Case*> by_id;
  for (const auto& c : cases) {
    TaskRow r = c.row;
    // A deadline one minute past makes each of these open tasks overdue, which the loop below
    // expects.
    r.due = "-1 minute";
    by_id[Open({kUser}, r)] = &c;
  }
  Open({999});  // another user's
  const auto user = User(kUser, kOrg);
  auto desk = client_->GetUserTasks(user);
  ASSERT_EQ(desk.size(), cases.size());
  EXPECT_GT(desk[0].Id, desk[1].Id);  // newest first
  for (const auto& t : desk) {
    const Case& c = *by_id.at(t.Id);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.MetaParsed.at("tenderObject"), c.subject);
    EXPECT_EQ(t.MetaParsed.at("ObjectNumber"), c.number);
    // Object names the parent document, "object" the task's own.
    EXPECT_EQ(t.Object, c.row.parent_object);
    EXPECT_EQ(t.Object_id, c.row.parent_object_id);
    EXPECT_EQ(t.MetaParsed.at("object"), c.row.object);
    EXPECT_EQ(t.MetaParsed.at("objectId"), c.row.object_id);
    EXPECT_EQ(t.CryptId, Ids().EncryptURLUint(t.Id));
    EXPECT_EQ(t.CryptObjectId, Ids().EncryptURL(std::to_string(c.row.parent_object_id)));
    EXPECT_TRUE(t.Overdue);
    // The meta has ten keys for each case, even for the task stored with "{}": absent values still
    // get their key.
    EXPECT_EQ(t.MetaParsed.size(), 10u);
  }
  EXPECT_EQ(desk.back().MetaParsed.at("approval_step").at("Guid"), "g-1");
  EXPECT_EQ(desk.back().MetaParsed.at("approval_link"), "/a/1");
}

// The desk's deadline text is the asking user's clock, the same instant for everyone.
TEST_F(PersonalTasksService, TheDeskWritesDeadlinesInTheUsersZone) {
  constexpr std::uint64_t kUser = 702;
  // The deadline is set by hand at 21:46 UTC on the last day of the year, so that a zone shift can
  // move the day, the month and the year together.
  const auto id = Open({kUser});
  Sql("UPDATE personal_tasks.tasks SET due_date = '2026-12-31 21:46:00+00' WHERE id = $1", db::Args(id));
  struct Case {
    std::uint8_t zone;
    const char* want;
  };
  // The expected texts lie 3, 5 and 2 hours ahead of UTC. The first two cross midnight into 2027,
  // while two hours give 23:46, still on 31 December.
  const Case cases[] = {{15, "01.01.2027 00:46"}, {17, "01.01.2027 02:46"}, {14, "31.12.2026 23:46"}};
  for (const auto& c : cases) {
    auto user = User(kUser, kOrg);
    user.TimezoneID = c.zone;
    auto desk = client_->GetUserTasks(user);
    ASSERT_EQ(desk.size(), 1u);
    EXPECT_EQ(desk[0].FormatedDate, c.want) << int(c.zone);
  }
}

TEST_F(PersonalTasksService, CountsOnlyOpenAssignedViewableTasksAndTheDeskStopsAtItsLimit) {
  constexpr std::uint64_t kUser = 61;
  // These three are the ones that count. Each later task misses one condition: it is closed,
  // assigned to someone else, without right_view, or viewable but not assigned.
  for (int i = 0; i < 3; ++i) Open({kUser, 62});
  Open({kUser}, {.state = "complete"});
  Open({62});                                                                        // not his
  const auto hidden = Open({kUser}, {.rights = Matrix({{kUser, {"right_edit"}}})});  // no right_view
  Insert({.org = kOrg, .rights = Matrix({{kUser, {"right_view"}}})});                // viewer, not assignee
  const auto user = User(kUser, kOrg);
  EXPECT_EQ(client_->CountUserTasks(user).Result, 3);
  // A rights matrix changed later gives and takes the view right.
  Sql("UPDATE personal_tasks.tasks SET rights = $2::jsonb WHERE id = $1",
      db::Args(hidden, Matrix({{kUser, {"right_edit", "right_view"}}})));
  EXPECT_EQ(client_->CountUserTasks(user).Result, 4);
  // The user is still an assignee here, but the new matrix names only user 62, so the task leaves
  // his count again.
  Sql("UPDATE personal_tasks.tasks SET rights = $2::jsonb WHERE id = $1",
      db::Args(hidden, Matrix({{62, {"right_view"}}})));
  EXPECT_EQ(client_->CountUserTasks(user).Result, 3);
  EXPECT_EQ(client_->GetUserTasks(user).size(), 3u);

  // The rows outlive the restart. The limit cuts the desk to 2 tasks, while the count still tells
  // the full 3.
  ASSERT_NO_FATAL_FAILURE(Start({{"task-list-limit", "2"}}));
  EXPECT_EQ(client_->GetUserTasks(user).size(), 2u);
  EXPECT_EQ(client_->CountUserTasks(user).Result, 3);
  // The browser's own user id is never the one counted.
  EXPECT_EQ(Browser(user, "CountUserTasks", {{"UserID", 62}})["Result"], 3);
}

TEST_F(PersonalTasksService, TheBrowserEntryCallsItsTenMethodsByExactName) {
  const auto user = User(61, kOrg);
  Open({61});
  // The first two are real methods of the service, yet the browser entry does not offer them. They
  // get the same empty object as a misspelt name or an empty one.
  for (std::string name : {"SaveSubscription", "GetFollowersTasks", "Request", "getusertasks", "TaskTypeList", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Browser(user, name), json::object());
  }
  EXPECT_EQ(Browser(user, "GetUserTasks").size(), 1u);
  EXPECT_EQ(Browser(user, "CountUserAlerts")["Result"], 0);
  // An array where an object is expected comes back as a text in "Error"; the entry still returns
  // an answer in its usual shape.
  auto bad = Browser(user, "SetViewedAlert", json::array());
  EXPECT_FALSE(bad["Error"].get<std::string>().empty());
}

TEST_F(PersonalTasksService, TheFeedIsReadAndWrittenOnlyWithTheTasksRights) {
  const std::uint64_t author = Person(kOrg, "Анна", "Автор", "author@example.test");
  const std::uint64_t assignee = Person(kOrg, "Борис", "Исполнитель", "assignee@example.test");
  const std::uint64_t reader = Person(kOrg, "Вера", "Читатель", "reader@example.test");
  const std::uint64_t stranger = Person(kOrg, "Глеб", "Чужой", "stranger@example.test");
  // This is the one subscription the test makes, so although the author is also named in the
  // assignees' meta, one new line is expected to send one mail.
  Subscribe(assignee, R"({"smtp_task_feed_added": ["1"]})");
  const std::string meta_users = json::array({{{"q", author}, {"w", kOrg}, {"u", "author@example.test"}},
                                              {{"q", assignee}, {"w", kOrg}, {"u", "assignee@example.test"}}})
                                     .dump();
  // The matrix separates three grades: author and assignee may read and write the feed, the reader
  // may only read it, and the stranger is not named at all. Open keeps it because it is not "{}".
  TaskRow r{
      .org = kOrg,
      .object = "demand",
      .object_id = 31,
      .parent_object = "demand",
      .parent_object_id = 31,
      .rights = Matrix(
          {{author, {"right_view", "right_feed"}}, {assignee, {"right_view", "right_feed"}}, {reader, {"right_view"}}}),
      .meta = R"({"default_title": "Задача", "mail_template_feed_added": "mail/feed.html"})"};
  const std::uint64_t task = Open({author, assignee}, r);
  Sql("UPDATE personal_tasks.tasks SET assignees_meta = $1::jsonb, rights = $2::jsonb WHERE id = $3",
      db::Args(meta_users, r.rights, task));
  // The task's document is demand 31. The second file hangs on demand 32 and so must not be
  // attached to this task's feed.
  const std::uint64_t own_file = StoredFile("demand", 31, "own.txt", kOrg);
  const std::uint64_t other_file = StoredFile("demand", 32, "other.txt", kOrg);

  // Gives the session's user an e-mail and a phone that must not leak. The exact comparison of
  // line["User"] below would fail if the feed returned anything beyond the id and the two names.
  auto as = [&](std::uint64_t id) {
    auto u = User(id, kOrg);
    u.Email = "secret@example.test";
    u.Phone = "+7000";
    u.UserLastname = "Фамилия" + std::to_string(id);
    return u;
  };
  struct Refusal {
    const char* name;
    std::uint64_t user;
    const char* method;
    json params;
  };
  // A single foreign file refuses the whole line, even beside a permitted one. The last case
  // repeats the permitted file 21 times, so the number of files is the sole reason left to refuse.
  const std::vector<Refusal> refusals = {
      {"reading without right_view", stranger, "TaskFeeds", {{"task_id", task}}},
      {"writing without right_view", stranger, "AddTaskFeed", {{"task_id", task}, {"message", "x"}}},
      {"writing without right_feed", reader, "AddTaskFeed", {{"task_id", task}, {"message", "x"}}},
      {"another document's file",
       author,
       "AddTaskFeed",
       {{"task_id", task}, {"message", "x"}, {"files", {own_file, other_file}}}},
      {"more than 20 files",
       author,
       "AddTaskFeed",
       {{"task_id", task}, {"message", "x"}, {"files", std::vector<std::uint64_t>(21, own_file)}}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Browser(as(c.user), c.method, c.params)["err"], "FORBIDDEN");
  }
  // A refusal must come before any effect: no line is stored and no mail goes out.
  EXPECT_EQ(Value("SELECT count(*) FROM personal_tasks.feeds"), "0");
  EXPECT_TRUE(Mail().empty());

  auto added =
      Browser(as(author), "AddTaskFeed", {{"task_id", task}, {"message", "<b>привет</b>"}, {"files", {own_file}}});
  EXPECT_EQ(added, (json{{"err", ""}, {"result", "success"}}));
  ASSERT_EQ(Mail().size(), 1u);

  // Read by the user without right_feed, since viewing the task is enough to see its feed.
  auto lines = Browser(as(reader), "TaskFeeds", {{"task_id", task}});
  EXPECT_EQ(lines["err"], "");
  ASSERT_EQ(lines["result"].size(), 1u);
  const json& line = lines["result"][0];
  // The message was sent with tags and is returned with them escaped, so a page can show it
  // without running its markup.
  EXPECT_EQ(line["Feed"], "&lt;b&gt;привет&lt;/b&gt;");
  EXPECT_EQ(line["Files"].size(), 1u);
  EXPECT_EQ(line["User"], (json{{"i", author}, {"f", ""}, {"l", "Фамилия" + std::to_string(author)}}));
  // "after" takes the id of the last line seen. With nothing newer the result is an empty array,
  // not null.
  EXPECT_EQ(Browser(as(reader), "TaskFeeds", {{"task_id", task}, {"after", line["ID"]}})["result"], json::array());

  // A line that cannot be written still mails its notice.
  const std::string too_long(70'000, 'a');
  auto failed = Browser(as(author), "AddTaskFeed", {{"task_id", task}, {"message", too_long}});
  EXPECT_EQ(failed["result"], "success");
  // The answer carries "success" and an error text together, so a caller has to look at err and
  // not at result alone.
  EXPECT_THAT(failed["err"].get<std::string>(), ::testing::HasSubstr("longer than"));
  EXPECT_EQ(Value("SELECT count(*) FROM personal_tasks.feeds"), "1");
  EXPECT_EQ(Mail().size(), 2u);
}

TEST_F(PersonalTasksService, AlertsAreTheUsersOwnAndViewedOnlyByHim) {
  constexpr std::uint64_t kUser = 71;
  const std::uint64_t older = Alert(kUser, "-2 hours");
  const std::uint64_t newer = Alert(kUser, "-1 minute", R"({"OBJECT_ID": 42, "Object_Link": "/gpz/:id:/view/:id:"})");
  const std::uint64_t broken = Alert(kUser, "-3 hours", "not json");
  Alert(kUser, "-1 hour", "{}", "viewed");
  const std::uint64_t foreign = Alert(72, "0");
  const auto user = User(kUser, kOrg);

  // Three of the user's four alerts are listed, newest first: the viewed one is left out, and the
  // one whose meta is not JSON stays.
  auto current = client_->CurrentAlerts(user);
  EXPECT_EQ(current.Error, "");
  ASSERT_EQ(current.Result.size(), 3u);
  EXPECT_EQ(current.Result[0].Id, newer);
  EXPECT_EQ(current.Result[0].HumanDate, "Только что");
  // The link is filled from OBJECT_ID in the alert's meta, 42, and not from the row's own object
  // id, which is 5. Both :id: marks are replaced.
  const std::string id = Ids().EncryptURL("42");
  EXPECT_EQ(current.Result[0].CryptLink, "/gpz/" + id + "/view/" + id);
  EXPECT_EQ(current.Result[0].MetaParsed["OBJECT_ID"], 42);
  EXPECT_EQ(current.Result[1].Id, older);
  EXPECT_EQ(current.Result[1].CryptLink, "");
  EXPECT_EQ(current.Result[2].Id, broken);
  // Unreadable meta leaves a null value for that one alert and does not fail the list or set its
  // Error.
  EXPECT_TRUE(current.Result[2].MetaParsed.is_null());
  EXPECT_EQ(client_->CountUserAlerts(user).Result, 3);

  // Another user's alert is not changed; the answer is still his own list.
  EXPECT_EQ(Browser(user, "SetViewedAlert", {{"Id", foreign}})["Result"].size(), 3u);
  EXPECT_EQ(Value("SELECT state::text FROM personal_tasks.alerts WHERE id = $1", db::Args(foreign)), "new");
  // The answer is the list after the change, so the alert just viewed is already gone and the
  // older one moves up to first place.
  auto after = client_->SetViewedAlert(user, json{{"Id", newer}}.dump());
  ASSERT_EQ(after.Result.size(), 2u);
  EXPECT_EQ(after.Result[0].Id, older);
  EXPECT_EQ(client_->CountUserAlerts(user).Result, 2);

  EXPECT_TRUE(client_->SetViewedAllAlerts(user).Result.empty());
  EXPECT_TRUE(client_->CurrentAlerts(user).Result.empty());
  EXPECT_EQ(client_->CountUserAlerts(user).Result, 0);
  // The alerts on gpz 5 have all been viewed by now, so the list is empty, and it must be an empty
  // array and not null.
  json object_alerts;
  ASSERT_THAT(
      Call("CurrentObjectAlerts", {{"UserID", kUser}, {"o", "gpz"}, {"i", Ids().EncryptURLUint(5)}}, &object_alerts),
      IsOk());
  EXPECT_EQ(object_alerts["Result"], json::array());
}

TEST_F(PersonalTasksService, DocumentAlertSettingsAndNewAlertsReachTheWorkGroup) {
  const auto user = User(81, kOrg);
  const std::string doc = Ids().EncryptURLUint(555);
  // A user who has never saved settings for the document gets an empty selection and no Result,
  // but no error either.
  auto none = client_->CurrentObjectSettings(user, json{{"o", "gpz"}, {"i", doc}}.dump());
  EXPECT_EQ(none.Error, "");
  EXPECT_TRUE(none.Selected.empty());
  EXPECT_FALSE(none.Result.has_value());

  // The user in the raw parameters is replaced by the session's.
  auto saved = client_->SaveCurrentObjectSettings(
      user, json{{"o", "gpz"}, {"i", doc}, {"u", 99}, {"s", {"a,b", "plan_due"}}}.dump());
  EXPECT_TRUE(saved.Result);
  // The comma in "a,b" checks that one event name is not split in two on its way through the
  // stored array.
  EXPECT_EQ(client_->CurrentObjectSettings(user, json{{"o", "gpz"}, {"i", doc}}.dump()).Selected,
            (std::vector<std::string>{"a,b", "plan_due"}));
  EXPECT_EQ(Value("SELECT count(*) FROM personal_tasks.alerts_user_settings WHERE user_id = 99"), "0");
  // Saving without "s" clears the choice but keeps the row with an empty list. That differs from
  // having no row, as the alerts below show.
  EXPECT_TRUE(client_->SaveCurrentObjectSettings(user, json{{"o", "gpz"}, {"i", doc}}.dump()).Result);
  EXPECT_EQ(Value("SELECT event_list::text FROM personal_tasks.alerts_user_settings WHERE user_id = 81"), "{}");

  // Users 81 (nothing chosen now), 82 (chose the event) and 83 (no settings) are in the group.
  Group("gpz", 555, R"([{"1": [81, 82]}, {"2": [83, 82]}])");
  Sql("SELECT personal_tasks.modify_alerts_user_settings(82, 'gpz', 555, '{plan_due}')");
  // Two alerts are made. User 82 chose the event and gets one although he is in the group twice,
  // and 83 gets one because having no settings means he hears of everything. User 81 has an empty
  // list and gets none.
  EXPECT_EQ(Value("SELECT personal_tasks.create_new_alert('plan_due', 'gpz', 555, '{\"object_id\": 555}')"), "2");
  EXPECT_EQ(Value("SELECT string_agg(user_id::text, ',' ORDER BY user_id) FROM personal_tasks.alerts"), "82,83");
  EXPECT_EQ(Value("SELECT personal_tasks.create_new_alert('plan_due', 'gpz', 556, '{}')"), "0");
  EXPECT_EQ(Value("SELECT personal_tasks.create_new_alert('plan_due', 'gpz', 555, 'oops')"), "<none>");
  EXPECT_EQ(client_->CountUserAlerts(User(83, kOrg)).Result, 1);
}

TEST_F(PersonalTasksService, SubscriptionsAreStoredWithTheirKeysCleaned) {
  const auto user = User(91, kOrg);
  // The typed client turns a missing subscription into an empty list, while the raw call shows the
  // NOT_FOUND underneath.
  EXPECT_TRUE(client_->UserSmtpTasksList(user).empty());
  EXPECT_THAT(Call("UserListSmtpTasks", {{"UserID", 91}}), IsError("NOT_FOUND"));
  // The "[]" of form field names is removed wherever it stands in the key, so "smtp[]_odd" is
  // stored as "smtp_odd". The values are left as they are.
  ASSERT_THAT(client_->SaveSubscription(
                  {{"smtp_task_closed[]", {"12", "15"}}, {"smtp_task_user_assigned[]", {"12"}}, {"smtp[]_odd", {"3"}}},
                  {"approval_done"}, user),
              IsOk());
  EXPECT_EQ(Value("SELECT smtp_tasks::text FROM personal_settings.subscriptions WHERE user_id = 91"),
            R"({"smtp_odd": ["3"], "smtp_task_closed": ["12", "15"], "smtp_task_user_assigned": ["12"]})");
  EXPECT_EQ(client_->UserSmtpTasksList(user).at("smtp_task_closed"), (std::vector<std::string>{"12", "15"}));
  EXPECT_EQ(client_->UserSmtpBusinessEventsList(user), (std::vector<std::string>{"approval_done"}));
  EXPECT_TRUE(client_->UserBusinessEventsList(user).empty());

  // Nulls overwrite: each of the three columns becomes an empty object, and the lists saved above
  // are not kept.
  ASSERT_THAT(Call("SaveSubscription", {{"u", 91}, {"t", nullptr}, {"se", nullptr}, {"e", nullptr}}), IsOk());
  EXPECT_EQ(Value("SELECT smtp_tasks::text || system_events::text || smtp_events::text"
                  " FROM personal_settings.subscriptions WHERE user_id = 91"),
            "{}{}{}");
  EXPECT_TRUE(client_->BusinessEventsList().empty());
}

// Needs neither database nor service, so it is a plain TEST outside the fixture.
TEST(PersonalTasksRecords, JsonDateTimeAndTaskMetaReadBackWhatTheyWrite) {
  using pt::response::JsonDateTime;
  JsonDateTime d;
  // Scan reads the database's form, with a space before the time and a short offset. Text writes a
  // "T", a space before the offset and four offset digits, so +03 becomes +0300, and the fraction
  // .25 is kept.
  ASSERT_THAT(d.Scan("2019-12-31 18:05:07.25+03"), IsOk());
  EXPECT_EQ(d.Text(), "2019-12-31T18:05:07.25 +0300");
  auto back = JsonDateTime::Parse(d.Text());
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->Time.At(), d.Time.At());
  // Parse takes only the form that Text writes: a zone name, a space in place of the "T", an
  // offset with a colon, and an empty text are each refused.
  for (const char* bad : {"2019-12-31T18:05:07 MSK", "2019-12-31 18:05:07 +0300", "2019-12-31T18:05:07+03:00", ""})
    EXPECT_THAT(JsonDateTime::Parse(bad), IsErrorCode(base::Code::kInvalid)) << bad;

  pt::response::TaskMeta meta;
  meta.Template = "kept";
  // A JSON value that is not an object and a database null are both refused, and the fields read
  // before stay untouched. A valid "{}" does reset them, so Scan replaces the old content and does
  // not merge into it.
  for (std::optional<std::string_view> bad : {std::optional<std::string_view>("5"), std::optional<std::string_view>()})
    EXPECT_THAT(meta.Scan(bad), IsError("Incompatible type for TaskMeta"));
  EXPECT_EQ(meta.Template, "kept");
  ASSERT_THAT(meta.Scan("{}"), IsOk());
  EXPECT_EQ(meta.Template, "");
  EXPECT_TRUE(meta.Consumer.ConsumerIds.empty());
}

}  // namespace
}  // namespace personal_tasks_service_test
