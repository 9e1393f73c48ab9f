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
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/calendar/client.h"
#include "services/calendar/server.h"
#include "services/serve.h"

#include "support.h"

namespace {

using bench::Die;

constexpr int kApprovals = 100'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<lib::rpc::TcpListener> calendar_listener;
  std::unique_ptr<lib::rpc::TcpListener> listener;
  std::thread calendar_serving;
  std::thread serving;
  std::shared_ptr<const services::approval_object::Client> client;
  std::uint64_t first_doc = 0;
  std::atomic<std::uint64_t> next{0};
};

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  const char* conninfo = std::getenv("TOLM_BENCH_PG");
  if (conninfo == nullptr || *conninfo == 0) Die("TOLM_BENCH_PG is not set");
  auto pool = db::Pool::Open(conninfo);
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  db::Pool& p = *s.pool;
  auto base = p.Exec("SELECT coalesce(max(object_id), 0) + 1 AS b FROM approval.approvals WHERE object = 'bench'");
  if (!base) Die(base.error().Text());
  s.first_doc = std::stoull((*base)[0].Text("b"));
  bench::Exec(p,
              "INSERT INTO approval.approvals (object, object_id, route_id, current, current_states)"
              " SELECT 'bench', $1::bigint + g, 1, 'started-block', '{s1}' FROM generate_series(0, $2 - 1) g",
              db::Args(s.first_doc, kApprovals));
  bench::Exec(p,
              "INSERT INTO approval.approval_workflow (approval_id, guid, target, deadline, entity, routes_id, name,"
              " object_id, meta_info)"
              " SELECT A.id, CASE WHEN k = 0 THEN 'started-block' ELSE 's' || k END,"
              " CASE WHEN k = 9 THEN 'accepted-block' ELSE 's' || (k + 1) END, 2, 'ev_user', 1, 'Этап ' || k,"
              " 7 + u, '{\"decisions\":[\"approval-next\",\"approval-fail\"]}'"
              " FROM approval.approvals A, generate_series(0, 9) k, generate_series(0, 1) u"
              " WHERE A.object = 'bench' AND A.object_id >= $1",
              db::Args(s.first_doc));
  bench::Exec(p,
              "INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state)"
              " SELECT A.id, CASE k WHEN 0 THEN 'started-block' WHEN 9 THEN 's1' ELSE 'old' || k END, 1, 7,"
              " '{\"user\":{\"i\":7}}', CASE WHEN k = 9 THEN 0 ELSE 1 END"
              " FROM approval.approvals A, generate_series(0, 9) k WHERE A.object = 'bench' AND A.object_id >= $1",
              db::Args(s.first_doc));
  for (const char* t : {"approvals", "approval_workflow", "approval_history"})
    bench::Exec(p, std::string("VACUUM ANALYZE approval.") + t);

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  auto cal = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!cal) Die(cal.error().Text());
  s.calendar_listener = std::move(*cal);
  s.locator->Set("calendar", s.calendar_listener->Addr());
  // Weekends are the only days off.
  const auto file = std::filesystem::temp_directory_path() / "approval-bench-calendar.json";
  std::ofstream(file) << R"({"Holidays":[],"WorkDays":[]})";
  auto loaded = services::calendar::Calendar::Load(file);
  if (!loaded) Die(loaded.error().Text());
  s.calendar_serving = std::thread([cal = std::make_shared<services::calendar::Server>(std::move(*loaded)),
                                    l = s.calendar_listener.get()] { services::Serve(*cal, *l, {}); });
  auto calendar = std::make_shared<const services::calendar::Client>(lib::rpc::client::New("calendar", *s.locator));

  auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!listened) Die(listened.error().Text());
  s.listener = std::move(*listened);
  s.locator->Set("approval-object", s.listener->Addr());
  s.serving = std::thread([h = services::approval_object::Handles{.pool = p, .calendar = calendar},
                           l = s.listener.get()] { services::approval_object::InitServer(h, *l, {}); });
  s.client =
      std::make_shared<const services::approval_object::Client>(lib::rpc::client::New("approval-object", *s.locator));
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The services' threads serve for ever; leave without unwinding them.
  std::quick_exit(0);
}
