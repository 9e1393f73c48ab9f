// The reporting copy and the statutory reports on a large store: 100,000 procedures, 300,000
// lots, 1,000,000 proposals and 200,000 contracts of one organisation.
//
//   ReportsRefresh        one whole refresh of the copy (target: under 120 s)
//   ReportsSummary        the summary report of one organiser over the copy (target: under 500 ms)
//   ReportsAnnual         the annual report of the same organiser (target: under 500 ms)
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database (copied per run).
//
// Build with the release preset; run pinned on a quiet machine:
//   build/release/bench/tolm_bench --benchmark_filter=Reports
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "components/reports/reports.h"
#include "platform/db/db.h"
#include "services/report/request.h"
#include "services/report/server/server.h"

#include "support.h"

namespace bench::reports_bench {

using bench::Die;

constexpr std::uint64_t kOrg = 970000;
constexpr int kProcedures = 100'000;
constexpr int kLotsEach = 3;
constexpr int kProposalsEach = 10;  // per procedure: 1,000,000
constexpr int kContracts = 200'000;

struct Stack {
  std::optional<db::Pool> pool;
};

Stack& Build() {
  static Stack s;
  if (s.pool) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("reports"));
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  db::Pool& p = *s.pool;
  const std::string form = R"('{"state": "s", "form_values": {"eiEet0eTphjYvZ1v1cW9": {"v": "1000.50"}, )"
                           R"("ucnoyyEroDz6C9SUXwdR": {"v": "643", "l": "RUB"}, "tender_object": {"v": "Бумага"}}}')";
  // The registry rows and work groups of the documents are no part of the copy: a row each,
  // made by the triggers, would hold the fill for most of an hour.
  bench::WithoutTriggers(
      p,
      {"procedure_1.procedures:procedures_registry", "procedure_1.procedures:workgroup_of_new",
       "procedure_1.lots:lots_registry", "contracts.contracts:contracts_registry",
       "contracts.contracts:workgroup_of_new"},
      [&] {
        bench::Exec(p,
                    "INSERT INTO procedure_1.procedures (id, organization_id, template_id, meta_info)"
                    " SELECT g, $1, 1 + g % 7, " +
                        form + "::jsonb FROM generate_series(1, $2) g",
                    db::Args(kOrg, kProcedures));
        bench::Exec(
            p,
            "INSERT INTO procedure_1.lots (id, procedure_id, meta_info) SELECT g, 1 + (g - 1) / $2,"
            " jsonb_build_object('GlhT7GjHjWY0WsDQS5vO', jsonb_build_object('v', (g % 2)::text),"
            " '2eYVLV8LtlTZj56jFkE4', jsonb_build_object('v', (g % 3 = 0)::int::text),"
            " 'eiEet0eTphjYvZ1v1cW9', jsonb_build_object('v', '500.25'), 'lot_number', jsonb_build_object('v', '1'))"
            " FROM generate_series(1, $1) g",
            db::Args(kProcedures * kLotsEach, kLotsEach));
        bench::Exec(p,
                    "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info) SELECT 1 + (g - 1) % $2,"
                    " 1 + ((g - 1) % $2) / $3, '{\"form\": {\"counteragent\": {\"v\": \"\"}}}'"
                    " FROM generate_series(1, $1) g",
                    db::Args(kProcedures * kProposalsEach, kProcedures * kLotsEach, kLotsEach));
        bench::Exec(
            p,
            "INSERT INTO contracts.contracts (contracts_id, organization_id, meta_info) SELECT g, $1,"
            " jsonb_build_object('cs', jsonb_build_object('Alias', 'state_contract_progress'), 'form_values',"
            " jsonb_build_object('hdzS4LySZ3a73Nsh41Gt', jsonb_build_object('v', lpad((1 + g % 28)::text, 2, '0')"
            " || '.' || lpad((1 + g % 12)::text, 2, '0') || '.2024'), 'Mz4YuXIuxZ6h1A1UdF6d',"
            " jsonb_build_object('v', (g % 1000)::text || '.5'), 'yaj64c0S3Pl0VI8CsYGA', jsonb_build_object('v', '1')))"
            " FROM generate_series(1, $2) g",
            db::Args(kOrg, kContracts));
        bench::Exec(p,
                    "INSERT INTO refs.\"procedure/contract\" (left_type, left_id, right_id) SELECT 'procedure_lot',"
                    " 1 + (g - 1) % $2, g FROM generate_series(1, $1) g",
                    db::Args(kContracts, kProcedures * kLotsEach));
      });
  bench::Exec(p,
              "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
              " subdivision_path, is_head) VALUES ($1, $1, 'Заказчик', $2::ltree, true)",
              db::Args(kOrg, std::to_string(kOrg)));
  // the unit's codes and addresses rows come with it
  bench::Exec(p, "UPDATE passport.codes SET code_inn = '7701234567' WHERE organization_id = $1 AND subdivision_id = $1",
              db::Args(kOrg));
  bench::Exec(p,
              "UPDATE passport.addresses SET city = 'Москва' WHERE organization_id = $1 AND subdivision_id = $1"
              " AND type = 'juridical_address'",
              db::Args(kOrg));
  bench::Exec(p, "ANALYZE");
  if (auto done = components::reports::ReportsFromDataSource(p); !done) Die(done.error().Text());
  return s;
}

void BM_ReportsRefresh(benchmark::State& state) {
  auto& s = Build();
  for (auto _ : state)
    if (auto done = components::reports::ReportsFromDataSource(*s.pool); !done) Die(done.error().Text());
}

void BM_ReportsSummary(benchmark::State& state) {
  auto& s = Build();
  services::report::server::Server server([&s] { return *s.pool; }, [&s] { return *s.pool; });
  services::report::request::CommonReport p;
  p.OrganizationID = kOrg;
  p.OrganizerID = kOrg;
  p.Year = 2024;
  p.Month = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (auto _ : state) {
    auto r = server.SummaryReportOnContractsUnder223FZ(p);
    if (!r) Die(r.error().Text());
    benchmark::DoNotOptimize(r->Report.size());
  }
}

void BM_ReportsAnnual(benchmark::State& state) {
  auto& s = Build();
  services::report::server::Server server([&s] { return *s.pool; }, [&s] { return *s.pool; });
  services::report::request::CommonReport p;
  p.OrganizationID = kOrg;
  p.OrganizerID = kOrg;
  p.Year = 2024;
  for (auto _ : state) {
    auto r = server.AnnualReportOfProcurementEntitiesHaveSMP(p);
    if (!r) Die(r.error().Text());
    benchmark::DoNotOptimize(r->Part35.size());
  }
}

}  // namespace bench::reports_bench

BENCHMARK(bench::reports_bench::BM_ReportsRefresh)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(bench::reports_bench::BM_ReportsSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(bench::reports_bench::BM_ReportsAnnual)->Unit(benchmark::kMillisecond);
