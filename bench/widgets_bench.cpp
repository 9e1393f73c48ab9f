// The dashboard counters over a large installation:
//
//   widgets_bench   UsersTasksGet, UsersWorkloadGet and DocumentsGet for a user whose subtree
//                   holds 999 users, over 1,000,000 tasks (200,000 open), 100,000 procedures with
//                   a lot each, 100,000 plan positions and 50,000 contracts with 300,000 payment
//                   stages.
//   widgets pages   "/dashboard/" and "/followers_tasks/page/3/" with a state and a type filter
//                   over the same rows, as that user (a viewer of one task in seven) gets them
//                   through the router, with the personal-tasks and auth services on loopback.
//
// The counts are read straight from the database pool as the pages read them; the calendar and
// the subdivisions service are replaced by answers given in memory, so only the queries are
// measured. TOLM_BENCH_WIDGETS_SCALE (default 1) scales the rows. Needs TOLM_BENCH_PG, and for
// the pages TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/widgets/widgets.h"
#include "components/workgroup/workgroup.h"
#include "controller/personal/personal.h"
#include "lib/auth/user.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/personal_tasks/client.h"
#include "server/startup.h"
#include "services/personal_tasks/init/init.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::widgets_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;

// The fill spreads its rows with g % kUsers, the subtree stub returns this many ids, and the
// workload benchmark requires this many rows, so all three follow this one number.
constexpr int kUsers = 999;

// The state behind all five benchmarks: the three counter calls use it directly, and the page
// benchmarks build on its pool, widgets and user.
struct Stack {
  std::optional<db::Pool> pool;
  std::shared_ptr<components::widgets::Widgets> widgets;
  lib::auth::User user;
  std::string login;
};

// Unset means full size. atof gives 0 for text that is not a number, and a scale of 0 leaves the
// generated tables without new rows.
double Scale() {
  const char* s = std::getenv("TOLM_BENCH_WIDGETS_SCALE");
  return s ? std::atof(s) : 1.0;
}

// Spreads rows over the users by row number g. The arrays are 1-based, so 1 + g % 999 reaches 1 to
// 999 and needs `users` to hold kUsers ids. Task g = 35, for instance, goes to the 36th user with
// type 6, is open (35 % 5 = 0), was due 65 hours ago (35 - 100) and lets the first user view it
// (35 % 7 = 0).
void Fill(db::Pool& pool, std::uint64_t org, const std::vector<std::uint64_t>& users) {
  const double k = Scale();
  // The cast drops the fraction: at a scale of 0.00015, 50,000 contracts become 7.
  const auto n = [k](double rows) { return static_cast<std::int64_t>(rows * k); };
  // One array text serves all the statements, each of which casts it back with $2::bigint[].
  const std::string ids = lib::sql::SliceUint(users).Value();
  // Tasks: one in five open, each assigned to one user of the subtree, ten templates.
  Exec(pool,
       "INSERT INTO personal_tasks.tasks (organization_id, assignees, task_type, current_task_state, date_created,"
       " due_date, rights) SELECT $1, ARRAY[($2::bigint[])[1 + g % $3]], 1 + g % 10,"
       " CASE WHEN g % 5 = 0 THEN 'new' ELSE 'complete' END, now() - (g % 1000) * interval '1 hour',"
       " now() + (g % 200 - 100) * interval '1 hour',"
       " CASE WHEN g % 7 = 0 THEN jsonb_build_object(($2::bigint[])[1]::text, '[\"right_view\"]'::jsonb)"
       " ELSE '{}'::jsonb END FROM generate_series(1, $4::bigint) g",
       db::Args(org, ids, kUsers, n(1'000'000)));
  // The documents' work groups and registry rows are no part of the counts: a restore brings
  // them, and one made per row would hold the fill for most of an hour.
  bench::WithoutTriggers(
      pool,
      {"procedure_1.procedures:procedures_registry", "procedure_1.procedures:workgroup_of_new",
       "procedure_1.lots:lots_registry", "gpz.gpz_items:gpz_items_registry", "gpz.gpz_items:workgroup_of_new",
       "contracts.contracts:contracts_registry", "contracts.contracts:workgroup_of_new"},
      [&] {
        // The state array is 1-based too: g = 1 takes the second entry, state_published, and g = 4
        // wraps to state_initial. Creation dates reach back 699 days.
        Exec(pool,
             "INSERT INTO procedure_1.procedures (organization_id, user_id, meta_info, created_at)"
             " SELECT $1, ($2::bigint[])[1 + g % $3], jsonb_build_object('state',"
             " (ARRAY['state_initial', 'state_published', 'state_finished', 'state_draft'])[1 + g % 4]),"
             " now() - (g % 700) * interval '1 day' FROM generate_series(1, $4::bigint) g",
             db::Args(org, ids, kUsers, n(100'000)));
        // Reads the procedures just inserted, so it has to follow them. It makes one lot for each
        // and needs no scaling of its own.
        Exec(pool,
             "INSERT INTO procedure_1.lots (procedure_id, meta_info) SELECT id, jsonb_build_object('state',"
             " CASE WHEN id % 4 = 2 THEN 'state_lot_finished_success' ELSE 'state_lot_published' END)"
             " FROM procedure_1.procedures WHERE organization_id = $1",
             db::Args(org));
        // All are drafts whose start date falls 0 to 89 days ahead. The date is stored as
        // DD.MM.YYYY text inside the JSON, not as a date column.
        Exec(pool,
             "INSERT INTO gpz.gpz_items (organization_id, user_id, meta_info) SELECT $1, ($2::bigint[])[1 + g % $3],"
             " jsonb_build_object('state', 'state_draft', 'form_values', jsonb_build_object('purchase_plan_start',"
             " jsonb_build_object('v', to_char(now() + (g % 90) * interval '1 day', 'DD.MM.YYYY'))))"
             " FROM generate_series(1, $4::bigint) g",
             db::Args(org, ids, kUsers, n(100'000)));
        // Three templates in turn, with end dates from today to 119 days ahead, so the set reaches
        // past any shorter window counted from today.
        Exec(pool,
             "INSERT INTO contracts.contracts (organization_id, user_id, template_id, meta_info)"
             " SELECT $1, ($2::bigint[])[1 + g % $3], 1 + g % 3, jsonb_build_object('state', 'state_contract_progress',"
             " 'form_values', jsonb_build_object('contract_end_date', jsonb_build_object('v',"
             " to_char(now() + (g % 120) * interval '1 day', 'DD.MM.YYYY')))) FROM generate_series(1, $4::bigint) g",
             db::Args(org, ids, kUsers, n(50'000)));
        // Six stages for each contract, at s * 20 - 30 days from now: -10, 10, 30, 50, 70 and 90.
        // One is therefore past and five are to come. The contracts must already be there.
        Exec(pool,
             "INSERT INTO contracts.payments (contracts_id, ord, meta_info) SELECT C.contracts_id, s,"
             " jsonb_build_object('form_values', jsonb_build_object('payment_date', jsonb_build_object('v',"
             " to_char(now() + (s * 20 - 30) * interval '1 day', 'DD.MM.YYYY'))))"
             " FROM contracts.contracts C, generate_series(1, 6) s WHERE C.organization_id = $1",
             db::Args(org));
      });
  // The bulk inserts leave the planner's statistics stale; refreshing them here lets the measured
  // queries be planned for the filled sizes.
  Exec(pool, "ANALYZE");
}

Stack& Build() {
  static Stack s;
  // widgets is assigned last, so a non-null pointer means the whole stack is ready. Without this
  // check each benchmark would fill the database again.
  if (s.widgets) return s;
  // The server's own pool bounds, as the other page benchmarks: with fewer idle connections
  // than the page's queries use at once, the pool would close and reopen connections.
  auto pool = db::Pool::Open(bench::BenchDatabase("widgets"), server::kServerPool);
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  const std::uint64_t org = bench::NewOrganisation(*s.pool);
  const auto users = bench::Column(bench::Query(
      *s.pool,
      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname)"
      " SELECT $1::bigint, $1::bigint, 'widgets_' || $1::bigint || '_' || g, 'Имя', 'Сотрудник ' || g FROM "
      "generate_series(1, $2::int) g"
      " RETURNING user_id",
      db::Args(org, kUsers)));
  Fill(*s.pool, org, users);
  // This id and the login below must name the same user, the one generated with g = 1: BuildPages
  // sets the password by id but signs in by login. Fill also grants the view right to the first id
  // in the list.
  s.user.UserID = users[0];
  s.login = "widgets_" + std::to_string(org) + "_1";
  s.user.OrganizationID = org;
  s.user.SubdivisionID = org;
  components::widgets::Widgets::Handles h{.pool = *s.pool};
  // Plain clock arithmetic that skips no weekends or holidays: Tuesday 10:00 becomes Monday 00:00,
  // with the offset kept.
  h.prev_workday = [](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
    return lib::sql::Date(at.At() - std::chrono::hours(34), at.Offset());
  };
  // The counterpart going forward: Tuesday 10:00 becomes Wednesday 00:00.
  h.next_workday = [](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
    return lib::sql::Date(at.At() + std::chrono::hours(14), at.Offset());
  };
  // Captures the ids by value because the handle outlives this function's local vector. The
  // arguments are ignored, so any user asked about gets the same 999.
  h.users_down = [users](std::uint64_t, std::uint64_t, std::uint64_t,
                         std::uint64_t) -> base::Result<std::vector<std::uint64_t>> { return users; };
  s.widgets = std::make_shared<components::widgets::Widgets>(std::move(h));
  return s;
}

// Times a call that returns base::Result<>, so a failed query ends the benchmark with its error
// text instead of being timed as a fast answer.
template <class Call>
void Measure(benchmark::State& state, Call call) {
  for (auto _ : state) {
    base::Result<> got = call();
    if (!got) {
      state.SkipWithError(got.error().Text().c_str());
      // SkipWithError does not leave a range-based loop by itself, so the break is needed.
      break;
    }
  }
}

void BM_WidgetsUsersTasksGet(benchmark::State& state) {
  // Called before the timed loop, so the fill, which may happen on this first call, is not part of
  // the figure.
  Stack& s = Build();
  Measure(state, [&]() -> base::Result<> {
    auto got = s.widgets->UsersTasksGet(s.user);
    if (!got) return std::unexpected(got.error());
    benchmark::DoNotOptimize(got->Total);
    return {};
  });
}

void BM_WidgetsUsersWorkloadGet(benchmark::State& state) {
  Stack& s = Build();
  Measure(state, [&]() -> base::Result<> {
    auto got = s.widgets->UsersWorkloadGet(s.user);
    if (!got) return std::unexpected(got.error());
    // A row is expected for each id from the subtree stub; a different count is reported as an
    // error, so a partial answer gives no figure.
    if (got->size() != static_cast<std::size_t>(kUsers)) return base::Fail("rows: " + std::to_string(got->size()));
    return {};
  });
}

void BM_WidgetsDocumentsGet(benchmark::State& state) {
  Stack& s = Build();
  Measure(state, [&]() -> base::Result<> {
    auto got = s.widgets->DocumentsGet(s.user);
    if (!got) return std::unexpected(got.error());
    benchmark::DoNotOptimize(got->UpcomingPayments);
    return {};
  });
}

// Registered in the database and also handed to the auth service, so both uses must take the same
// constant.
constexpr std::string_view kAppKey = "benchwd1";
constexpr std::string_view kCookieKey = "benchk";
constexpr std::string_view kPassword = "bench password";

struct Pages : PageStack {
  std::string cookies;
};

// The first user signs in with the rights of the followed-tasks page.
Pages& BuildPages() {
  static Pages p;
  // app serves as the built mark here, as widgets does in Build.
  if (p.app) return p;
  Stack& s = Build();
  // Shares the counters' pool, so the pages read the very rows filled above.
  p.Attach(*s.pool);
  Exec(*p.pool, "SELECT auth.add_app_key($1)::text", db::Args(kAppKey));
  const std::uint64_t role = One(*p.pool,
                                 "INSERT INTO rights.roles (organization_id, role_name, role_rights)"
                                 " VALUES ($1, 'Руководитель', '{15000,10000,10001}'::bigint[]) RETURNING role_id",
                                 db::Args(s.user.OrganizationID));
  // Replaces the user's roles with the single new one; this and the password come before the
  // sign-in at the end.
  Exec(*p.pool, "UPDATE passport.users SET user_roles = ARRAY[$2::bigint], timezone_id = 3 WHERE user_id = $1",
       db::Args(s.user.UserID, role));
  Exec(*p.pool, "SELECT auth.set_password($1, $2, 0)::text", db::Args(s.user.UserID, kPassword));
  p.ServeAuth(kAppKey, kCookieKey);
  auto ids = lib::crypto::url::Scrambler::New("widgets-bench-key");
  if (!ids) Die(ids.error().Text());
  auto groups = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = *p.pool, .firer = std::nullopt, .log = std::nullopt});
  components::personal_tasks::tasks2::Engine::Handles th{.pool = *p.pool, .work_groups = groups};
  th.feed.emplace(*p.pool);
  auto engine = components::personal_tasks::tasks2::Engine::New(std::move(th));
  if (!engine) Die(engine.error().Text());
  // One engine serves both the loopback service and the page routes.
  std::shared_ptr<const components::personal_tasks::tasks2::Engine> tasks = *engine;
  db::Pool pool = *p.pool;
  // Everything is captured by value, so the service keeps no reference to this function's locals.
  p.Serve("personal-tasks", [pool, tasks, ids = *ids](lib::rpc::Listener& l) {
    services::personal_tasks::init::InitServer({.pool = pool, .tasks = tasks, .ids = ids}, l, {});
  });
  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  // Takes the same scrambler as the service, so both sides encode ids with one key.
  auto deps = p.PageDeps(*ids, templates, assets->PageValues());
  // The name must match the one given to Serve, since the client finds its address through the
  // locator.
  deps.clients.personal_tasks =
      std::make_shared<const services::personal_tasks::Client>(lib::rpc::client::New("personal-tasks", *p.locator));
  deps.tasks = tasks;
  // Brings the in-memory calendar and subtree answers into the dashboard page as well.
  deps.widgets = s.widgets;
  p.Start(deps, controller::personal::Routes(deps));
  p.cookies = SignInCookies(*p.auth, s.login, kPassword);
  return p;
}

void PageUnderLoad(benchmark::State& state, const std::string& target, std::string_view expect) {
  Pages& p = BuildPages();
  UnderLoad(state, *p.app, SignedIn(p.cookies, "GET", target), 4, 25, Holds(std::string(expect)));
}

void BM_WidgetsDashboardPage(benchmark::State& state) { PageUnderLoad(state, "/dashboard/", "data-test=\"widgets\""); }
void BM_WidgetsFollowedTasksPage3(benchmark::State& state) {
  // Type 4 tasks have g % 10 = 3 and are all complete, as g % 5 is then 3. One in seven is
  // viewable by this user: g = 63, 133 and so on, 14,285 at scale 1. A very small scale may leave
  // too few for a third page. The expected text is the link back to page 2.
  PageUnderLoad(state, "/followers_tasks/page/3/?st=closed&type=4", "/followers_tasks/page/2/?");
}

BENCHMARK(BM_WidgetsUsersTasksGet)->Apply(Repeated);
BENCHMARK(BM_WidgetsUsersWorkloadGet)->Apply(bench::RepeatedFew);
BENCHMARK(BM_WidgetsDocumentsGet)->Apply(Repeated);
// Real time counts the waiting on the services' threads, which the benchmark thread's own CPU time
// would miss.
BENCHMARK(BM_WidgetsDashboardPage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_WidgetsFollowedTasksPage3)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::widgets_bench
