// The dashboard counters over the real views, the real calendar service with a calendar file of
// its own, the real subdivisions service, and a fixed clock in a zone with summer time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/widgets/widgets.h"
#include "controller/calendar_service.h"
#include "services/auth_fixture.h"
#include "lib/hdates/hdates.h"
#include "services/calendar/calendar.h"
#include "services/calendar/client.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"
#include "support/matchers.h"

namespace {

using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace w = components::widgets;
using std::chrono::system_clock;

// Wednesday 11 March 2026 is a holiday; Berlin moves its clocks forward on Sunday 29 March.
constexpr std::string_view kCalendar = R"({"Holidays": ["11.03.2026"], "WorkDays": []})";

// A wall-clock moment in the suite's zone.
system_clock::time_point At(int year, unsigned month, unsigned day, int hour, int minute = 0) {
  using namespace std::chrono;
  // The sum is a local time without a zone, and FromLocal turns it into an instant: 3 March 2026
  // 10:00 in Berlin is 09:00 UTC. The zone is set in SetUpTestSuite, so this must not be called
  // from a static initialiser, which would run before that.
  const auto local = local_days(std::chrono::year{year} / month / day) + hours(hour) + minutes(minute);
  return system_clock::time_point(services::calendar::FromLocal(local_seconds(local)).At());
}

std::string Stamp(system_clock::time_point t) {
  // Postgres keeps timestamps to the microsecond, so the moment is cut to that. Cases that sit
  // exactly on a window's edge depend on the stored and the compared value being equal.
  return lib::sql::Date(std::chrono::floor<std::chrono::microseconds>(t)).Value();
}

// Runs the counters against the real database with a calendar and a subdivisions service behind
// RPC clients. The suite hooks start the services and hold the clients in function-local statics,
// SetUp checks that they exist and clears the tasks, and Make builds a fresh Widgets with a frozen
// clock for each question. Tests insert rows with Task or plain SQL and compare the counts. Tables
// other than the tasks are not cleared between tests, so a test that depends on them truncates
// them itself.
class WidgetsSuite : public authtest::AuthSuite {
 protected:
  static void SetUpTestSuite() {
    // The old values are taken before they are overwritten. A variable that was not set leaves its
    // optional empty, and the teardown then unsets it again.
    if (const char* tz = std::getenv("TZ")) SavedZone() = tz;
    if (const char* tz = std::getenv(lib::hdates::kZoneVariable)) SavedSystemZone() = tz;
    // The system zone counts; the process's is another on purpose.
    ::setenv(lib::hdates::kZoneVariable, "Europe/Berlin", 1);
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // Both zones are in place before the base suite and the services start, so nothing started
    // here sees the old ones.
    AuthSuite::SetUpTestSuite();
    if (!Services()) return;
    Calendar() = std::make_unique<controllertest::CalendarService>();
    // If the calendar does not start, the clients below stay null and the assertion in SetUp
    // reports it for each test.
    if (!Calendar()->Start(*Services(), kCalendar)) return;
    (void)Services()->Serve("subdivisions",
                            [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    CalendarClient() = std::make_shared<const services::calendar::Client>(Services()->Rpc("calendar"));
    Subdivisions() = std::make_shared<const services::subdivisions::Client>(Services()->Rpc("subdivisions"));
  }

  static void TearDownTestSuite() {
    // The clients were made from Services(), so they are released before the base suite is torn
    // down.
    CalendarClient().reset();
    Subdivisions().reset();
    AuthSuite::TearDownTestSuite();
    Calendar().reset();
    if (SavedSystemZone())
      ::setenv(lib::hdates::kZoneVariable, SavedSystemZone()->c_str(), 1);
    else
      ::unsetenv(lib::hdates::kZoneVariable);
    SavedSystemZone().reset();
    if (SavedZone())
      ::setenv("TZ", SavedZone()->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  void SetUp() override {
    AuthSuite::SetUp();
    // A skip or a failed ASSERT in the base SetUp returns from that function alone, so it has to
    // be checked here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(CalendarClient() && Subdivisions());
    // CASCADE also empties the tables that refer to the tasks by foreign key.
    Sql("TRUNCATE personal_tasks.tasks CASCADE");
  }

  // The counters at a fixed moment, wired to the services as start-up wires them.
  static w::Widgets Make(system_clock::time_point now, w::Settings settings = {}) {
    // The moment is captured by value, so the clock stands still however often it is read.
    w::Widgets::Handles h{.pool = Pool(), .settings = settings, .now = [now] { return now; }};
    // The client answers with a day and a status as a pair. The wrapper folds them into one Result
    // and passes the error on unchanged, so a failed lookup cannot pass for a date.
    h.prev_workday = [c = CalendarClient()](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
      auto [day, ok] = c->GetPrevWorkday(at);
      if (!ok) return std::unexpected(ok.error());
      return day;
    };
    h.next_workday = [c = CalendarClient()](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
      auto [day, ok] = c->GetNextWorkday(at);
      if (!ok) return std::unexpected(ok.error());
      return day;
    };
    // Rows and page go through untouched, so the paging is decided by the counters and not by this
    // wrapper. Of each user only the id is kept, in the order the service gave.
    h.users_down = [s = Subdivisions()](std::uint64_t org, std::uint64_t unit, std::uint64_t rows,
                                        std::uint64_t page) -> base::Result<std::vector<std::uint64_t>> {
      auto users = s->GetUsersDown(org, unit, "", rows, page);
      if (!users) return std::unexpected(users.error());
      std::vector<std::uint64_t> ids;
      for (const auto& u : users->Users.Items) ids.push_back(u.UserID);
      return ids;
    };
    return w::Widgets(std::move(h));
  }

  // The subdivision matters as well as the user: the workload table starts from it and covers the
  // units below.
  static lib::auth::User Clerk() {
    lib::auth::User u;
    u.UserID = Organisation().clerk;
    u.OrganizationID = Organisation().org;
    u.SubdivisionID = Organisation().dept;
    return u;
  }

  // An open task of the template assigned to the user; due NULL when not given.
  static void Task(std::uint64_t user, std::uint64_t type, system_clock::time_point created,
                   std::optional<system_clock::time_point> due, std::string_view state = "new") {
    // A missing due date is bound as SQL NULL. The task gets a single assignee, and the default
    // state "new" counts as open, while the tests use "complete" for a closed one.
    Sql("INSERT INTO personal_tasks.tasks (organization_id, assignees, task_type, date_created, due_date,"
        " current_task_state) VALUES ($1, ARRAY[$2::bigint], $3, $4::timestamptz, $5::timestamptz, $6)",
        db::Args(Organisation().org, user, type, Stamp(created),
                 due ? std::optional<std::string>(Stamp(*due)) : std::nullopt, state));
  }

  static std::optional<std::string>& SavedZone() {
    static std::optional<std::string> z;
    return z;
  }
  static std::optional<std::string>& SavedSystemZone() {
    static std::optional<std::string> z;
    return z;
  }
  static std::unique_ptr<controllertest::CalendarService>& Calendar() {
    static std::unique_ptr<controllertest::CalendarService> c;
    return c;
  }
  static std::shared_ptr<const services::calendar::Client>& CalendarClient() {
    static std::shared_ptr<const services::calendar::Client> c;
    return c;
  }
  static std::shared_ptr<const services::subdivisions::Client>& Subdivisions() {
    static std::shared_ptr<const services::subdivisions::Client> c;
    return c;
  }
};

// Both spans are whole 24-hour days, cut toward zero, between the moment and the midnight that
// starts the neighbouring workday. Friday 6 March 10:00 is 82 - 48 = 34 hours after Thursday's
// midnight, giving 1, and 62 hours before Monday's, giving -2. On Tuesday 10 March the holiday
// pushes the next workday to Thursday, 38 hours ahead, giving -1.
TEST_F(WidgetsSuite, DaySpansFollowTheCalendarAndTheClock) {
  struct Case {
    const char* name;
    system_clock::time_point now;
    std::int64_t since_prev, since_next;
  } cases[] = {
      {"Tuesday 10:00", At(2026, 3, 3, 10), 1, 0},
      {"Monday 10:00 after a weekend", At(2026, 3, 2, 10), 3, 0},
      {"Friday 10:00 before a weekend", At(2026, 3, 6, 10), 1, -2},
      {"Tuesday 10:00 before the holiday", At(2026, 3, 10, 10), 1, -1},
      {"Thursday 10:00 after the holiday", At(2026, 3, 12, 10), 2, 0},
      {"Saturday 10:00", At(2026, 3, 14, 10), 1, -1},
      // 71.5 hours from Friday's midnight: the lost hour makes it two whole days.
      {"Monday 00:30 after the clocks went forward", At(2026, 3, 30, 0, 30), 2, 0},
      {"Monday 10:00 after the clocks went forward", At(2026, 3, 30, 10), 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spans = Make(c.now).Spans();
    ASSERT_THAT(spans, IsOk());
    EXPECT_EQ(spans->since_prev, c.since_prev);
    EXPECT_EQ(spans->since_next, c.since_next);
  }
}

// The new window reaches back as many days as the span since the previous workday: one on Tuesday,
// three on Monday. The upcoming window reaches one day further than the span to the next workday:
// one day on Tuesday, three on Friday. The far edges are exclusive, so 71:59 hours ahead on Friday
// counts and 72 does not. A task due exactly now is neither upcoming nor outdated.
TEST_F(WidgetsSuite, TaskWindowsCountEachTaskOnce) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const auto tuesday = At(2026, 3, 3, 10);
  const auto monday = At(2026, 3, 2, 10);
  const auto friday = At(2026, 3, 6, 10);
  // A month back lies outside the new window of each case, so the cases with a due date test that
  // date alone.
  const auto old = At(2026, 2, 2, 10);
  struct Case {
    const char* name;
    system_clock::time_point now, created;
    std::optional<system_clock::time_point> due;
    std::uint64_t is_new, upcoming, outdated;
  } cases[] = {
      {"created 23 hours ago is new", tuesday, tuesday - hours(23), std::nullopt, 1, 0, 0},
      {"created exactly a day ago is not new", tuesday, tuesday - hours(24), std::nullopt, 0, 0, 0},
      {"Monday: created on Friday is new", monday, monday - hours(71), std::nullopt, 1, 0, 0},
      {"Monday: created exactly three days ago is not new", monday, monday - hours(72), std::nullopt, 0, 0, 0},
      {"due exactly now is neither", tuesday, old, tuesday, 0, 0, 0},
      {"due a minute ago is outdated", tuesday, old, tuesday - minutes(1), 0, 0, 1},
      {"due within the day is upcoming", tuesday, old, tuesday + hours(23) + minutes(59), 0, 1, 0},
      {"due in a whole day is not upcoming yet", tuesday, old, tuesday + hours(24), 0, 0, 0},
      {"Friday: due Monday 09:59 is upcoming", friday, old, friday + hours(71) + minutes(59), 0, 1, 0},
      {"Friday: due in three whole days is not", friday, old, friday + hours(72), 0, 0, 0},
  };
  const auto clerk = Clerk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table, which is why Total is 1 throughout.
    Sql("TRUNCATE personal_tasks.tasks CASCADE");
    Task(clerk.UserID, 4, c.created, c.due);
    auto counts = Make(c.now).UsersTasksGet(clerk);
    ASSERT_THAT(counts, IsOk());
    EXPECT_EQ(counts->Total, 1u);
    EXPECT_EQ(counts->New, c.is_new);
    EXPECT_EQ(counts->Upcoming, c.upcoming);
    EXPECT_EQ(counts->Outdated, c.outdated);
  }
}

// Five tasks are set and two count: the overdue one and the one without a due date. The others
// differ from the first in one thing each: the template, the closed state or the assignee.
TEST_F(WidgetsSuite, OnlyTheUsersOpenTasksOfTheTemplateCount) {
  const auto now = At(2026, 3, 10, 10);
  const auto clerk = Clerk();
  // Thirty hours back is outside Tuesday's one-day window, so these tasks are not new.
  const auto yesterday = now - std::chrono::hours(30);
  Task(clerk.UserID, 4, yesterday, now - std::chrono::hours(1));
  Task(clerk.UserID, 4, yesterday, std::nullopt);
  Task(clerk.UserID, 5, yesterday, now - std::chrono::hours(1));
  Task(clerk.UserID, 4, yesterday, now - std::chrono::hours(1), "complete");
  Task(Organisation().plain, 4, yesterday, now - std::chrono::hours(1));

  auto counts = Make(now).UsersTasksGet(clerk);
  ASSERT_THAT(counts, IsOk());
  EXPECT_EQ(counts->Total, 2u);
  EXPECT_EQ(counts->Outdated, 1u);

  // Another task template configured: the other open task counts instead.
  auto other = Make(now, {.task_types = {5}}).UsersTasksGet(clerk);
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(other->Total, 1u);

  // Only the user id changes, so the empty answer comes from having no tasks and not from another
  // organisation or subdivision.
  lib::auth::User nobody = clerk;
  nobody.UserID = Organisation().admin;
  auto none = Make(now).UsersTasksGet(nobody);
  ASSERT_THAT(none, IsOk());
  // The counts are unsigned, so a zero sum shows in one check that all four are zero.
  EXPECT_EQ(none->Total + none->New + none->Upcoming + none->Outdated, 0u);
}

TEST_F(WidgetsSuite, TheSettingNamesTheTemplatesWhoseTasksCount) {
  const auto now = At(2026, 3, 10, 10);
  const auto clerk = Clerk();
  const auto org = Organisation().org;
  // Templates as the seed makes them: set by approval stages, one a document kind. Their ids
  // stay clear of template 4.
  std::uint64_t next = std::stoull(Value("SELECT greatest(coalesce(max(id), 0), 4) FROM configurator.task_templates"));
  // Inserts a template under the next id and returns that id. The caller supplies the organisation
  // and the meta information, the two things the word "approval" is matched on.
  auto task_template = [&](std::uint64_t organization, std::string_view meta) -> std::uint64_t {
    Sql("INSERT INTO configurator.task_templates (id, organization_id, title, meta_info)"
        " VALUES ($1, $2, 't', $3::jsonb)",
        db::Args(++next, organization, meta));
    return next;
  };
  // The five templates differ in what "approval" has to look at: two have the right setter, one
  // has none, one has another, and the last has the right one in a different organisation.
  const auto demand = task_template(org, R"({"setter": "ByApproval", "task_object": "demand"})");
  const auto contract = task_template(org, R"({"setter": "ByApproval", "task_object": "contract"})");
  const auto plain = task_template(org, R"({"task_object": "demand"})");
  const auto other_setter = task_template(org, R"({"setter": "OnContractTreeHead"})");
  const auto foreign = task_template(org + 1000, R"({"setter": "ByApproval"})");
  const auto yesterday = now - std::chrono::hours(30);
  // The demand template is listed twice and so gets two tasks. With the single contract task, that
  // makes the 3 expected for "approval".
  for (const auto type : {std::uint64_t{4}, demand, demand, contract, plain, other_setter, foreign})
    Task(clerk.UserID, type, yesterday, now - std::chrono::hours(1));
  // A closed task and another user's task of a matching template, which must stay out under every
  // setting below.
  Task(clerk.UserID, demand, yesterday, std::nullopt, "complete");
  Task(Organisation().plain, demand, yesterday, std::nullopt);

  // Each total is a sum over the tasks set above: " approval , 4" is two for demand, one for
  // contract and one for template 4, so 4.
  struct Case {
    std::string setting;
    std::uint64_t total;
  } cases[] = {
      {"", 1},  // template 4 alone
      {"approval", 3},
      {" approval , 4", 4},
      {fmt::format("{},{}", plain, other_setter), 2},
      {fmt::format("{}, approval", demand), 3},  // a template named twice counts once
      {fmt::format("{}", foreign), 1},           // named by id, whatever its organisation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The text goes through the same reader as the configuration, so the spaces and the list
    // syntax are tested together with the counting.
    auto settings = w::ReadSettings({{"widget-task-type", c.setting}});
    ASSERT_THAT(settings, IsOk());
    auto counts = Make(now, *settings).UsersTasksGet(clerk);
    ASSERT_THAT(counts, IsOk());
    EXPECT_EQ(counts->Total, c.total);
    // The clerk's open tasks were all due an hour ago, so the outdated count must equal the total.
    EXPECT_EQ(counts->Outdated, c.total);
  }
}

// An error from the calendar must reach the caller with its code, not turn into zero counts.
TEST_F(WidgetsSuite, ACalendarFailureIsTheAnswer) {
  w::Widgets::Handles h{.pool = Pool(), .now = [] { return At(2026, 3, 10, 10); }};
  h.prev_workday = [](const lib::sql::Date&) -> base::Result<lib::sql::Date> {
    return base::Fail(base::Code::kUnavailable, "calendar down");
  };
  // Both directions fail alike, so the result does not depend on which workday is asked for first.
  h.next_workday = h.prev_workday;
  EXPECT_THAT(w::Widgets(std::move(h)).UsersTasksGet(Clerk()), IsErrorCode(base::Code::kUnavailable));
}

// Checks who gets a row, in what order, and which procedures are active or finished. The order is
// by name and not by id.
TEST_F(WidgetsSuite, WorkloadCoversTheSubtreeByName) {
  const auto now = At(2026, 3, 10, 10);
  const auto org = Organisation();
  // The new surname puts this user ahead of the clerk in the table and gives the first row a known
  // name.
  Sql("UPDATE passport.users SET user_lastname = 'Андреев' WHERE user_id = $1", db::Args(org.plain));
  // Other tests leave procedures behind, and those would change the figures here.
  Sql("TRUNCATE procedure_1.procedures, procedure_1.lots CASCADE");
  const auto hour = std::chrono::hours(1);
  Task(org.plain, 4, now - 10 * hour, now - hour);
  // The template here is 9, not the configured 4, and the task still counts: the workload takes
  // open tasks of any template.
  Task(org.plain, 9, now - 10 * hour, now + hour);
  Task(org.outsider, 9, now - 10 * hour, now + hour);  // another branch of the tree
  // Procedures of the clerk: two active (one of last year), finished this year and last year.
  auto procedure = [&](std::uint64_t user, std::string_view state, system_clock::time_point created,
                       std::optional<std::string> lot_state) {
    const auto id = Value(
        "INSERT INTO procedure_1.procedures (organization_id, user_id, meta_info, created_at)"
        " VALUES ($1, $2, jsonb_build_object('state', $3::text), $4::timestamptz) RETURNING id",
        db::Args(org.org, user, state, Stamp(created)));
    if (lot_state)
      Sql("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, jsonb_build_object('state', $2::text)),"
          " ($1, jsonb_build_object('state', $2::text))",
          db::Args(std::stoull(id), *lot_state));
  };
  procedure(org.clerk, "state_published", now - 24 * hour, std::nullopt);
  // An active procedure counts whatever its year, so this one from 2025 makes the second of two.
  procedure(org.clerk, "state_initial", At(2025, 6, 1, 10), std::nullopt);
  // Half past midnight on 1 January in Berlin is still 31 December in UTC, so this counts as
  // finished this year only if the year is taken in the local zone. The next one, an hour earlier,
  // belongs to 2025 and is left out.
  procedure(org.clerk, "state_finished", At(2026, 1, 1, 0, 30), "state_lot_finished_success");
  procedure(org.clerk, "state_finished", At(2025, 12, 31, 23, 30), "state_lot_finished_fail");
  // Neither the draft state nor the published lots count, so this adds to neither column.
  procedure(org.clerk, "state_draft", now, "state_lot_published");
  procedure(org.outsider, "state_published", now, std::nullopt);

  auto rows = Make(now).UsersWorkloadGet(Clerk());
  ASSERT_THAT(rows, IsOk());
  // The outsider has a task and a procedure but sits in another branch, so only two rows come
  // back.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].UserID, org.plain);
  EXPECT_EQ((*rows)[0].UserName, "Андреев Имя");
  EXPECT_EQ((*rows)[0].Total, 2u);
  EXPECT_EQ((*rows)[0].Outdated, 1u);
  EXPECT_EQ((*rows)[0].ActiveProcs + (*rows)[0].FinishedProcs, 0u);
  EXPECT_EQ((*rows)[1].UserID, org.clerk);
  EXPECT_EQ((*rows)[1].Total, 0u);
  EXPECT_EQ((*rows)[1].ActiveProcs, 2u);
  EXPECT_EQ((*rows)[1].FinishedProcs, 1u);

  // A user without a subdivision has nobody below him: an empty table, not a failure.
  lib::auth::User loose = Clerk();
  // Zero stands for no subdivision; the rest of the user stays as it was.
  loose.SubdivisionID = 0;
  auto empty = Make(now).UsersWorkloadGet(loose);
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->empty());
}

TEST_F(WidgetsSuite, WorkloadListsTheFirst999UsersOfTheSubtree) {
  const auto now = At(2026, 3, 10, 10);
  const auto org = Organisation();
  // A thousand users in one statement, enough to push the subtree over the limit of 999 rows.
  Sql("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_lastname)"
      " SELECT $1, $2, 'many' || g, 'Many' FROM generate_series(1, 1000) g",
      db::Args(org.org, org.team));
  Sql("TRUNCATE procedure_1.procedures, procedure_1.lots CASCADE");
  // The subtree now holds 1002 users by id; the last one is on the second page. They stay: the
  // other cases' users come first by id.
  const auto last = std::stoull(Value("SELECT max(user_id) FROM passport.users WHERE user_login LIKE 'many%'"));
  const auto within = std::stoull(Value("SELECT min(user_id) FROM passport.users WHERE user_login LIKE 'many%'"));
  Task(last, 4, now, std::nullopt);
  Task(within, 4, now, std::nullopt);
  auto rows = Make(now).UsersWorkloadGet(Clerk());
  // The cleanup comes before the assertions because a failed ASSERT would leave the function at
  // once.
  Sql("DELETE FROM personal_tasks.tasks");
  ASSERT_THAT(rows, IsOk());
  // Users with nothing to show get no row, so the single row belongs to the one user with a task
  // inside the limit.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].UserID, within);
}

// From 10 March the window for plan positions and contracts ends 30 days on, on 9 April, and the
// one for payments 15 days on, on 25 March. Dates already past still count, so each group has two
// hits: one ahead and one behind.
TEST_F(WidgetsSuite, DocumentsCountTheUsersDatesThatDrawNear) {
  const auto now = At(2026, 3, 10, 10);
  const auto org = Organisation();
  const auto clerk = org.clerk;
  Sql("TRUNCATE gpz.gpz_items, procedure_1.procedures, contracts.contracts, contracts.payments,"
      " contracts.cl_docs_counts CASCADE");
  // Builds the meta information as the documents store it, with doubled braces standing for
  // literal ones. A draft dated 20.03.2026 gives {"state": "state_draft", "form_values":
  // {"purchase_plan_start": {"v": "20.03.2026"}}}.
  auto form = [](std::string_view state, std::string_view field, std::string_view date) {
    return fmt::format(R"({{"state": "{}", "form_values": {{"{}": {{"v": "{}"}}}}}})", state, field, date);
  };
  // Plan positions: soon, past, irrelevant, in a procedure, too far, another user's.
  auto item = [&](std::uint64_t user, std::string_view state, std::string_view date) {
    return Value(
        "INSERT INTO gpz.gpz_items (organization_id, user_id, meta_info) VALUES ($1, $2, $3::jsonb)"
        " RETURNING id",
        db::Args(org.org, user, form(state, "purchase_plan_start", date)));
  };
  item(clerk, "state_draft", "20.03.2026");
  item(clerk, "state_draft", "01.01.2026");
  item(clerk, "state_irrelevant", "20.03.2026");
  // Equal to the first position in all but the procedure attached to it below, so that link alone
  // must keep it out.
  const auto taken = item(clerk, "state_draft", "20.03.2026");
  Sql("INSERT INTO procedure_1.procedures (organization_id, user_id, gpz_item_id) VALUES ($1, $2, $3)",
      db::Args(org.org, clerk, std::stoull(taken)));
  item(clerk, "state_draft", "15.04.2026");
  item(org.plain, "state_draft", "20.03.2026");
  // Contracts: template 2 soon and past, template 1, finished, too far.
  auto contract = [&](std::uint64_t template_id, std::string_view state, std::string_view date) {
    return std::stoull(
        Value("INSERT INTO contracts.contracts (organization_id, user_id, template_id, meta_info)"
              " VALUES ($1, $2, $3, $4::jsonb) RETURNING contracts_id",
              db::Args(org.org, clerk, template_id, form(state, "contract_end_date", date))));
  };
  // Of the contracts set here, this one and the next count for template 2. The last one, dated 20
  // April, lies past the 9 April edge.
  const auto live = contract(2, "state_contract_progress", "01.04.2026");
  contract(2, "state_contract_progress", "01.02.2026");
  const auto other_template = contract(1, "state_contract_progress", "01.04.2026");
  const auto finished = contract(2, "state_contract_finished", "01.04.2026");
  contract(2, "state_contract_progress", "20.04.2026");
  // Payment stages: open and soon, closed by a document, too far, of a finished contract.
  auto stage = [&](std::uint64_t contract_id, std::string_view date) {
    return Value("INSERT INTO contracts.payments (contracts_id, meta_info) VALUES ($1, $2::jsonb) RETURNING id",
                 db::Args(contract_id, form("", "payment_date", date)));
  };
  stage(live, "20.03.2026");
  // Payments are not tied to the configured contract template, so this overdue stage of a template
  // 1 contract is the second hit.
  stage(other_template, "01.03.2026");
  const auto closed = stage(live, "20.03.2026");
  // A counter of one for this stage marks it as closed. Its date is the same as the first stage's,
  // so the counter makes the difference.
  Sql("INSERT INTO contracts.cl_docs_counts (contracts_id, object, object_id, counter_value)"
      " VALUES ($1, 'payments', $2, 1)",
      db::Args(live, std::stoull(closed)));
  stage(live, "30.03.2026");
  stage(finished, "20.03.2026");

  auto docs = Make(now).DocumentsGet(Clerk());
  ASSERT_THAT(docs, IsOk());
  EXPECT_EQ(docs->UpcomingPurchase, 2u);
  EXPECT_EQ(docs->UpcomingContracts, 2u);
  EXPECT_EQ(docs->UpcomingPayments, 2u);

  // Another contract template configured: only its contract counts.
  auto other = Make(now, {.contract_template = 1}).DocumentsGet(Clerk());
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(other->UpcomingContracts, 1u);
}

// The open assignments keep their task's due date: every change of a task that moves its
// date, its assignees or its state moves the workload's counts with it.
TEST_F(WidgetsSuite, WorkloadFollowsEveryChangeOfTheTasksDates) {
  const auto now = At(2026, 3, 10, 10);
  const auto org = Organisation();
  const auto hour = std::chrono::hours(1);
  // Leftover procedures would add rows to the table, and the maps compared below allow no extra
  // users.
  Sql("TRUNCATE procedure_1.procedures, procedure_1.lots CASCADE");
  Task(org.plain, 4, now - 10 * hour, now - hour);
  Task(org.plain, 4, now - 10 * hour, std::nullopt);
  // The lower id is the first task, the one that starts out overdue. Most steps change it, and the
  // second task stays with the plain user.
  const std::string task = Value("SELECT min(id) FROM personal_tasks.tasks");
  // The steps build on one another, so their order matters. After "closed" the date moves without
  // any visible change, and "reopened" then has to show the new date: both users get the task back
  // as overdue, 2 and 2 for one, 1 and 1 for the other.
  struct Step {
    const char* name;
    std::string sql;
    std::uint64_t plain_total, plain_outdated, clerk_total, clerk_outdated;
  } steps[] = {
      {"as set", "SELECT 1", 2, 1, 0, 0},
      {"due later",
       "UPDATE personal_tasks.tasks SET due_date = '{now}'::timestamptz + interval '1 hour' WHERE id = {task}", 2, 0, 0,
       0},
      {"due before now again, every task",
       "UPDATE personal_tasks.tasks SET due_date = '{now}'::timestamptz - interval '1 hour'", 2, 2, 0, 0},
      {"handed to the clerk and moved later in one statement",
       "UPDATE personal_tasks.tasks SET assignees = ARRAY[{clerk}::bigint],"
       " due_date = '{now}'::timestamptz + interval '1 hour' WHERE id = {task}",
       1, 1, 1, 0},
      {"shared by both",
       "UPDATE personal_tasks.tasks SET assignees = ARRAY[{clerk}, {plain}]::bigint[] WHERE id = {task}", 2, 1, 1, 0},
      {"closed", "UPDATE personal_tasks.tasks SET current_task_state = 'complete' WHERE id = {task}", 1, 1, 0, 0},
      {"moved while closed",
       "UPDATE personal_tasks.tasks SET due_date = '{now}'::timestamptz - interval '2 hours' WHERE id = {task}", 1, 1,
       0, 0},
      {"reopened", "UPDATE personal_tasks.tasks SET current_task_state = 'new' WHERE id = {task}", 2, 2, 1, 1},
      {"no due date", "UPDATE personal_tasks.tasks SET due_date = NULL WHERE id = {task}", 2, 1, 1, 0},
      {"deleted", "DELETE FROM personal_tasks.tasks WHERE id = {task}", 1, 1, 0, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The statement is known only at run time, hence fmt::runtime. Steps may leave out some of the
    // named arguments, which fmt accepts.
    Sql(fmt::format(fmt::runtime(step.sql), fmt::arg("task", task), fmt::arg("now", Stamp(now)),
                    fmt::arg("clerk", org.clerk), fmt::arg("plain", org.plain)));
    // Looks at the stored copies directly, before the counts. IS DISTINCT FROM treats two NULLs as
    // equal and a NULL against a date as different, so the step without a due date is checked as
    // well.
    EXPECT_EQ(Value("SELECT count(*) FROM personal_tasks.open_assignments A JOIN personal_tasks.tasks T"
                    " ON T.id = A.task_id WHERE A.due_date IS DISTINCT FROM T.due_date"),
              "0");
    auto rows = Make(now).UsersWorkloadGet(Clerk());
    ASSERT_THAT(rows, IsOk());
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> got;
    for (const auto& r : *rows) got[r.UserID] = {r.Total, r.Outdated};
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> want;
    // A user with no open tasks has no row at all, so a zero total must be absent from the
    // expected map and not present as zeros.
    if (step.plain_total) want[org.plain] = {step.plain_total, step.plain_outdated};
    if (step.clerk_total) want[org.clerk] = {step.clerk_total, step.clerk_outdated};
    EXPECT_EQ(got, want);
  }
}

// The counters read the documents' rows through indexes of their own; the views of the schema
// "counters" define what they count. Over documents at the edges of every condition, both give
// the same numbers at several moments.
TEST_F(WidgetsSuite, CountsAgreeWithTheCountersViews) {
  const auto org = Organisation();
  const auto clerk = org.clerk;
  // Both sides count everything the user owns, so the tables start empty and hold just the rows
  // made below.
  Sql("TRUNCATE gpz.gpz_items, procedure_1.procedures, procedure_1.lots, contracts.contracts, contracts.payments,"
      " contracts.cl_docs_counts CASCADE");
  auto form = [](std::string_view state, std::string_view field, std::string_view date) {
    return fmt::format(R"({{"state": "{}", "form_values": {{"{}": {{"v": "{}"}}}}}})", state, field, date);
  };
  // Dates around the windows of the moments below, summer time included, and ones that do not read.
  const std::vector<std::string> dates = {"09.03.2026", "10.03.2026", "08.04.2026", "09.04.2026", "10.04.2026",
                                          "25.03.2026", "29.03.2026", "30.03.2026", "31.02.2026", "1.4.2026",
                                          "2026-04-01", "",           "30.04.2026"};
  // The remainders of the index spread the conditions over the rows: every fourth position is
  // irrelevant, two belong to the other user and one is deleted. The expected numbers are not
  // written out, since the views supply them.
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const std::string& d = dates[i];
    const std::string state = i % 4 == 0 ? "state_irrelevant" : "state_draft";
    const auto item = std::stoull(
        Value("INSERT INTO gpz.gpz_items (organization_id, user_id, meta_info, deleted) VALUES ($1, $2, $3::jsonb, $4)"
              " RETURNING id",
              db::Args(org.org, i % 5 == 4 ? org.plain : clerk, form(state, "purchase_plan_start", d), i == 7)));
    // Procedures made from some positions: live, deleted.
    if (i % 3 == 1)
      Sql("INSERT INTO procedure_1.procedures (organization_id, user_id, gpz_item_id, deleted) VALUES ($1, $2, $3, $4)",
          db::Args(org.org, clerk, item, i % 2 == 0));
    // Templates run from 1 to 3 while the checks ask for 1 and 2, so some contracts must never
    // count. Rows 5 and 11 are canceled and row 8 is deleted.
    const auto contract = std::stoull(
        Value("INSERT INTO contracts.contracts (organization_id, user_id, template_id, meta_info, is_deleted)"
              " VALUES ($1, $2, $3, $4::jsonb, $5) RETURNING contracts_id",
              db::Args(org.org, clerk, 1 + i % 3,
                       form(i % 6 == 5 ? "state_contract_canceled" : "state_contract_progress", "contract_end_date", d),
                       i == 8)));
    for (std::size_t k = 0; k < 3; ++k) {
      // The dates are shifted by the stage number and wrap round at the end of the list, so a
      // contract's stages have different dates from one another.
      const auto stage = std::stoull(
          Value("INSERT INTO contracts.payments (contracts_id, meta_info, is_deleted) VALUES ($1, $2::jsonb, $3) "
                "RETURNING id",
                db::Args(contract, form("", "payment_date", dates[(i + k) % dates.size()]), k == 2 && i % 2 == 0)));
      // Closing-document counters: none, zero, one.
      if (k > 0)
        Sql("INSERT INTO contracts.cl_docs_counts (contracts_id, object, object_id, counter_value)"
            " VALUES ($1, 'payments', $2, $3)",
            db::Args(contract, stage, k - 1));
    }
  }
  // Procedures by state and year, with lots live and deleted, finished and not.
  const std::vector<std::string> lot_states = {"state_lot_finished_fail", "state_lot_finished_fail_planing_contract",
                                               "state_lot_finished_fail_no_planing_contract",
                                               "state_lot_finished_success", "state_lot_published"};
  // Around the local year's ends (an hour ahead of UTC in winter).
  const std::vector<std::string> created = {"2025-12-31 22:59:59+00", "2025-12-31 23:00:00+00",
                                            "2026-06-01 10:00:00+00", "2026-12-31 22:59:59+00",
                                            "2026-12-31 23:00:00+00"};
  // States repeat every four rows and creation times every five, so in 40 rows each pairing turns
  // up twice. The same remainder of three picks the owner and the number of lots: the plain user's
  // procedures have none, the clerk's have one or two.
  for (std::size_t i = 0; i < 40; ++i) {
    const auto id = std::stoull(
        Value("INSERT INTO procedure_1.procedures (organization_id, user_id, meta_info, created_at, deleted)"
              " VALUES ($1, $2, jsonb_build_object('state', $3::text), $4::timestamptz, $5) RETURNING id",
              db::Args(org.org, i % 3 == 0 ? org.plain : clerk,
                       std::vector<std::string>{"state_initial", "state_published", "state_finished", ""}[i % 4],
                       created[i % created.size()], i % 11 == 10)));
    // The lots of one procedure take neighbouring states from the list, so a procedure can have
    // one finished lot and one that is not, or a live and a deleted one.
    for (std::size_t k = 0; k < i % 3; ++k)
      Sql("INSERT INTO procedure_1.lots (procedure_id, meta_info, deleted)"
          " VALUES ($1, jsonb_build_object('state', $2::text), $3)",
          db::Args(id, lot_states[(i + k) % lot_states.size()], (i + k) % 7 == 3));
  }

  // A Postgres array literal, cast to text[] in the query, with the contract states that neither
  // contracts nor payments may have to be counted.
  const std::string left_out = "{state_contract_not_actual,state_contract_canceled,state_contract_finished}";
  // The moments near midnight tell a count of calendar days from a count of hours across the clock
  // change. From 10 March 23:30, 30 calendar days end on 9 April at 23:30 but 720 hours end on 10
  // April at 00:30, which would let in a document dated 10.04.2026.
  for (const auto now : {At(2026, 3, 10, 10), At(2026, 3, 10, 23, 30), At(2026, 3, 15, 0, 30), At(2026, 12, 31, 23)}) {
    SCOPED_TRACE(Stamp(now));
    for (std::uint64_t contract_template : {1, 2}) {
      auto docs = Make(now, {.contract_template = contract_template}).DocumentsGet(Clerk());
      ASSERT_THAT(docs, IsOk());
      // The three numbers are compared as one string, so a mismatch prints them all. Positions and
      // contracts look 30 days ahead and payments 15, and the template enters the contract figure
      // alone.
      EXPECT_EQ(fmt::format("{} {} {}", docs->UpcomingPurchase, docs->UpcomingContracts, docs->UpcomingPayments),
                Value("SELECT (SELECT count(*) FROM counters.gpz_items_by_states WHERE user_id = $1"
                      "   AND procedure_id = 0 AND state <> 'state_irrelevant'"
                      "   AND purchase_plan_start < $2::timestamptz + interval '30 days')"
                      " || ' ' || (SELECT count(*) FROM counters.contracts_by_states WHERE user_id = $1"
                      "   AND template_id = $3 AND state <> ALL($4::text[])"
                      "   AND contract_end_date < $2::timestamptz + interval '30 days')"
                      " || ' ' || (SELECT count(*) FROM counters.contracts_current_payments WHERE user_id = $1"
                      "   AND close_docs_count = 0 AND state <> ALL($4::text[])"
                      "   AND payment_date < $2::timestamptz + interval '15 days')",
                      db::Args(clerk, Stamp(now), contract_template, left_out)));
    }
    auto rows = Make(now).UsersWorkloadGet(Clerk());
    ASSERT_THAT(rows, IsOk());
    std::string got;
    // One entry a user, in the order returned, so the comparison below covers the sorting as well
    // as the numbers.
    for (const auto& r : *rows) got += fmt::format("{} {} {} {};", r.UserID, r.Total, r.ActiveProcs, r.FinishedProcs);
    // The total is a fixed 0 because this test sets no tasks. DISTINCT keeps a procedure with
    // several lots from counting more than once, and users with neither kind are dropped, as the
    // table drops them. The year runs from midnight on 1 January 2026 in Berlin, included, to the
    // same moment of 2027, excluded: 23:00 UTC on 31 December 2025 is in, one second earlier is
    // out.
    EXPECT_EQ(got,
              Value("SELECT coalesce(string_agg(user_id || ' 0 ' || a || ' ' || f || ';', '' ORDER BY user_name,"
                    " user_id), '') FROM (SELECT user_id, user_name,"
                    " count(DISTINCT id) FILTER (WHERE procedure_state IN ('state_initial', 'state_published')) AS a,"
                    " count(DISTINCT id) FILTER (WHERE lot_state IN ('state_lot_finished_fail',"
                    "   'state_lot_finished_fail_planing_contract', 'state_lot_finished_fail_no_planing_contract',"
                    "   'state_lot_finished_success') AND proc_created >= $3::timestamptz"
                    "   AND proc_created < $4::timestamptz) AS f"
                    " FROM counters.procedures_by_states WHERE user_id = ANY (ARRAY[$1, $2]::bigint[])"
                    " GROUP BY user_id, user_name) P WHERE a + f > 0",
                    db::Args(clerk, org.plain, Stamp(At(2026, 1, 1, 0)), Stamp(At(2027, 1, 1, 0)))));
  }
}

TEST(WidgetsSettings, TemplateIdsAreWholeNumbersFromOne) {
  // With no settings given, the tasks of template 4 and the contracts of template 2 count, and the
  // approval word is off.
  auto defaults = w::ReadSettings({});
  ASSERT_THAT(defaults, IsOk());
  EXPECT_EQ(defaults->task_types, std::vector<std::uint64_t>{4});
  EXPECT_FALSE(defaults->approval_tasks);
  EXPECT_EQ(defaults->contract_template, 2u);
  auto set = w::ReadSettings({{"widget-task-type", "7"}, {"widget-contract-template", "9"}});
  ASSERT_THAT(set, IsOk());
  EXPECT_EQ(set->task_types, std::vector<std::uint64_t>{7});
  EXPECT_EQ(set->contract_template, 9u);
  // The last value is 2 to the power of 63, one more than a signed 64-bit number holds. It would
  // fit an unsigned one, so the upper limit is that of a bigint column.
  for (const char* bad : {"0", "-1", "x", "99999999999999999999", "9223372036854775808"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(w::ReadSettings({{"widget-task-type", bad}}), IsErrorCode(base::Code::kInvalid));
    EXPECT_THAT(w::ReadSettings({{"widget-contract-template", bad}}), IsErrorCode(base::Code::kInvalid));
  }
  // The contract setting is a single number and takes no blanks, whereas the task setting is a
  // list and accepts the same text "4 ".
  EXPECT_THAT(w::ReadSettings({{"widget-contract-template", "4 "}}), IsErrorCode(base::Code::kInvalid));
}

TEST(WidgetsSettings, TaskTemplatesAreAListOfIdsAndTheApprovalWord) {
  std::string most = "1";
  // Builds "1,2,3" and so on up to the permitted number of ids. The extra 101 then makes the list
  // one entry too long, with every entry valid in itself.
  for (std::size_t i = 2; i <= w::kMaxTaskTypes; ++i) most += fmt::format(",{}", i);
  const std::string too_many = most + ",101";
  // The ids keep the order in which they were written and blanks around an entry are ignored. The
  // word "approval" adds no id but sets the flag, and repeating it changes nothing.
  struct Case {
    std::string value;
    std::vector<std::uint64_t> ids;
    bool approval;
  } good[] = {
      {"4 ", {4}, false},           {"7,3, 9", {7, 3, 9}, false},    {"approval", {}, true},
      {"approval, 12", {12}, true}, {"approval,approval", {}, true},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.value);
    auto s = w::ReadSettings({{"widget-task-type", c.value}});
    ASSERT_THAT(s, IsOk());
    EXPECT_EQ(s->task_types, c.ids);
    EXPECT_EQ(s->approval_tasks, c.approval);
  }
  // The word does not use up a place: a full list of ids with "approval" added is still accepted.
  auto most_ids = w::ReadSettings({{"widget-task-type", most + ",approval"}});
  ASSERT_THAT(most_ids, IsOk());
  EXPECT_EQ(most_ids->task_types.size(), w::kMaxTaskTypes);
  // Covers empty entries at the start, middle and end, wrong separators, near misses of the word,
  // and a list with one bad entry, which is refused as a whole. The explicit length of 3 keeps the
  // zero byte in the string; without it the text would end at the comma and repeat "4,".
  const std::string bad_values[] = {",",        "4,",        ",4",         "4,,5", "4;5", "4 5",
                                    "Approval", "approvals", "approval 4", "4,0",  "4,x", std::string("4,\0", 3),
                                    too_many};
  for (const std::string& bad : bad_values) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(w::ReadSettings({{"widget-task-type", bad}}), IsErrorCode(base::Code::kInvalid));
  }
}

}  // namespace
