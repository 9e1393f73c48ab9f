// One decision of the approval runtime through its client, among 100,000 running approvals
// (2 million workflow rows: 10 stages in line, two participants each; 1 million history rows),
// the calendar service counting the deadline. Each repetition decides the first stage of
// another approval, which opens its second.
//
//   Decide   median and p95 of 300 decisions
//
// The plan uses approvals_running (the running approval, locked), approval_workflow_approval
// (its links and the participant test) and approval_history_approval/_waiting (the waiting
// rows).
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database; each run adds its rows.
//
// Build with the release preset; run pinned like the other programs here, on a quiet machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "lib/discovery/locator/local.h"
#include "platform/db/db.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"

#include "approval_support.h"
#include "support.h"

namespace bench::approval_object_bench {

using bench::Die;

constexpr int kApprovals = 100'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  bench::Served calendar;
  bench::Served service;
  std::shared_ptr<const services::approval_object::Client> client;
  std::uint64_t first_doc = 0;
  std::atomic<std::uint64_t> next{0};
};

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  s.pool = bench::OpenBenchPool("approval_object");
  db::Pool& p = *s.pool;
  auto base = p.Exec("SELECT coalesce(max(object_id), 0) + 1 AS b FROM approval.approvals WHERE object = 'bench'");
  if (!base) Die(base.error().Text());
  s.first_doc = std::stoull((*base)[0].Text("b"));
  bench::FillLine(p, "bench", s.first_doc, kApprovals);
  for (const char* t : {"approvals", "approval_workflow", "approval_history"})
    bench::Exec(p, std::string("VACUUM ANALYZE approval.") + t);

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  // Weekends are the only days off.
  auto calendar = bench::ServeCalendar(*s.locator, s.calendar, "approval-bench-calendar.json");
  s.client = bench::ServeApprovalObject(*s.locator, s.service, {.pool = p, .calendar = calendar});
  return s;
}

void BM_Decide(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    services::approval_object::ApprovalObjectParams params;
    params.Object = "bench";
    params.Id = s.first_doc + s.next++;
    params.Guid = "s1";
    params.Action = "approval-next";
    params.User.UserID = 7;
    params.User.OrganizationID = 1;
    if (auto done = s.client->Approve(params); !done) {
      state.SkipWithError(done.error().Text().c_str());
      break;
    }
  }
}
BENCHMARK(BM_Decide)->Apply(bench::Repeated);

}  // namespace bench::approval_object_bench
