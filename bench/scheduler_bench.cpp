// The scheduled passes on a large store, events written to the outbox:
//
//   SchedulerDailyPass    SetTasksAndAlerts over 200,000 plan positions and 100,000 contracts
//                         with 300,000 payments and shipments (target: under 10 s to the
//                         outbox); counters: the events' part, the 90-day alerts' part (some
//                         65,000 positions whose work groups have no member, called each run)
//   SchedulerHourlyPass   SetTasksAndAlertsHourly over 300,000 lots (target: under 3 s)
//   SchedulerIdle         processor time of a scheduler waiting for a job due in an hour:
//                         cpu_ms from its start, idle_cpu_ms over the 2 s after its first half
//                         second (target: no measurable use)
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database (copied per run).
//
// Build with the release preset; run pinned on a quiet machine:
//   build/release/bench/tolm_bench --benchmark_filter=Scheduler
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/db/db.h"
#include "services/counters/scheduler/scheduler.h"

#include "support.h"

namespace bench::scheduler_bench {

using bench::Die;

constexpr int kPositions = 200'000;
constexpr int kContracts = 100'000;
constexpr int kStagesEach = 3;  // payments and shipments: 300,000
constexpr int kLots = 300'000;

struct Stack {
  std::optional<db::Pool> pool;
};

Stack& Build() {
  static Stack s;
  if (s.pool) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("scheduler"));
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  db::Pool& p = *s.pool;
  // The registry's copies and the work groups of procedures and contracts are not read by the
  // passes and make the load take tens of minutes: their triggers stay off while it runs. The
  // plan positions' work groups are made, the alerts read them.
  constexpr const char* kLoadTriggers[][2] = {
      {"gpz.gpz_items", "gpz_items_registry"},        {"procedure_1.procedures", "procedures_registry"},
      {"procedure_1.lots", "lots_registry"},          {"contracts.contracts", "contracts_registry"},
      {"procedure_1.procedures", "workgroup_of_new"}, {"contracts.contracts", "workgroup_of_new"}};
  for (const auto& [table, trigger] : kLoadTriggers)
    bench::Exec(p, std::string("ALTER TABLE ") + table + " DISABLE TRIGGER " + trigger);
  // Dates spread from 100 days back to 200 days ahead; every tenth position already alerted.
  bench::Exec(p,
              "INSERT INTO gpz.gpz_items (id, current_approval_state, meta_info)"
              " SELECT g, 'approved', jsonb_build_object('state', 'state_approved', 'form_values', jsonb_build_object("
              " 'sQdCckuzbW8Lgy2uV9qv', jsonb_build_object('v', to_char(current_date + (g % 300) - 100, 'DD.MM.YYYY')),"
              " 'FNyIAfYszaZzqGK9I5RO', jsonb_build_object('v', to_char(current_date + (g % 300) - 100, 'DD.MM.YYYY')),"
              " 'tender_object', jsonb_build_object('v', 'Paper')))"
              " FROM generate_series(1, $1) g",
              db::Args(kPositions));
  bench::Exec(p,
              "INSERT INTO personal_tasks.alerts (user_id, object, object_id, event)"
              " SELECT 1, 'gpz_item', g, 'must_start_procedure_in_90d' FROM generate_series(1, $1, 10) g",
              db::Args(kPositions));
  bench::Exec(
      p,
      "INSERT INTO contracts.contracts (contracts_id, meta_info)"
      " SELECT g, jsonb_build_object('cs', jsonb_build_object('Alias', CASE WHEN g % 4 = 0 THEN 'state_contract_done'"
      " ELSE 'state_contract_progress' END), 'form_values', jsonb_build_object('VdRcdNxvXuDFaHPruwwl',"
      " jsonb_build_object('v', to_char(current_date + (g % 300) - 100, 'DD.MM.YYYY'))))"
      " FROM generate_series(1, $1) g",
      db::Args(kContracts));
  for (const char* table : {"contracts.payments", "contracts.shipments"}) {
    bench::Exec(p,
                std::string("INSERT INTO ") + table +
                    " (contracts_id, meta_info) SELECT 1 + (g - 1) / $2, jsonb_build_object('form_values',"
                    " jsonb_build_object('D8Nr7UaZCSKKWVcTwp5t', jsonb_build_object('v',"
                    " to_char(current_date + (g % 60) - 30, 'DD.MM.YYYY HH24:MI'))))"
                    " FROM generate_series(1, $1) g",
                db::Args(kContracts * kStagesEach / 2, kStagesEach));
  }
  bench::Exec(
      p,
      "INSERT INTO procedure_1.procedures (id, meta_info) SELECT g, jsonb_build_object('state', 'state_bidding')"
      " FROM generate_series(1, $1) g",
      db::Args(kLots / 3));
  bench::Exec(p,
              "INSERT INTO procedure_1.lots (id, procedure_id, meta_info) SELECT g, 1 + (g - 1) / 3,"
              " jsonb_build_object('state', CASE WHEN g % 5 = 0 THEN 'state_lot_canceled' ELSE 'state_lot_bidding' END,"
              " 'date_proposal_finish', jsonb_build_object('v', to_char(now() + (g % 48 - 24) * interval '1 hour',"
              " 'DD.MM.YYYY HH24:MI')))"
              " FROM generate_series(1, $1) g",
              db::Args(kLots));
  for (const auto& [table, trigger] : kLoadTriggers)
    bench::Exec(p, std::string("ALTER TABLE ") + table + " ENABLE TRIGGER " + trigger);
  bench::Exec(p, "ANALYZE");
  return s;
}

services::counters::scheduler::Scheduler Make(db::Pool& pool) {
  services::counters::scheduler::Handles h{.pool = pool};
  auto ids = lib::crypto::url::Scrambler::New("bench-key");
  if (!ids) Die(ids.error().Text());
  h.ids = *ids;
  return services::counters::scheduler::Scheduler(h, {}, {});
}

void SchedulerDailyPass(benchmark::State& state) {
  db::Pool& p = *Build().pool;
  auto s = Make(p);
  double events_ms = 0, alerts_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::Exec(p, "TRUNCATE integration.outbox");
    bench::Exec(p, "DELETE FROM personal_tasks.alerts WHERE object_id % 10 <> 1");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    s.fireBusinessEvents();
    const auto fired = std::chrono::steady_clock::now();
    if (auto alerts = s.setScheduledAlerts(); !alerts) Die(alerts.error().Text());
    events_ms += std::chrono::duration<double, std::milli>(fired - start).count();
    alerts_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fired).count();
  }
  // The events' part (to the outbox) and the 90-day alerts' part of each run.
  state.counters["events_ms"] = benchmark::Counter(events_ms, benchmark::Counter::kAvgIterations);
  state.counters["alerts_ms"] = benchmark::Counter(alerts_ms, benchmark::Counter::kAvgIterations);
  state.counters["outbox"] = static_cast<double>(bench::One(p, "SELECT count(*) FROM integration.outbox"));
}
BENCHMARK(SchedulerDailyPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void SchedulerHourlyPass(benchmark::State& state) {
  db::Pool& p = *Build().pool;
  auto s = Make(p);
  for (auto _ : state) {
    state.PauseTiming();
    bench::Exec(p, "TRUNCATE integration.outbox");
    state.ResumeTiming();
    s.fireBusinessEventsH();
  }
  state.counters["outbox"] = static_cast<double>(bench::One(p, "SELECT count(*) FROM integration.outbox"));
}
BENCHMARK(SchedulerHourlyPass)->Unit(benchmark::kMillisecond)->Iterations(5);

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processor time of one thread so far.
double ThreadCpuSeconds(std::jthread& thread) {
  clockid_t id{};
  timespec t{};
  if (::pthread_getcpuclockid(thread.native_handle(), &id) != 0 || ::clock_gettime(id, &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void SchedulerIdle(benchmark::State& state) {
  db::Pool& p = *Build().pool;
  namespace js = services::counters::scheduler;
  js::JobsFile file;
  file.entries = 1;
  file.owner_only = true;
  file.jobs.push_back(js::Job{.Label = "bench-idle",
                              .Name = "idle",
                              .Timeout = std::chrono::hours(1),
                              .Perform = "Test",
                              .Active = true,
                              .Type = "tolm"});
  for (auto _ : state) {
    bench::Exec(p, "DELETE FROM scheduler.jobs WHERE label = 'bench-idle'");
    js::Scheduler s({.pool = p}, file, {});
    if (auto q = s.Queue(); !q) Die(q.error().Text());
    const double before = CpuSeconds();
    double settled = 0;
    {
      std::jthread run([&](std::stop_token stop) { s.Run(stop); });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      settled = CpuSeconds();
      const double thread_settled = ThreadCpuSeconds(run);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      // The last two seconds: the scheduler waiting, after its first look at the rows; the
      // process's time also holds the allocator's purging after the passes run before.
      state.counters["idle_cpu_ms"] = (CpuSeconds() - settled) * 1000;
      state.counters["idle_thread_cpu_ms"] = (ThreadCpuSeconds(run) - thread_settled) * 1000;
    }
    state.counters["cpu_ms"] = (CpuSeconds() - before) * 1000;
  }
}
BENCHMARK(SchedulerIdle)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace bench::scheduler_bench
