// The dashboard, the widgets page, the mail subscriptions, the followed tasks and the
// notifications endpoint over the real personal-tasks, calendar and subdivisions services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/widgets/widgets.h"
#include "components/workgroup/workgroup.h"
#include "controller/calendar_service.h"
#include "controller/notifications/notifications.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/personal/personal.h"
#include "server/filters/filters.h"
#include "controller/widgets/widgets.h"
#include "controller/xhr/xhr.h"
#include "services/calendar/client.h"
#include "services/personal_tasks/client.h"
#include "services/personal_tasks/init/init.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"

namespace {

using controllertest::Contains;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
namespace pt = services::personal_tasks;
namespace tasks2 = components::personal_tasks::tasks2;
namespace w = components::widgets;

// Runs the personal pages as a browser would and checks status, headers, HTML and the rows left in
// the database. The suite starts its services once and keeps them in static accessors, while each
// test gets emptied task, alert and subscription tables and a newly built `app_`. A request goes
// from `Get` or `Serve` into `app_`, whose handlers reach the data through service clients, the
// shared task engine and the widget counters. Tests that need a broken dependency call `Build`
// again with other arguments and replace `app_` before the next request.
constexpr std::string_view kOrdinaryCalendar = R"({"Holidays": [], "WorkDays": []})";

// A failed `New` drops its error and gives null. `SetUp` asserts on `Engine()`, so no test body
// runs without an engine.
std::shared_ptr<const tasks2::Engine> PagesEngine(db::Pool pool) {
  auto groups = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = pool, .firer = std::nullopt, .log = std::nullopt});
  tasks2::Engine::Handles h{.pool = pool, .work_groups = groups};
  // The feed goes in before `h` is moved into `New`; after that the handles no longer belong to
  // this function.
  h.feed.emplace(pool);
  auto engine = tasks2::Engine::New(std::move(h));
  return engine ? *engine : nullptr;
}

// Counters wired to the suite's services; a calendar that fails when `calendar_down`.
std::shared_ptr<const w::Widgets> Counters(db::Pool pool, std::shared_ptr<const services::calendar::Client> calendar,
                                           std::shared_ptr<const services::subdivisions::Client> units,
                                           bool calendar_down = false) {
  w::Widgets::Handles h{.pool = pool};
  // The clients are captured as shared pointers by value, so they live as long as the widgets that
  // hold these functions.
  h.prev_workday = [calendar, calendar_down](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
    // Only the previous workday fails here; `next_workday` ignores the flag. `kUnavailable` is
    // what the pages turn into status 503 in the failure test.
    if (calendar_down) return base::Fail(base::Code::kUnavailable, "calendar down");
    auto [day, ok] = calendar->GetPrevWorkday(at);
    if (!ok) return std::unexpected(ok.error());
    return day;
  };
  h.next_workday = [calendar](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
    auto [day, ok] = calendar->GetNextWorkday(at);
    if (!ok) return std::unexpected(ok.error());
    return day;
  };
  // The caller's page size and page number are passed on unchanged and only the ids are kept, so
  // one call gives one page of users, not the whole subtree.
  h.users_down = [units](std::uint64_t org, std::uint64_t unit, std::uint64_t rows,
                         std::uint64_t page) -> base::Result<std::vector<std::uint64_t>> {
    auto users = units->GetUsersDown(org, unit, "", rows, page);
    if (!users) return std::unexpected(users.error());
    std::vector<std::uint64_t> ids;
    for (const auto& u : users->Users.Items) ids.push_back(u.UserID);
    return ids;
  };
  return std::make_shared<const w::Widgets>(std::move(h));
}

// Whatever is costly or shared (services, engine, the boss, session cookies) is static and made
// once per suite; `deps_` and `app_` belong to one test. A test may therefore change its app
// freely, but whatever it does to the boss or to the services stays for the tests after it.
class PersonalPages : public controllertest::PageSuite {
 protected:
  // The order matters. The base suite comes first because `Services()` and `Pool()` come from it,
  // and the engine is built before the personal-tasks service that is handed it. Each early return
  // leaves `Tasks()` empty, which the assertion in `SetUp` reports as a failure unless the base
  // has already skipped the test.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    if (!Services()) return;
    Engine() = PagesEngine(Pool());
    Calendar() = std::make_unique<controllertest::CalendarService>();
    if (!Calendar()->Start(*Services(), kOrdinaryCalendar)) return;
    AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    Tasks() = AddService("personal-tasks", [](lib::rpc::Listener& l) {
      pt::init::InitServer({.pool = Pool(), .tasks = Engine(), .ids = controllertest::Ids()}, l, {});
    });
  }

  // The task client is released before the base suite shuts down, the calendar and the engine only
  // after it, so they are still there while it runs. Without the resets these function-local
  // statics would last until the process exits.
  static void TearDownTestSuite() {
    Tasks().reset();
    PageSuite::TearDownTestSuite();
    Calendar().reset();
    Engine().reset();
  }

  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure in the base `SetUp` returns only from that function, so it has to
    // be checked again here before the suite's state is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Tasks() && Engine());
    // Zero means the boss has not been created yet. The first test creates the user and the later
    // ones reuse the id, since the tables truncated below do not include users.
    if (Boss() == 0) {
      Boss() = AddRoleUser("boss", AddRouteRole("{15000,10000,10001}"), 0, "Начальник");
      ASSERT_NE(Boss(), 0u);
    }
    // Each user signs in once and the cookies are reused by the later tests, so a test that ended
    // one of these sessions would break those after it.
    if (BossCookies().empty()) BossCookies() = SignIn("boss");
    if (ClerkCookies().empty()) ClerkCookies() = SignIn("clerk");
    ASSERT_FALSE(BossCookies().empty() || ClerkCookies().empty());
    // Tests count rows exactly, so leftovers would break them. CASCADE also empties tables that
    // refer to these. The id sequences are not restarted, so tests must use the ids `Task` returns
    // and not assume that they begin at 1.
    Sql("TRUNCATE personal_tasks.tasks, personal_tasks.alerts, personal_settings.subscriptions CASCADE");
    app_ = Build(false);
  }

  // Fills `deps_` anew and makes an app from it. `calendar_down` reaches only the counters, the
  // calendar client itself keeps working; `tasks_service` is the name looked up for the
  // personal-tasks client, so an unregistered name stands for a service that cannot be reached.
  std::unique_ptr<diverere::App> Build(bool calendar_down, std::string_view tasks_service = "personal-tasks") {
    // The desk shows its clock through the time filters.
    const auto time_filters = [](tmpl::Set& set) {
      for (auto& [name, fn] : server::filters::TimeTable()) set.RegisterFilter(std::string(name), std::move(fn));
    };
    deps_.emplace(controllertest::PageDeps(controllertest::LoadSite(
        [](const std::string& name) {
          // Only templates that pass this test are loaded. The paginator lies outside both
          // prefixes and is named by itself; a page that starts to include a template from
          // elsewhere needs it added here.
          return controllertest::LayoutTemplate(name) || name.starts_with("personal/") || name.starts_with("widget/") ||
                 name == "configurator/rights/_paginator.html";
        },
        {time_filters})));
    deps_->clients.auth = Client();
    deps_->clients.personal_tasks = std::make_shared<const pt::Client>(Services()->Rpc(std::string(tasks_service)));
    auto calendar = std::make_shared<const services::calendar::Client>(Services()->Rpc("calendar"));
    deps_->clients.calendar = calendar;
    auto units = std::make_shared<const services::subdivisions::Client>(Services()->Rpc("subdivisions"));
    deps_->clients.subdivisions = units;
    // The same engine instance that the personal-tasks service was given, so handlers and service
    // work on one engine.
    deps_->tasks = Engine();
    // The counters use the pool and the calendar and subdivisions clients, not the personal-tasks
    // client. That is why the dashboard still opens when that service is gone.
    deps_->widgets = Counters(Pool(), calendar, units, calendar_down);
    // The route builders run last, when `deps_` already has its clients, engine and widgets.
    std::vector<diverere::Route> rows = controller::personal::Routes(*deps_);
    for (auto& r : controller::notifications::Routes(*deps_)) rows.push_back(std::move(r));
    for (auto& r : controller::widgets::Routes(*deps_)) rows.push_back(std::move(r));
    for (auto& r : controller::xhr::Routes(*deps_)) rows.push_back(std::move(r));
    return std::make_unique<diverere::App>(controllertest::PageApp(*deps_, std::move(rows)));
  }

  http::Response Get(const std::string& target, const std::string& cookies) const {
    return Serve(*app_, Req("GET", target, {}, cookies));
  }

  // An open task visible to and assigned to the user.
  static std::uint64_t Task(std::uint64_t user, std::uint64_t type = 4, std::string_view state = "new",
                            std::string_view number = "") {
    // For user 7 the row gets assignees {7} and rights {"7": ["right_view"]}, so both come from
    // the one parameter. The due date lies an hour ahead, which keeps the task from being overdue
    // during the test. `stoull` throws if the returned id is not a number.
    return std::stoull(
        Value("INSERT INTO personal_tasks.tasks (organization_id, assignees, task_type, current_task_state, rights,"
              " meta_info, due_date) VALUES ($1, ARRAY[$2::bigint], $3, $4, jsonb_build_object($2::text,"
              " '[\"right_view\"]'::jsonb), jsonb_build_object('title', 'Задача', 'object_meta',"
              " jsonb_build_object('Entity_number', $5::text)), now() + interval '1 hour') RETURNING id",
              db::Args(Organisation().org, user, type, state, number)));
  }

  // Finds each occurrence of the marker and cuts up to 200 bytes from there. The size of the
  // result is the number of markers, but a piece may end inside its row or run into the next one,
  // so text checked in it must stand close to the marker.
  static std::vector<std::string> Rows(const std::string& body, std::string_view marker) {
    std::vector<std::string> out;
    for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1))
      out.emplace_back(body.substr(at, 200));
    return out;
  }

  // This and the accessors below hold suite-wide state as function-local statics, created on first
  // use and returned by reference so that they can be assigned.
  static std::shared_ptr<lib::rpc::client::Client>& Tasks() {
    static std::shared_ptr<lib::rpc::client::Client> c;
    return c;
  }
  static std::shared_ptr<const tasks2::Engine>& Engine() {
    static std::shared_ptr<const tasks2::Engine> e;
    return e;
  }
  static std::unique_ptr<controllertest::CalendarService>& Calendar() {
    static std::unique_ptr<controllertest::CalendarService> c;
    return c;
  }
  static std::uint64_t& Boss() {
    static std::uint64_t id = 0;
    return id;
  }
  static std::string& BossCookies() {
    static std::string s;
    return s;
  }
  static std::string& ClerkCookies() {
    static std::string s;
    return s;
  }

  // Declared before `app_` and so destroyed after it: the app goes first, then the dependencies
  // its routes were built from.
  std::optional<middleware::deps::Deps> deps_;
  std::unique_ptr<diverere::App> app_;
};

// The tables are empty here, so page 2 of the followed tasks also shows that a page past the end
// answers 200 to the boss and not an error.
TEST_F(PersonalPages, WhoMayOpenWhat) {
  struct Case {
    const char* target;
    int signed_out, clerk, boss;
  } cases[] = {
      {"/dashboard/", 302, 200, 200},       {"/notifications/", 302, 200, 200},          {"/personal/", 302, 403, 200},
      {"/followers_tasks/", 302, 403, 200}, {"/followers_tasks/page/2/", 302, 403, 200}, {"/widget/", 302, 403, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto out = Get(c.target, "");
    EXPECT_EQ(out.Status(), c.signed_out);
    EXPECT_THAT(out.Header().Get("Location"), ::testing::HasSubstr("/login/"));
    EXPECT_EQ(Get(c.target, ClerkCookies()).Status(), c.clerk);
    EXPECT_EQ(Get(c.target, BossCookies()).Status(), c.boss);
  }
}

TEST_F(PersonalPages, NotificationsAnswerTheFixedObjectWithoutNoCache) {
  auto out = Get("/notifications/", ClerkCookies());
  // Parsed JSON is compared, so key order does not matter, but an extra key would fail.
  EXPECT_EQ(controllertest::Json(out), (json{{"a", "A"}, {"b", "B"}}));
  EXPECT_EQ(out.Header().Get("Cache-Control"), "");
  EXPECT_EQ(out.Header().Get("Expires"), "");
}

TEST_F(PersonalPages, DashboardShowsTasksAlertsAndCounters) {
  Task(Boss(), 4);
  Task(Boss(), 4);
  // Must stay out of the boss's own list and total, which remain at 2, yet it adds the second row
  // to the department widget: one for type 4, one for type 9.
  Task(Organisation().clerk, 9);
  Sql("INSERT INTO personal_tasks.alerts (user_id, object, object_id, event) VALUES ($1, 'demand', 1, 'ev_one')",
      db::Args(Boss()));
  auto out = Get("/dashboard/", BossCookies());
  ASSERT_EQ(out.Status(), 200);
  EXPECT_EQ(Rows(out.Body(), "data-test=\"task\"").size(), 2u);
  EXPECT_EQ(Rows(out.Body(), "data-test=\"alert\"").size(), 1u);
  EXPECT_TRUE(Contains(out.Body(), "ev_one"));
  // The closing `<` belongs to the check: without it a total of 20 would pass as well.
  EXPECT_TRUE(Contains(out.Body(), "data-test=\"w1-total\">2<"));
  // The boss sits in the purchasing department with the clerk, whose open task of another
  // template counts there beside the boss's own.
  EXPECT_EQ(Rows(out.Body(), "data-test=\"w2-row\"").size(), 2u);
}

TEST_F(PersonalPages, OnlyAFailedWidgetTurnsTheDashboardIntoTheErrorPage) {
  // With an alert stored for the boss, the "no-alerts" mark below can only mean that the service
  // was not reached, not that there was nothing to show.
  Sql("INSERT INTO personal_tasks.alerts (user_id, event) VALUES ($1, 'ev_one')", db::Args(Boss()));
  // The personal-tasks service unreachable: no alerts and no tasks, the page still opens.
  app_ = Build(false, "personal-tasks-gone");
  auto without_alerts = Get("/dashboard/", BossCookies());
  EXPECT_EQ(without_alerts.Status(), 200);
  EXPECT_TRUE(Contains(without_alerts.Body(), "data-test=\"no-alerts\""));

  app_ = Build(true);
  for (const char* target : {"/dashboard/", "/widget/"}) {
    SCOPED_TRACE(target);
    auto failed = Get(target, BossCookies());
    EXPECT_EQ(failed.Status(), 503);
    EXPECT_FALSE(Contains(failed.Body(), "data-test=\"widgets\""));
  }
  // Only the counters were built with the failing calendar, so a 503 here shows that this page
  // depends on them too.
  auto followed = Get("/followers_tasks/", BossCookies());
  EXPECT_EQ(followed.Status(), 503);
}

// Just the spellings "true" and "True" switch to completed tasks, seen as `data-active="0"`; other
// values, an empty one and a missing one keep the active list.
TEST_F(PersonalPages, CompletedTasksOnlyForTrue) {
  struct Case {
    const char* query;
    const char* active;
  } cases[] = {{"", "1"}, {"?c=true", "0"}, {"?c=True", "0"}, {"?c=TRUE", "1"}, {"?c=1", "1"}, {"?c=", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto out = Get(std::string("/followers_tasks/") + c.query, BossCookies());
    ASSERT_EQ(out.Status(), 200);
    EXPECT_TRUE(Contains(out.Body(), std::string("data-active=\"") + c.active + "\""));
  }
}

TEST_F(PersonalPages, FollowedTasksPageThreeAndItsLinks) {
  std::vector<std::uint64_t> ids;
  // Ids grow with each insert, so row n of the list is `ids[60 - n]`: row 51 is `ids[9]` and row
  // 60 is `ids[0]`. Ten rows on page 3 means 25 to a page.
  for (int i = 0; i < 60; ++i) ids.push_back(Task(Boss(), 4, "complete", "N-777"));
  // This task and the next must be filtered out. If either slipped through there would be 61
  // matches and 11 rows on page 3.
  Task(Boss(), 4, "complete", "X-1");  // another number
  Task(Boss(), 4, "new", "N-777");     // still open
  // The explicit +00 offset keeps the stored moment independent of the database session's time
  // zone.
  Sql("UPDATE personal_tasks.tasks SET due_date = '2026-12-31 21:46:00+00' WHERE id = $1", db::Args(ids[0]));
  auto out = Get("/followers_tasks/page/3/?st=closed&q=N-777&wfp=garbage&c=true", BossCookies());
  ASSERT_EQ(out.Status(), 200);
  // Newest change first, then the highest id: page 3 holds rows 51 to 60, the ten oldest.
  auto rows = Rows(out.Body(), "data-test=\"followed-row\"");
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_TRUE(Contains(rows.front(), "<td>" + std::to_string(ids[9]) + "</td>"));
  EXPECT_TRUE(Contains(rows.back(), "<td>" + std::to_string(ids[0]) + "</td>"));
  // The boss's own clock: Alaska, nine hours behind UTC in December.
  EXPECT_TRUE(Contains(rows.back(), "data-test=\"followed-due\">31.12.2026 12:46<")) << rows.back();

  // Links carry a fixed set of keys in alphabetical order, with unset ones left empty and `&`
  // escaped for HTML. The unknown `wfp` from the request is dropped.
  const std::string expected_query =
      "c=true&amp;doc=&amp;overdue=&amp;q=N-777&amp;s=&amp;self=&amp;st=closed&amp;type=&amp;u=&amp;w=";
  EXPECT_TRUE(Contains(out.Body(), "/followers_tasks/page/2/?" + expected_query)) << out.Body();
  EXPECT_FALSE(Contains(out.Body(), "wfp"));
  EXPECT_TRUE(Contains(out.Body(), "data-active=\"0\""));
}

TEST_F(PersonalPages, SubscriptionsAreSavedWithEveryFieldAndShownBack) {
  const std::string smtp_closed = "smtp_task_closed[]";
  // A repeated field becomes a list in posted order and loses its `[]` suffix. The query's `x=1`
  // is stored beside the form fields, while `smtp_approval` goes to its own column.
  auto saved = Serve(*app_, Req("POST", "/personal/?x=1",
                                controllertest::Body({{smtp_closed, "12"},
                                                      {smtp_closed, "15"},
                                                      {"smtp_task_user_assigned[]", "12"},
                                                      {"smtp_approval", "approval_stage"}}),
                                BossCookies()));
  EXPECT_EQ(saved.Status(), 302);
  EXPECT_EQ(saved.Header().Get("Location"), "/personal/");
  EXPECT_EQ(json::parse(Value("SELECT smtp_tasks::text FROM personal_settings.subscriptions WHERE user_id = $1",
                              db::Args(Boss()))),
            (json{{"smtp_task_closed", {"12", "15"}}, {"smtp_task_user_assigned", {"12"}}, {"x", {"1"}}}));
  EXPECT_EQ(Value("SELECT smtp_events::text FROM personal_settings.subscriptions WHERE user_id = $1", db::Args(Boss())),
            "{approval_stage}");

  // Shown back: a template of the organisation whose closing is subscribed is ticked.
  const auto tmpl_id = Value(
      "INSERT INTO configurator.task_templates (id, organization_id, title) VALUES (12, $1, 'Согласовать')"
      " ON CONFLICT (id) DO UPDATE SET organization_id = $1 RETURNING id",
      db::Args(Organisation().org));
  // The id is fixed at 12 to match the subscription saved above. The upsert's DO UPDATE lets
  // RETURNING give the id even if the row already exists; DO NOTHING would return no row then.
  ASSERT_EQ(tmpl_id, "12");
  auto page = Get("/personal/", BossCookies());
  ASSERT_EQ(page.Status(), 200);
  EXPECT_TRUE(Contains(page.Body(), R"(name="smtp_task_closed[]" value="12" checked)")) << page.Body();
  // The same template under another event stays unticked, so the tick depends on event and
  // template together.
  EXPECT_TRUE(Contains(page.Body(), R"(name="smtp_task_cancelled[]" value="12">)"));
  EXPECT_TRUE(Contains(page.Body(), R"(value="approval_stage" checked)"));

  // No approval mail ticked: an empty list of them is stored.
  auto cleared = Serve(*app_, Req("POST", "/personal/", controllertest::Body({{smtp_closed, "12"}}), BossCookies()));
  EXPECT_EQ(cleared.Status(), 302);
  // `{}` is PostgreSQL's text for an empty array; the earlier `approval_stage` must be gone, not
  // kept from the first save.
  EXPECT_EQ(Value("SELECT smtp_events::text FROM personal_settings.subscriptions WHERE user_id = $1", db::Args(Boss())),
            "{}");
}

}  // namespace
