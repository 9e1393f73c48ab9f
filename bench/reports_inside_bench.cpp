// The internal reports over a large reporting copy of one organisation: 100,000 procedures,
// 300,000 lots and 100,000 approved contracts, a third of them in dollars.
//
//   ReportsInsideBank            the bank report of the first quarter, written by the service and
//                                read back as the client reads it (target: under 3 s)
//   ReportsInsideBankRows        the same with its download rows built (target: under 3 s)
//   ReportsInsideBankCsv         the same report of 100,000 contracts downloaded as CSV through the
//                                web server on loopback, read from the service a page at a time
//                                as the download reads it, with the process's resident growth
//                                (target: under 64 MiB)
//   ReportsInsideProcedureTypes  the nine sections over 300,000 lots (target: under 2 s)
//   ReportsInsideDeals           the deals above 2,000,000 roubles (target: under 2 s)
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database (copied per run).
//
// Build with the release preset; run pinned on a quiet machine:
//   build/release/bench/tolm_bench --benchmark_filter=ReportsInside
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "chunked_download.h"
#include "controller/reports/inside.h"
#include "diverere/context.h"
#include "diverere/tools/tools.h"
#include "file_server.h"
#include "lib/auth/user.h"
#include "platform/db/db.h"
#include "platform/http/http.h"
#include "platform/http/server.h"
#include "platform/record/json_decode.h"
#include "platform/router/router.h"
#include "services/report/inside.h"
#include "services/report/request.h"
#include "services/report/server/server.h"

#include "support.h"

namespace bench::reports_inside_bench {

using bench::Die;

// Times the internal reports over one generated organisation whose rows go straight into the
// report tables. Build fills a database once per process and keeps its pool, and the benchmarks
// share that pool through servers called in process. The bank and deals answers arrive as text and
// are decoded by Read, while the procedure types answer is used as returned. Serve adds an HTTP
// server on loopback for the CSV run, so service, web server and downloading client share one
// process and one memory figure.
constexpr std::uint64_t kOrg = 971000;
// Also sizes the plan items and the document containers, because row g of each belongs to
// procedure g or plan item g.
constexpr int kProcedures = 100'000;
constexpr int kLotsEach = 3;
// Contract g points at lot g, so this must not exceed kProcedures * kLotsEach. With the present
// values the contracts cover lots 1 to 100,000, which belong to procedures 1 to 33,334.
constexpr int kContracts = 100'000;

struct Stack {
  // Empty until Build has opened the database, which is also how Build knows that a later call has
  // nothing to do.
  std::optional<db::Pool> pool;
};

// The fill runs after the static is initialised and has no lock of its own, so the first call has
// to finish before another thread uses the pool. Serve keeps to this by calling Build before it
// starts its thread.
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
  // One dollar course of 90 for each day from the start of 2024 to today, so the generated dates,
  // which end on 30 December 2024, find a course of their own day. A course already in the
  // migrated database keeps its value.
  bench::Exec(p,
              "INSERT INTO currency.courses (currency_id, currency_code, course_date, course_value) SELECT 840, 'USD',"
              " d::date, 90 FROM generate_series(date '2024-01-01', current_date, interval '1 day') d"
              " ON CONFLICT DO NOTHING");
  // The modulo terms spread the rows: g % 50 gives work groups 0 to 49, 1 + g % 5 gives templates
  // 1 to 5, and each tenth procedure is left unconfirmed.
  bench::Exec(p,
              "INSERT INTO report.procedures (procedure_id, organizer_id, organization_id, regulation_on_purchases,"
              " is_government_secret, contract_type_1352, wg, template_id, tender_object, currency_name, proc_number,"
              " procedure_type_name, is_sd_confirmed, eis_integration_dt) SELECT g, $1, $1, 'fz223', false, '',"
              " ARRAY[g % 50]::bigint[], 1 + g % 5, 'Закупка', 'RUB', 'П-' || g, 'Конкурс', g % 10 <> 0,"
              " timestamptz '2024-01-01' + (g % 365) * interval '1 day' FROM generate_series(1, $2) g",
              db::Args(kOrg, kProcedures));
  // The plan items take the same ids as the procedures, which lets a lot compute its procedure_id
  // and gpz_item_id with one expression.
  bench::Exec(p,
              "INSERT INTO report.gpz_items (id, gpz_id, organization_id, gpz_name, number, state, purchase_plan_start,"
              " is_sd_confirmed, plan_type_name, tender_object, price, currency, currency_name) SELECT g, 1, $1, 'ГПЗ',"
              " g, 'state_actual', date '2024-01-01' + (g % 365), g % 10 <> 0, '[\"Годовой\"]', 'Позиция',"
              " (g % 5000) * 1000, 643, '[\"RUB\"]' FROM generate_series(1, $2) g",
              db::Args(kOrg, kProcedures));
  // Integer division groups the lots: g = 1, 2, 3 give procedure 1, g = 4 gives 2, and g = 300,000
  // gives 1 + 299,999 / 3 = 100,000. With three lots each, g % 3 = 0 makes the last lot of a
  // procedure the dollar one. Prices run from 0 to 4,999,000 before any conversion, so they fall
  // on both sides of the 2,000,000 of the deals report.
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
  // Sign dates run over 90 days, from 1 January to 30 March 2024, so the whole set lies in the
  // quarter that Params asks for. The literal 3 in the procedure_id expression has to follow
  // kLotsEach, or a contract would name another procedure than its lot does. The dollar rule g % 3
  // = 0 is that of the lots, so contract g has the currency of lot g.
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
  // The tables were just bulk loaded; without fresh statistics the planner would work from stale
  // row estimates and the timings would show its poor plans.
  bench::Exec(p, "ANALYZE");
  return s;
}

services::report::request::CommonReport Params() {
  services::report::request::CommonReport p;
  p.OrganizationID = kOrg;
  p.Year = 2024;
  // Quarter and Month name the same period and have to change together, along with the sign dates
  // in Build and the literal quarter in BM_ReportsInsideBankRows.
  p.Quarter = {1};
  p.Month = {1, 2, 3};
  return p;
}

// The service's answer read back as the client reads it.
template <class R, class Answer>
R Read(const base::Result<Answer>& answer) {
  if (!answer) Die(answer.error().Text());
  R out;
  // Callers run Read inside their timed loops, so decoding the text counts towards the result.
  if (auto read = record::Unmarshal(answer->text, out); !read) Die(read.error().Text());
  return out;
}

void BM_ReportsInsideBank(benchmark::State& state) {
  auto& s = Build();
  // Both callbacks hand out the one pool. They capture a function-local static by reference, which
  // outlives the server. Build and this constructor stand before the loop, so the fill is not
  // timed.
  services::report::server::Server server([&s] { return *s.pool; }, [&s] { return *s.pool; });
  const auto p = Params();
  for (auto _ : state) {
    auto r = Read<services::report::response::BankReport>(server.BankReport(p));
    benchmark::DoNotOptimize(r.Report.size());
  }
}

void BM_ReportsInsideBankRows(benchmark::State& state) {
  auto& s = Build();
  services::report::server::Server server([&s] { return *s.pool; }, [&s] { return *s.pool; });
  const auto p = Params();
  // Has to name the period of Params, since the rows are built from the form together with the
  // report.
  controller::reports::reportForm form{.Quarter = {1}, .Year = 2024};
  lib::auth::User user;
  for (auto _ : state) {
    auto r = Read<services::report::response::BankReport>(server.BankReport(p));
    // Holds the complete set of rows in memory at once, unlike the CSV path, which passes them on
    // one at a time.
    auto rows = controller::reports::BankRows(r, form, user);
    benchmark::DoNotOptimize(rows.size());
  }
}

// The bank page's download path in one process: the service's answer, the client's reading and
// the streamed file.
struct Served {
  // The request handler reaches this through the Served pointer, so it is set before the server
  // that uses it.
  std::unique_ptr<services::report::server::Server> reports;
  std::unique_ptr<http::Server> server;
  // Runs the accept loop until the process ends. It is not joined: Served is allocated once and
  // not deleted, so the destructor of a still joinable thread, which would terminate the process,
  // does not run.
  std::thread thread;
};

Served& Serve() {
  static Served* s = [] {
    auto& stack = Build();
    auto* out = new Served;
    out->reports = std::make_unique<services::report::server::Server>([&stack] { return *stack.pool; },
                                                                      [&stack] { return *stack.pool; });
    http::ServerOptions o;
    o.address = "127.0.0.1";
    // Port 0 lets the system pick a free port; the benchmark asks the server for the real one.
    o.port = 0;
    o.io_threads = 1;
    o.handler_threads = 2;
    // There is no routing here: whatever path is requested gets the CSV, with empty route
    // parameters and an empty chain.
    out->server = std::make_unique<http::Server>(o, [out](http::Response& w, const http::Request& r) {
      diverere::Context c(w, r, router::Params{}, std::make_shared<const diverere::Chain>());
      const auto p = Params();
      const controller::reports::reportForm form{.Quarter = p.Quarter, .Year = 2024};
      lib::auth::User user;
      user.OrganizationID = kOrg;
      diverere::tools::CsvStream csv(c, "Ежеквартальный отчет в банк.csv");
      // Called back for one page at a time, so the decoded report is not held whole. This is what
      // the memory target of the CSV run measures.
      auto pages =
          [&](const services::report::request::BankPage& ask) -> base::Result<services::report::response::BankPage> {
        return Read<services::report::response::BankPage>(out->reports->BankPage(ask));
      };
      // The row callback returns the result of the write, which lets a failed write end the
      // paging. On failure the handler leaves without calling Finish.
      if (auto sent = controller::reports::EachBankRowPaged(
              pages, form, user, [&](std::span<const std::string> row) { return csv.Row(row); });
          !sent)
        return;
      (void)csv.Finish();
    });
    // Listening comes before the thread starts, so the port is known and open to connections by
    // the time Serve returns.
    if (auto listened = out->server->Listen(); !listened) Die(listened.error().Text());
    out->thread = std::thread([out] { out->server->Serve(); });
    return out;
  }();
  return *s;
}

void BM_ReportsInsideBankCsv(benchmark::State& state) {
  Served& s = Serve();
  for (auto _ : state) {
    // The kernel's peak figure covers the life of the process, so without this reset the memory
    // used by the fill or by earlier benchmarks would count as growth.
    ResetPeak();
    const std::uint64_t before = ProcessStatus("VmRSS");
    const std::uint64_t bytes = ChunkedDownload(s.server->Port(), "/bank.csv");
    const std::uint64_t peak = ProcessStatus("VmHWM");
    // The values are unsigned, so a peak below the starting size has to become 0 instead of
    // wrapping round. Dividing by 1 << 20 takes bytes to MiB: 33,554,432 bytes of growth give 32.
    const double growth = static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
    state.counters["rss_growth_MiB"] = growth;
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
    // Missing the target labels the run but does not fail it.
    if (growth >= 64) state.SetLabel("resident growth of 64 MiB or more");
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
    auto r = Read<services::report::response::BargainSD>(server.BargainSD(p));
    benchmark::DoNotOptimize(r.Report.size());
  }
}

}  // namespace bench::reports_inside_bench

BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideBank)->Unit(benchmark::kMillisecond);
BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideBankRows)->Unit(benchmark::kMillisecond);
// The counters are assigned, not summed, so one iteration makes them describe a single download;
// the repetitions show the spread.
BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideBankCsv)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideProcedureTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(bench::reports_inside_bench::BM_ReportsInsideDeals)->Unit(benchmark::kMillisecond);
