// Handing a user's work over, as the user administration starts it: the counts answered at
// once, the replacements in work groups and open tasks done in the background on the real
// tables, the additions by the templates' rules, and the operators' reports read back from a
// monitor queue on the shared Redis.
#include "server/handover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "components/task_notices_fixture.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "lib/redis2/queue.h"
#include "services/users/request.h"
#include "support/matchers.h"
#include "support/redis.h"

namespace handover_test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

constexpr std::uint64_t kOrg = 6610;
constexpr std::uint64_t kOtherOrg = 6611;

// Gives each test two users of one organisation, an administrator of it, and hooks_ wired to real
// stores, a worker and a monitor queue. A test calls a hook, waits with Report for the background
// job to finish, and then reads the tables through Users and Assignees.
class Handover : public task_notices_fixture::NoticesSuite {
 protected:
  static void SetUpTestSuite() {
    NoticesSuite::SetUpTestSuite();
    // Without a database the monitor queue stays null. The queue's name is unique, so two runs on
    // the same shared Redis do not read each other's messages.
    if (!testsupport::PgEnv::Read()) return;
    if (auto options = testsupport::SharedRedis()) {
      auto client = lib::redis2::RedisClient::NewClient(*options);
      if (client)
        Monitor() = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("critical-notify"), *client);
    }
  }
  static void TearDownTestSuite() {
    // The key has to go before the queue is let go, since its name is read from the queue.
    if (Raw() && Monitor()) (void)Raw()->Do({"DEL", Monitor()->Key()});
    Monitor().reset();
    NoticesSuite::TearDownTestSuite();
  }

  // The return statements in the base SetUp leave only that method, so a skip or a fatal failure
  // is asked for here before anything uses the database. The queue's key is deleted for each test:
  // Messages and Of would otherwise also see what an earlier test reported.
  void SetUp() override {
    NoticesSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Monitor());
    (void)Raw()->Do({"DEL", Monitor()->Key()});
    for (auto org : {kOrg, kOtherOrg}) Organisation(org);
    old_ = Person(kOrg, "Олег", "Старый", "");
    new_ = Person(kOrg, "Нина", "Новая", "");
    // The administrator belongs to kOrg, the organisation whose tasks and contracts the tests
    // expect to change; what lies in kOtherOrg must stay as it was.
    admin_ = User(Person(kOrg, "Анна", "Админ", ""), kOrg, true);
    groups_ = std::make_shared<const components::workgroup::Store>(components::workgroup::Store::Handles{
        .pool = Pool(), .firer = std::nullopt, .log = components::event_log::Store(Pool())});
    worker_ = std::make_shared<server::JobWorker>();
    Wire(worker_);
  }

  // Builds hooks_ anew around the given worker, with the same groups, tasks and monitor queue.
  // SetUp uses it for the ordinary worker, and AFullQueueStartsNothing to swap in a worker with a
  // queue of one place and to swap it out again.
  void Wire(std::shared_ptr<server::JobWorker> worker) {
    hooks_ = server::UserHandover({.groups = groups_,
                                   .tasks = Wired(),
                                   .notifier = std::make_shared<const lib::criticalnotify::Notifier>(Monitor()),
                                   .worker = std::move(worker)});
  }

  // The administrator is always the one who makes the change. For an addition the user goes in
  // from, and to is 0.
  services::users::request::UpdateUserInDocs Request(std::uint64_t from, std::uint64_t to) const {
    return {.UserID = from, .NewUserID = to, .ChangerID = admin_.UserID, .Changer = admin_};
  }

  // The monitor messages, oldest first.
  static std::vector<json> Messages() {
    std::vector<json> out;
    auto r = Raw()->Do({"LRANGE", Monitor()->Key(), "0", "-1"});
    EXPECT_TRUE(r.has_value());
    if (!r) return out;
    // The list holds the newest message at its head, so it is walked from the tail.
    for (auto it = r->elements.rbegin(); it != r->elements.rend(); ++it) {
      // A message is JSON within JSON: the envelope's Payload is a string that has to be parsed a
      // second time.
      auto envelope = json::parse(it->str);
      out.push_back(json::parse(envelope.at("Payload").get<std::string>()));
    }
    return out;
  }
  // Waits for a message of the info; its data map, or null after 20 seconds.
  static json Report(const std::string& info) {
    // The job runs on another thread, so the queue is polled: 400 tries, 50 ms apart. Tests read
    // the tables only after this returns, which makes the report the sign that the job is done.
    // After a timeout the null result makes a caller's value() throw, so the test does not go on
    // with unfinished rows.
    for (int i = 0; i < 400; ++i) {
      for (const auto& m : Messages())
        if (m.value("Info", "") == info) return m.at("Data").at(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no report " << info;
    return nullptr;
  }
  // Takes what is in the queue now and does not wait. An empty result proves that nothing was
  // reported only once the job's closing report has been seen.
  static std::vector<json> Of(const std::string& info) {
    std::vector<json> out;
    for (const auto& m : Messages())
      if (m.value("Info", "") == info) out.push_back(m);
    return out;
  }

  static std::string Users(const std::string& kind, std::uint64_t id) {
    return Value(
        "SELECT W.users::text FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
        " WHERE O.object_name = $1 AND O.object_value = $2",
        db::Args(kind, id));
  }
  // The text of a bigint array has no spaces, for example {5,7}, which is the form List builds.
  static std::string Assignees(std::uint64_t task) {
    return Value("SELECT assignees::text FROM personal_tasks.tasks WHERE id = $1", db::Args(task));
  }
  // Inserts a task and returns its id; the state may also be a closed one, to show that such tasks
  // are passed over. The row is updated once after the insert, so a trigger that refuses updates
  // must be created after this call.
  std::uint64_t OpenTask(std::uint64_t org, const std::string& assignees, const std::string& state = "new") const {
    const std::string meta = "{\"organization_id\": " + std::to_string(org) + "}";
    const auto id = Insert({.org = org, .state = state, .assignees = assignees, .meta = meta});
    // A task keeps its assignees' records beside their ids, as assignment writes them.
    Sql("UPDATE personal_tasks.tasks T SET assignees_meta = (SELECT jsonb_agg(jsonb_build_object('q', U.user_id,"
        " 'w', U.organization_id, 'o', U.user_firstname, 'p', U.user_lastname, 'a', U.user_middlename)"
        " ORDER BY array_position(T.assignees, U.user_id)) FROM passport.users U WHERE U.user_id = ANY (T.assignees))"
        " WHERE T.id = $1",
        db::Args(id));
    return id;
  }
  // Writes ids as a PostgreSQL array: 5 and 7 give {5,7}, and no ids give {}. The opening brace
  // makes the size 1, so a comma goes in only from the second id on.
  static std::string List(std::initializer_list<std::uint64_t> ids) {
    std::string out = "{";
    for (auto id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
    return out + "}";
  }
  static std::string S(std::uint64_t id) { return std::to_string(id); }

  // Returned by reference, so that the suite's set-up can fill it and its tear-down can empty it.
  // It outlives the single tests, which each have a fixture object of their own.
  static std::shared_ptr<lib::redis2::mq::Queue>& Monitor() {
    static std::shared_ptr<lib::redis2::mq::Queue> q;
    return q;
  }

  std::uint64_t old_ = 0, new_ = 0;
  lib::auth::User admin_;
  std::shared_ptr<const components::workgroup::Store> groups_;
  std::shared_ptr<server::JobWorker> worker_;
  controller::configurator::users::WorkGroups hooks_;
};

// A saved group has one map per role: {"1": [old, 9], "2": [6]} becomes {"1": [new, 9]} and {"2":
// [6]}. Ids other than the old user's keep their place, and a list that already had the new user
// ends with him twice.
TEST_F(Handover, ReplacingInGroupsSplitsRolesAndKeepsEveryOtherId) {
  const auto o = S(old_), n = S(new_);
  struct Case {
    std::uint64_t doc;
    std::string before;
    std::vector<std::string> after;  // the saved maps, in any order
  };
  const std::vector<Case> cases{
      {661001, "[{\"1\": [" + o + ", 9], \"2\": [6]}]", {"{\"1\": [" + n + ", 9]}", "{\"2\": [6]}"}},
      // a new user listed already stands there twice
      {661002, "[{\"3\": [" + n + ", " + o + "]}]", {"{\"3\": [" + n + ", " + n + "]}"}},
  };
  for (const auto& tc : cases) Group("demand", tc.doc, tc.before);
  Group("demand", 661003, "[{\"1\": [9]}]");  // not his: untouched

  auto count = hooks_.UserWGsUpdate(Request(old_, new_));
  ASSERT_THAT(count, IsOk());
  // Only 661001 and 661002 list the old user, so the answer is 2, and the report that follows
  // later must name the same total.
  EXPECT_EQ(*count, 2u);
  const json report = Report("Reassigned workgroups by change users");
  EXPECT_EQ(report.value("Total", 0), 2);
  EXPECT_EQ(report.value("Users", ""), o + " => " + n);
  // Saved and expected maps are both parsed and dumped again, so neither spacing nor the order of
  // the maps can make them differ.
  for (const auto& tc : cases) {
    std::vector<std::string> maps, expected;
    for (const auto& m : json::parse(Users("demand", tc.doc))) maps.push_back(m.dump());
    for (const auto& m : tc.after) expected.push_back(json::parse(m).dump());
    EXPECT_THAT(maps, ::testing::UnorderedElementsAreArray(expected)) << tc.before;
  }
  EXPECT_EQ(Users("demand", 661003), "[{\"1\": [9]}]");
  EXPECT_TRUE(Of("Error change workgroups by change users").empty());
}

// A user found nowhere is no error: both hooks answer 0 and both reports still arrive.
TEST_F(Handover, AUserInNothingIsCountedZeroTwiceAndReportedSo) {
  auto groups = hooks_.UserWGsUpdate(Request(old_, new_));
  auto tasks = hooks_.ReplaceAssignee(Request(old_, new_));
  ASSERT_THAT(groups, IsOk());
  ASSERT_THAT(tasks, IsOk());
  EXPECT_EQ(*groups, 0u);
  EXPECT_EQ(*tasks, 0u);
  // The default of -1 tells a report without a Total from one whose Total is 0.
  EXPECT_EQ(Report("Reassigned workgroups by change users").value("Total", -1), 0);
  const json done = Report("Reassigned tasks by change users");
  EXPECT_EQ(done.value("Total", -1), 0);
  EXPECT_EQ(done.at("Tasks"), json::array());
}

// Of the five tasks two count: the one the old user holds alone and the one he shares with the new
// user. Two others drop out by their state, complete and canceled, and the last by its
// organisation.
TEST_F(Handover, ReplacingInTasksChangesOnlyOpenTasksOfTheOrganisation) {
  const auto open = OpenTask(kOrg, List({old_}));
  const auto both = OpenTask(kOrg, List({old_, new_}));
  const auto closed = OpenTask(kOrg, List({old_}), "complete");
  const auto canceled = OpenTask(kOrg, List({old_}), "canceled");
  const auto foreign = OpenTask(kOtherOrg, List({old_}));

  auto count = hooks_.ReplaceAssignee(Request(old_, new_));
  ASSERT_THAT(count, IsOk());
  EXPECT_EQ(*count, 2u);
  const json report = Report("Reassigned tasks by change users");
  EXPECT_EQ(report.value("Total", 0), 2);
  EXPECT_THAT(report.at("Tasks").get<std::vector<std::uint64_t>>(), ElementsAre(both, open));  // newest first

  EXPECT_EQ(Assignees(open), List({new_}));
  EXPECT_EQ(Assignees(both), List({new_, new_}));  // kept as the replacement makes it
  EXPECT_EQ(Assignees(closed), List({old_}));
  EXPECT_EQ(Assignees(canceled), List({old_}));
  EXPECT_EQ(Assignees(foreign), List({old_}));

  // [old, new] → [new, new]: one removal line, no assignment line, the labels once each
  std::vector<std::string> lines;
  auto feed = components::personal_tasks::feed::Store(Pool()).Feed(both, 0);
  ASSERT_THAT(feed, IsOk());
  for (const auto& m : *feed) lines.push_back(m.Feed);
  EXPECT_THAT(lines, ElementsAre("Пользователь Олег И. Старый перестал быть исполнителем"));
  auto task = Wired()->GetAnyTask(both);
  ASSERT_THAT(task, IsOk());
  const auto& labels = task->RightsMatrix.at(S(new_));
  // A set drops repeats, so equal sizes mean that no label stands twice, although the new user is
  // now listed twice among the assignees.
  EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size());
  EXPECT_TRUE(Of("Error saving task").empty());
  EXPECT_TRUE(Of("Error assigning to a task").empty());
}

// Tasks are replaced newest first, so the failing one, made second, comes before the other. That
// the other one ends with the new user shows that the job went on after the error.
TEST_F(Handover, AFailingSaveIsReportedAndTheNextTaskStillDone) {
  const auto first = OpenTask(kOrg, List({old_}));
  const auto failing = OpenTask(kOrg, List({old_}));
  // The database refuses the one row, as it would a row it cannot take.
  Sql("CREATE FUNCTION personal_tasks.refuse_update() RETURNS trigger LANGUAGE plpgsql AS"
      " $$ BEGIN RAISE EXCEPTION 'task row refused'; END $$");
  // PostgreSQL takes no bound parameters in CREATE TRIGGER, so the id is written into the
  // statement's text.
  Sql("CREATE TRIGGER refuse_one BEFORE UPDATE ON personal_tasks.tasks FOR EACH ROW WHEN (OLD.id = " + S(failing) +
      ") EXECUTE FUNCTION personal_tasks.refuse_update()");
  auto count = hooks_.ReplaceAssignee(Request(old_, new_));
  ASSERT_THAT(count, IsOk());
  EXPECT_EQ(*count, 2u);
  // The trigger must stay until the closing report is in: dropped earlier, it could be gone before
  // the job reaches the row. It is then dropped before its function, which it depends on.
  const json report = Report("Reassigned tasks by change users");
  Sql("DROP TRIGGER refuse_one ON personal_tasks.tasks");
  Sql("DROP FUNCTION personal_tasks.refuse_update()");
  // The total is the number of tasks found, not of those saved: it stays 2 with one save refused.
  EXPECT_EQ(report.value("Total", 0), 2);
  const auto errors = Of("Error saving task");
  ASSERT_EQ(errors.size(), 1u);
  const json data = errors[0].at("Data").at(0);
  EXPECT_EQ(data.value("Task", 0u), failing);
  EXPECT_THAT(data.value("Error", ""), ::testing::HasSubstr("task row refused"));
  // TaskMeta travels as a string holding JSON, so it is parsed before its type is checked.
  EXPECT_TRUE(json::parse(data.value("TaskMeta", "")).is_object());
  EXPECT_EQ(errors[0].value("MessageType", 0), 1);
  EXPECT_EQ(Assignees(failing), List({old_}));
  EXPECT_EQ(Assignees(first), List({new_}));
}

// The first row's save changes the second row after the batch that holds both was read: the
// second is replaced as it stands now, not as the batch read it.
TEST_F(Handover, ARowChangedAfterItsBatchWasReadIsReplacedAsItStandsNow) {
  const auto o = S(old_), n = S(new_), a = S(admin_.UserID);
  Group("demand", 661301, "[{\"1\": [" + o + "]}]");
  Group("demand", 661302, "[{\"1\": [" + o + "]}]");
  // Finds the id of a document's work group row, as text, because it is written into the trigger
  // statements below.
  const auto row = [](std::uint64_t doc) {
    return S(
        Id("SELECT W.id FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
           " WHERE O.object_name = 'demand' AND O.object_value = $1",
           db::Args(doc)));
  };
  const auto older = OpenTask(kOrg, List({old_}));
  const auto newer = OpenTask(kOrg, List({old_}));  // replaced first: newest first
  // When 661301 is saved, this rewrites 661302 to hold the old user under role 1 and the
  // administrator under role 2. Saving 661302 from the batch's copy would lose role 2. The test
  // relies on 661301 being saved first; in the other order the trigger would put the old user back
  // into a finished row.
  Sql("CREATE FUNCTION workgroups.meanwhile() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " UPDATE workgroups.items SET users = '[{\"1\": [" +
      o + "]}, {\"2\": [" + a + "]}]' WHERE id = " + row(661302) + "; RETURN NULL; END $$");
  Sql("CREATE TRIGGER meanwhile AFTER UPDATE ON workgroups.items FOR EACH ROW WHEN (OLD.id = " + row(661301) +
      ") EXECUTE FUNCTION workgroups.meanwhile()");
  // The same for tasks: saving the newer one appends the administrator to the older, so [old]
  // becomes [old, admin] and must end as [new, admin]. The expected list also holds the job to one
  // update of the newer task, since a second would append the administrator again.
  Sql("CREATE FUNCTION personal_tasks.meanwhile() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " UPDATE personal_tasks.tasks SET assignees = assignees || " +
      a + "::bigint WHERE id = " + S(older) + "; RETURN NULL; END $$");
  Sql("CREATE TRIGGER meanwhile AFTER UPDATE ON personal_tasks.tasks FOR EACH ROW WHEN (OLD.id = " + S(newer) +
      ") EXECUTE FUNCTION personal_tasks.meanwhile()");

  ASSERT_THAT(hooks_.UserWGsUpdate(Request(old_, new_)), IsOk());
  ASSERT_THAT(hooks_.ReplaceAssignee(Request(old_, new_)), IsOk());
  const json groups = Report("Reassigned workgroups by change users");
  const json tasks = Report("Reassigned tasks by change users");
  // The part of the table's name before the dot is the schema of its function: "workgroups.items"
  // gives workgroups.meanwhile().
  for (const std::string table : {"workgroups.items", "personal_tasks.tasks"}) {
    Sql("DROP TRIGGER meanwhile ON " + table);
    Sql("DROP FUNCTION " + table.substr(0, table.find('.')) + ".meanwhile()");
  }
  EXPECT_EQ(groups.value("Total", 0), 2);
  EXPECT_EQ(tasks.value("Total", 0), 2);
  EXPECT_EQ(Users("demand", 661301), "[{\"1\": [" + n + "]}]");
  EXPECT_EQ(Users("demand", 661302), "[{\"1\": [" + n + "]}, {\"2\": [" + a + "]}]");
  EXPECT_EQ(Assignees(newer), List({new_}));
  EXPECT_EQ(Assignees(older), List({new_, admin_.UserID}));
  EXPECT_TRUE(Of("Error change workgroups by change users").empty());
  EXPECT_TRUE(Of("Error saving task").empty());
  EXPECT_TRUE(Of("Error assigning to a task").empty());
}

// With no place left in the worker's queue both hooks must answer kUnavailable at once, leave the
// rows alone and report nothing.
TEST_F(Handover, AFullQueueStartsNothing) {
  Group("demand", 661101, "[{\"1\": [" + S(old_) + "]}]");
  const auto task = OpenTask(kOrg, List({old_}));
  auto worker = std::make_shared<server::JobWorker>(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  // This job holds the worker until release is set, so that whatever is posted after it has to
  // queue.
  ASSERT_TRUE(worker->Post([&started, released](const std::stop_token&) {
    started.set_value();
    released.wait();
  }));
  // The job must have left the queue before the next one is posted; otherwise it could still fill
  // the one place itself and the second Post would be refused.
  started.get_future().wait();
  ASSERT_TRUE(worker->Post([](const std::stop_token&) {}));  // the one place of the queue
  Wire(worker);
  EXPECT_THAT(hooks_.UserWGsUpdate(Request(old_, new_)), IsErrorCode(base::Code::kUnavailable));
  EXPECT_THAT(hooks_.ReplaceAssignee(Request(old_, new_)), IsErrorCode(base::Code::kUnavailable));
  // Release comes before the worker is let go, because until then its running job sits in wait()
  // and cannot end.
  release.set_value();
  worker.reset();
  Wire(worker_);
  EXPECT_EQ(Users("demand", 661101), "[{\"1\": [" + S(old_) + "]}]");
  EXPECT_EQ(Assignees(task), List({old_}));
  EXPECT_TRUE(Messages().empty());
}

// Adds what placing a user by rules needs: a role the old user holds, and in each organisation a
// contract type whose work group rules name that role.
class HandoverAdd : public Handover {
 protected:
  void SetUp() override {
    Handover::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    role_ = Id("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'Куратор') RETURNING role_id",
               db::Args(kOrg));
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, ARRAY[$3::bigint])",
        db::Args(old_, kOrg, role_));
    // The order matters to the tests: types_[0] is the type of kOrg and types_[1] that of
    // kOtherOrg.
    for (auto org : {kOrg, kOtherOrg}) {
      const auto type =
          Id("INSERT INTO configurator.contract_templates (template_name, description, meta_info, organization_id,"
             " user_id) VALUES ('Поставка', '', '{}', $1, 1) RETURNING template_id",
             db::Args(org));
      Sql("SELECT configurator.save_workgroup_rules(0, 'contract', $1, $2)",
          db::Args(type,
                   "{\"" + S(role_) + "\": {\"RuleAlias\": \"all\", \"Changable\": false, \"Imported\": false}}"));
      types_.push_back(type);
    }
  }
  // Sets the members of the group that belongs to the new contract. The UPDATE inserts nothing, so
  // it counts on the contract's insert having brought the object and its work group row into
  // being.
  std::uint64_t Contract(std::uint64_t org, std::uint64_t type, const std::string& users) {
    const auto id =
        Id("INSERT INTO contracts.contracts (template_id, organization_id, user_id) VALUES ($1, $2, $3)"
           " RETURNING contracts_id",
           db::Args(type, org, admin_.UserID));
    Sql("UPDATE workgroups.items SET users = $2::jsonb WHERE object_id ="
        " (SELECT object_id FROM objects.object WHERE object_name = 'contract' AND object_value = $1)",
        db::Args(id, users));
    return id;
  }
  std::uint64_t role_ = 0;
  std::vector<std::uint64_t> types_;
};

// Only the contract lacking the user changes: its {"9": [5]} stays and a map for his role is added
// after it. One that lists him gets no second entry, the other organisation's is left alone, and a
// contract without a group is not given one.
TEST_F(HandoverAdd, AddsTheUserWhereTheRulesPlaceHimAndOnlyThere) {
  const auto r = S(role_), o = S(old_);
  const auto lacking = Contract(kOrg, types_[0], "[{\"9\": [5]}]");
  const auto listed = Contract(kOrg, types_[0], "[{\"" + r + "\": [" + o + "]}]");
  const auto foreign = Contract(kOtherOrg, types_[1], "[{\"9\": [5]}]");
  const auto groupless = Contract(kOrg, types_[0], "[]");
  Sql("DELETE FROM workgroups.items WHERE object_id ="
      " (SELECT object_id FROM objects.object WHERE object_name = 'contract' AND object_value = $1)",
      db::Args(groupless));

  // No report is waited for here: the rows are read straight after the call, so the additions must
  // be done when it returns.
  hooks_.UserWGsAdd(Request(old_, 0));
  EXPECT_EQ(Users("contract", lacking), "[{\"9\": [5]}, {\"" + r + "\": [" + o + "]}]");
  EXPECT_EQ(Users("contract", listed), "[{\"" + r + "\": [" + o + "]}]");
  EXPECT_EQ(Users("contract", foreign), "[{\"9\": [5]}]");
  EXPECT_EQ(Users("contract", groupless), "<none>");
  const auto reports = Of("Added user to workgroups");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value("MessageType", 0), -1);
  EXPECT_THAT(reports[0].at("Data").at(0).at("Report").get<std::vector<std::string>>(),
              ElementsAre("Added user " + o + " to role " + r + " workgroup of contract " + S(lacking)));
}

TEST_F(HandoverAdd, AFailingRuleBuilderChangesNothingAndSaysNothing) {
  const auto lacking = Contract(kOrg, types_[0], "[{\"9\": [5]}]");
  // The real function is renamed, not dropped, so it can be put back for later tests. The raising
  // one must be dropped before the name is restored, since two functions cannot share a name and
  // argument types in one schema.
  Sql("ALTER FUNCTION workgroups.build_users_jsonb(text, bigint, bigint, bigint) RENAME TO build_users_jsonb_kept");
  Sql("CREATE FUNCTION workgroups.build_users_jsonb(text, bigint, bigint, bigint) RETURNS jsonb LANGUAGE plpgsql"
      " AS $$ BEGIN RAISE EXCEPTION 'rules unreadable'; END $$");
  hooks_.UserWGsAdd(Request(old_, 0));
  Sql("DROP FUNCTION workgroups.build_users_jsonb(text, bigint, bigint, bigint)");
  Sql("ALTER FUNCTION workgroups.build_users_jsonb_kept(text, bigint, bigint, bigint) RENAME TO build_users_jsonb");
  EXPECT_EQ(Users("contract", lacking), "[{\"9\": [5]}]");
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace handover_test
