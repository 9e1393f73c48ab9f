// The dashboard counters over a large installation:
//
//   widgets_bench   UsersTasksGet, UsersWorkloadGet and DocumentsGet for a user whose subtree
//                   holds 999 users, over 1,000,000 tasks (200,000 open), 100,000 procedures with
//                   a lot each, 100,000 plan positions and 50,000 contracts with 300,000 payment
//                   stages.
//
// The counts are read straight from the database pool as the pages read them; the calendar and
// the subdivisions service are replaced by answers given in memory, so only the queries are
// measured. TOLM_BENCH_WIDGETS_SCALE (default 1) scales the rows. Needs TOLM_BENCH_PG.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/widgets/widgets.h"
#include "lib/auth/user.h"
#include "platform/db/db.h"

#include "support.h"
#include "units_support.h"

namespace bench::widgets_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;

constexpr int kUsers = 999;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<components::widgets::Widgets> widgets;
  lib::auth::User user;
};

double Scale() {
  const char* s = std::getenv("TOLM_BENCH_WIDGETS_SCALE");
  return s ? std::atof(s) : 1.0;
}

void Fill(db::Pool& pool, std::uint64_t org, const std::vector<std::uint64_t>& users) {
  const double k = Scale();
  const auto n = [k](double rows) { return static_cast<std::int64_t>(rows * k); };
  const std::string ids = lib::sql::SliceUint(users).Value();
  // Tasks: one in five open, each assigned to one user of the subtree, ten templates.
  Exec(pool,
       "INSERT INTO personal_tasks.tasks (organization_id, assignees, task_type, current_task_state, date_created,"
       " due_date) SELECT $1, ARRAY[($2::bigint[])[1 + g % $3]], 1 + g % 10,"
       " CASE WHEN g % 5 = 0 THEN 'new' ELSE 'complete' END, now() - (g % 1000) * interval '1 hour',"
       " now() + (g % 200 - 100) * interval '1 hour' FROM generate_series(1, $4::bigint) g",
       db::Args(org, ids, kUsers, n(1'000'000)));
  // The documents' work groups and registry rows are no part of the counts: a restore brings
  // them, and one made per row would hold the fill for most of an hour.
  bench::WithoutTriggers(
      pool,
      {"procedure_1.procedures:procedures_registry", "procedure_1.procedures:workgroup_of_new",
       "procedure_1.lots:lots_registry", "gpz.gpz_items:gpz_items_registry", "gpz.gpz_items:workgroup_of_new",
       "contracts.contracts:contracts_registry", "contracts.contracts:workgroup_of_new"},
      [&] {
        Exec(pool,
             "INSERT INTO procedure_1.procedures (organization_id, user_id, meta_info, created_at)"
             " SELECT $1, ($2::bigint[])[1 + g % $3], jsonb_build_object('state',"
             " (ARRAY['state_initial', 'state_published', 'state_finished', 'state_draft'])[1 + g % 4]),"
             " now() - (g % 700) * interval '1 day' FROM generate_series(1, $4::bigint) g",
             db::Args(org, ids, kUsers, n(100'000)));
        Exec(pool,
             "INSERT INTO procedure_1.lots (procedure_id, meta_info) SELECT id, jsonb_build_object('state',"
             " CASE WHEN id % 4 = 2 THEN 'state_lot_finished_success' ELSE 'state_lot_published' END)"
             " FROM procedure_1.procedures WHERE organization_id = $1",
             db::Args(org));
        Exec(pool,
             "INSERT INTO gpz.gpz_items (organization_id, user_id, meta_info) SELECT $1, ($2::bigint[])[1 + g % $3],"
             " jsonb_build_object('state', 'state_draft', 'form_values', jsonb_build_object('purchase_plan_start',"
             " jsonb_build_object('v', to_char(now() + (g % 90) * interval '1 day', 'DD.MM.YYYY'))))"
             " FROM generate_series(1, $4::bigint) g",
             db::Args(org, ids, kUsers, n(100'000)));
        Exec(pool,
             "INSERT INTO contracts.contracts (organization_id, user_id, template_id, meta_info)"
             " SELECT $1, ($2::bigint[])[1 + g % $3], 1 + g % 3, jsonb_build_object('state', 'state_contract_progress',"
             " 'form_values', jsonb_build_object('contract_end_date', jsonb_build_object('v',"
             " to_char(now() + (g % 120) * interval '1 day', 'DD.MM.YYYY')))) FROM generate_series(1, $4::bigint) g",
             db::Args(org, ids, kUsers, n(50'000)));
        Exec(pool,
             "INSERT INTO contracts.payments (contracts_id, ord, meta_info) SELECT C.contracts_id, s,"
             " jsonb_build_object('form_values', jsonb_build_object('payment_date', jsonb_build_object('v',"
             " to_char(now() + (s * 20 - 30) * interval '1 day', 'DD.MM.YYYY'))))"
             " FROM contracts.contracts C, generate_series(1, 6) s WHERE C.organization_id = $1",
             db::Args(org));
      });
  Exec(pool, "ANALYZE");
}

Stack& Build() {
  static Stack s;
  if (s.widgets) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("widgets"));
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
  s.user.UserID = users[0];
  s.user.OrganizationID = org;
  s.user.SubdivisionID = org;
  components::widgets::Widgets::Handles h{.pool = *s.pool};
  h.prev_workday = [](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
    return lib::sql::Date(at.At() - std::chrono::hours(34), at.Offset());
  };
  h.next_workday = [](const lib::sql::Date& at) -> base::Result<lib::sql::Date> {
    return lib::sql::Date(at.At() + std::chrono::hours(14), at.Offset());
  };
  h.users_down = [users](std::uint64_t, std::uint64_t, std::uint64_t,
                         std::uint64_t) -> base::Result<std::vector<std::uint64_t>> { return users; };
  s.widgets = std::make_unique<components::widgets::Widgets>(std::move(h));
  return s;
}

template <class Call>
void Measure(benchmark::State& state, Call call) {
  for (auto _ : state) {
    base::Result<> got = call();
    if (!got) {
      state.SkipWithError(got.error().Text().c_str());
      break;
    }
  }
}

void BM_WidgetsUsersTasksGet(benchmark::State& state) {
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

BENCHMARK(BM_WidgetsUsersTasksGet)->Apply(Repeated);
BENCHMARK(BM_WidgetsUsersWorkloadGet)->Apply(bench::RepeatedFew);
BENCHMARK(BM_WidgetsDocumentsGet)->Apply(Repeated);

}  // namespace bench::widgets_bench
