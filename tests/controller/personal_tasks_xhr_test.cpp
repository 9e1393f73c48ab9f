// The desk, counts and task feed through "/xhr/" over the real personal-tasks service: always
// the session's user, only the ten browser methods by their exact names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/xhr/xhr.h"
#include "services/personal_tasks/client.h"
#include "services/personal_tasks/init/init.h"

namespace {

using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace pt = services::personal_tasks;
namespace tasks2 = components::personal_tasks::tasks2;

std::shared_ptr<const tasks2::Engine> TaskEngine(db::Pool pool) {
  auto groups = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = pool, .firer = std::nullopt, .log = std::nullopt});
  tasks2::Engine::Handles h{.pool = pool, .work_groups = groups};
  // The feed handle is filled in place after the aggregate, from the same pool the engine and the
  // workgroup store read, so rows a test inserts through that pool are visible to all three.
  h.feed.emplace(pool);
  auto engine = tasks2::Engine::New(std::move(h));
  return engine ? *engine : nullptr;
}

class PersonalTasksXhrPage : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Returning here leaves Engine() and Rpc() null.
    if (!Services()) return;
    // The engine is built before the service, because the service's handles copy Engine() when the
    // set-up lambda runs.
    Engine() = TaskEngine(Pool());
    Rpc() = AddService("personal-tasks", [](lib::rpc::Listener& l) {
      pt::init::InitServer({.pool = Pool(), .tasks = Engine(), .ids = controllertest::Ids()}, l, {});
    });
  }

  static void TearDownTestSuite() {
    // The client is dropped before the base suite is torn down and the engine after it, so the
    // engine outlasts whatever the base suite stops.
    Rpc().reset();
    PageSuite::TearDownTestSuite();
    Engine().reset();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Rpc() && Engine());
    // Signs in once for the suite: the cookie text lives in a static, and later tests find it
    // filled.
    if (Clerk().empty()) Clerk() = SignIn("clerk");
    ASSERT_FALSE(Clerk().empty());
    // Exact counts are asserted below, so rows left by an earlier test would break them.
    Sql("TRUNCATE personal_tasks.tasks CASCADE");
    deps_.emplace(controllertest::PageDeps(nullptr));
    deps_->clients.auth = Client();
    deps_->clients.personal_tasks = std::make_shared<const pt::Client>(Rpc());
    deps_->tasks = Engine();
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(*deps_, controller::xhr::Routes(*deps_)));
  }

  // Packs the method name and parameters as JSON into the single form field "d" and sends it with
  // the clerk's cookies, whatever user the parameters name.
  json Call(const std::string& m, const json& p = json::object()) const {
    return controllertest::Json(
        Serve(*app_, Req("POST", "/xhr/", controllertest::Body({{"d", json{{"m", m}, {"p", p}}.dump()}}), Clerk())));
  }

  // An open task assigned to the user, with the rights matrix given.
  static std::uint64_t Task(std::uint64_t assignee, const json& rights) {
    // Writes the row directly, due in one day. The returned id is parsed with stoull, which throws
    // if the insert gave no number back.
    return std::stoull(
        Value("INSERT INTO personal_tasks.tasks (organization_id, assignees, rights, due_date)"
              " VALUES ($1, ARRAY[$2::bigint], $3::jsonb, now() + interval '1 day') RETURNING id",
              db::Args(Organisation().org, assignee, rights.dump())));
  }

  static std::shared_ptr<lib::rpc::client::Client>& Rpc() {
    static std::shared_ptr<lib::rpc::client::Client> c;
    return c;
  }
  static std::shared_ptr<const tasks2::Engine>& Engine() {
    static std::shared_ptr<const tasks2::Engine> e;
    return e;
  }
  static std::string& Clerk() {
    static std::string s;
    return s;
  }

  std::optional<middleware::deps::Deps> deps_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(PersonalTasksXhrPage, TheSessionsUserIsCountedAndOnlyTheBrowserNamesAnswer) {
  const auto clerk = Organisation().clerk;
  const auto admin = Organisation().admin;
  // The matrix maps a user's id, as text, to the list of rights that user has on the task.
  const auto view = [](std::uint64_t u) { return json{{std::to_string(u), {"right_view"}}}; };
  const auto mine = Task(clerk, view(clerk));
  Task(clerk, view(clerk));
  Task(admin, view(admin));

  // The parameters name the admin, who has one task. The answer 2 is the clerk's count, which
  // shows that the UserID sent is ignored.
  EXPECT_EQ(Call("personal-tasks.CountUserTasks", {{"UserID", admin}}),
            (json{{"Error", ""}, {"Result", {{"Result", 2}, {"Error", ""}}}}));
  auto desk = Call("personal-tasks.GetUserTasks", {{"UserID", admin}});
  ASSERT_EQ(desk["Result"].size(), 2u);
  // The task inserted first comes second, so the list runs from the newer to the older.
  EXPECT_EQ(desk["Result"][1]["Id"], mine);
  EXPECT_EQ(desk["Result"][1]["CryptId"], controllertest::Ids().EncryptURLUint(mine));

  for (const std::string name : {"SaveSubscription", "GetFollowersTasks", "Request", "getusertasks"}) {
    SCOPED_TRACE(name);
    // An unlisted name, or a listed one in other case, gets an empty result with no error text.
    EXPECT_EQ(Call("personal-tasks." + name, {{"u", {admin}}, {"l", {{"l", 10}}}}),
              (json{{"Error", ""}, {"Result", json::object()}}));
  }

  const auto foreign = Task(admin, view(admin));
  EXPECT_EQ(Call("personal-tasks.TaskFeeds", {{"task_id", foreign}}),
            (json{{"Error", ""}, {"Result", {{"err", "FORBIDDEN"}, {"result", nullptr}}}}));
  // The clerk may view this task, but that right is not enough to add to its feed. A refused write
  // gives "" as its result, a refused read gives null.
  EXPECT_EQ(Call("personal-tasks.AddTaskFeed", {{"task_id", mine}, {"message", "x"}}),
            (json{{"Error", ""}, {"Result", {{"err", "FORBIDDEN"}, {"result", ""}}}}));
  EXPECT_EQ(Value("SELECT count(*) FROM personal_tasks.feeds"), "0");
}

}  // namespace
