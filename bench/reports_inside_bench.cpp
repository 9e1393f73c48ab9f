// The internal reports over a large reporting copy of one organisation: 100,000 procedures,
// 300,000 lots and 100,000 approved contracts, a third of them in dollars.
//
//   ReportsInsideBank            the bank report of the first quarter (target: under 3 s)
//   ReportsInsideBankRows        the same with its download rows built (target: under 3 s)
//   ReportsInsideProcedureTypes  the nine sections over 300,000 lots (target: under 2 s)
//   ReportsInsideDeals           the deals above 2,000,000 roubles (target: under 2 s)
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database (copied per run).
//
// Build with the release preset; run pinned on a quiet machine:
//   build/release/bench/tolm_bench --benchmark_filter=ReportsInside
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "controller/reports/inside.h"
#include "lib/auth/user.h"
#include "platform/db/db.h"
#include "services/report/request.h"
#include "services/report/server/server.h"

#include "support.h"

namespace bench::reports_inside_bench {

using bench::Die;

constexpr std::uint64_t kOrg = 971000;
constexpr int kProcedures = 100'000;
constexpr int kLotsEach = 3;
constexpr int kContracts = 100'000;

struct Stack {
  std::optional<db::Pool> pool;
};

Stack& Build() {
  static Stack s;
  if (s.pool) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("reports_inside"));
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  db::Pool& p = *s.pool;
  bench::Exec(p, "INSERT INTO report.checkpoints (update_dt) VALUES (now())");
  bench::Exec(
      p, "INSERT INTO currency.currencies (currency_id, currency_code) VALUES (840, 'USD') ON CONFLICT DO NOTHING");
  bench::Exec(p,
              "INSERT INTO currency.courses (currency_id, currency_code, course_date, course_value) SELECT 840, 'USD',"
              " d::date, 90 FROM generate_series(date '2024-01-01', current_date, interval '1 day') d"
              " ON CONFLICT DO NOTHING");
  bench::Exec(p,
              "INSERT INTO report.procedures (procedure_id, organizer_id, organization_id, regulation_on_purchases,"
              " is_government_secret, contract_type_1352, wg, template_id, tender_object, currency_name, proc_number,"
              " procedure_type_name, is_sd_confirmed, eis_integration_dt) SELECT g, $1, $1, 'fz223', false, '',"
              " ARRAY[g % 50]::bigint[], 1 + g % 5, 'Закупка', 'RUB', 'П-' || g, 'Конкурс', g % 10 <> 0,"
              " timestamptz '2024-01-01' + (g % 365) * interval '1 day' FROM generate_series(1, $2) g",
              db::Args(kOrg, kProcedures));
  bench::Exec(p,
              "INSERT INTO report.gpz_items (id, gpz_id, organization_id, gpz_name, number, state, purchase_plan_start,"
              " is_sd_confirmed, plan_type_name, tender_object, price, currency, currency_name) SELECT g, 1, $1, 'ГПЗ',"
              " g, 'state_actual', date '2024-01-01' + (g % 365), g % 10 <> 0, '[\"Годовой\"]', 'Позиция',"
              " (g % 5000) * 1000, 643, '[\"RUB\"]' FROM generate_series(1, $2) g",
              db::Args(kOrg, kProcedures));
  bench::Exec(p,
              "INSERT INTO report.lots (lot_id, procedure_id, organization_id, purchase_from_msp, purchase_from_msp_2,"
              " subcontractors_which_msp, price, contract_type_1352, purchase_from_single_supplier, currency,"
              " currency_name, dates_changes_made, cancel_date, state, gpz_item_id, use_in_eis, tender_object,"
              " lot_number) SELECT g, 1 + (g - 1) / $2, $1, false, g % 4 = 0, false, (g % 5000) * 1000, '', false,"
              " CASE WHEN g % 3 = 0 THEN 840 ELSE 643 END, '[\"RUB\"]', g % 7 = 0, date '2024-01-01' + (g % 365),"
              " CASE WHEN g % 11 = 0 THEN 'state_lot_canceled' ELSE 'state_lot_bidding' END, 1 + (g - 1) / $2, false,"
              " 'Лот', '1' FROM generate_series(1, $3) g",
              db::Args(kOrg, kLotsEach, kProcedures * kLotsEach));
  bench::Exec(
      p,
      "INSERT INTO report.doc_containers (id, organization_id, entity_id, entity, title, type_id,"
      " current_approval_state, last_approval_id, eis_integration_status, eis_integration_dt, was_ever_declined,"
      " files) SELECT g, $1, g, 'gpz_item', 'Документ', 5, 'approved', 0, 0, now(), g % 2 = 0, '[]'"
      " FROM generate_series(1, $2) g",
      db::Args(kOrg, kProcedures));
  bench::Exec(
      p,
      "INSERT INTO report.contracts (contract_id, organization_id, subdivision_id, proposal_id, lot_id,"
      " procedure_id, counteragent_id, contract_concluded_with_msp, year, price, subcontract_concluded_with_msp,"
      " currency, currency_name, tru_category, sign_date, bank_terms_regulated, counteragent_name, code_inn,"
      " current_approval_state, last_approval_id, contract_object, accountant_date, payment_date, wg,"
      " regulation_on_purchases) SELECT g, $1, 0, 0, g, 1 + (g - 1) / 3, 0, false, 2024, g % 1000 + 0.5, false,"
      " CASE WHEN g % 3 = 0 THEN 840 ELSE 643 END, 'RUB', 'Товары', date '2024-01-01' + (g % 90), g % 2 = 0,"
      " 'ООО Ромашка', '', 'approved', 0, 'Поставка', '', '', '{}', 'fz223' FROM generate_series(1, $2) g",
      db::Args(kOrg, kContracts));
  bench::Exec(p, "ANALYZE");
  return s;
}

services::report::request::CommonReport Params() {
  services::report::request::CommonReport p;
  p.OrganizationID = kOrg;
  p.Year = 2024;
  p.Quarter = {1};
  p.Month = {1, 2, 3};
  return p;
}

void BM_ReportsInsideBank(benchmark::State& state) {
  auto& s = Build();
  services::report::server::Server server([&s] { return *s.pool; }, [&s] { return *s.pool; });
  const auto p = Params();
  for (auto _ : state) {
    auto r = server.BankReport(p);
    if (!r) Die(r.error().Text());
    benchmark::DoNotOptimize(r->Report.size());
  }
}

void BM_ReportsInsideBankRows(benchmark::State& state) {
  auto& s = Build();
  services::report::server::Server server([&s] { return *s.pool; }, [&s] { return *s.pool; });
  const auto p = Params();
  controller::reports::reportForm form{.Quarter = {1}, .Year = 2024};
  lib::auth::User user;
  for (auto _ : state) {
    auto r = server.BankReport(p);
    if (!r) Die(r.error().Text());
    auto rows = controller::reports::BankRows(*r, form, user);
    benchmark::DoNotOptimize(rows.size());
  }
}

void BM_ReportsInsideProcedureTypes(benchmark::State& state) {
  auto& s = Build();
  services::report::server::Server server([&s] { return *s.pool; }, [&s] { return *s.pool; });
  const auto p = Params();
  for (auto _ : state) {
    auto r = server.ProcedureTypesReport(p);
    if (!r) Die(r.error().Text());
    benchmark::DoNotOptimize(r->Report.Sec9.size());
  }
}

void BM_ReportsInsideDeals(benchmark::State& state) {
  auto& s = Build();
  services::report::server::Server server([&s] { return *s.pool; }, [&s] { return *s.pool; });
  const auto p = Params();
  for (auto _ : state) {
    auto r = server.BargainSD(p);
    if (!r) Die(r.error().Text());
    benchmark::DoNotOptimize(r->Report.size());
  }
}

}  // namespace bench::reports_inside_bench

BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideBank)->Unit(benchmark::kMillisecond);
BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideBankRows)->Unit(benchmark::kMillisecond);
BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideProcedureTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideDeals)->Unit(benchmark::kMillisecond);
