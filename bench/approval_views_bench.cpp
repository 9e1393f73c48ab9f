// The approval sheets' reads through the runtime's client, among 100,000 approvals (2 million
// workflow rows: 10 stages in line, two participants each; 1 million history rows).
//
//   ListEvents               median and p95 of 300 calls, each on another running approval
//   CurrentApprovalWorkflow  one approval of 30 stages, one of them split into ten copies
//   GetApprovalHistory       one document with 50 earlier approvals of 10 rows each
//
// Targets: ListEvents under 3 ms, the workflow view under 10 ms, the history under 20 ms
// (medians). The plans use approvals_running and approvals_latest (the document's running and
// latest approval), approvals_document (its earlier ones), approval_workflow_approval and
// approval_history_approval.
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

namespace bench::approval_views_bench {

using bench::Die;

constexpr int kApprovals = 100'000;
constexpr int kEarlier = 50;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  bench::Served service;
  std::shared_ptr<const services::approval_object::Client> client;
  std::uint64_t first_doc = 0;
  std::uint64_t wide_doc = 0;     // the 30-stage approval
  std::uint64_t history_doc = 0;  // the document with 50 earlier approvals
  std::atomic<std::uint64_t> next{0};
};

// 30 stages in line from "st-1" to "st-30"; "st-15" is split into ten copies "st-15-1" to
// "st-15-10", each decided by one user; the others have two users each.
void FillWide(db::Pool& p, std::uint64_t doc) {
  bench::Exec(p,
              "INSERT INTO approval.approvals (object, object_id, route_id, current, current_states)"
              " VALUES ('bview-wide', $1, 1, 'started-block', '{st-1}')",
              db::Args(doc));
  bench::Exec(
      p,
      "WITH A AS (SELECT id FROM approval.approvals WHERE object = 'bview-wide' AND object_id = $1),"
      " stage AS (SELECT k, CASE WHEN k = 15 THEN 'st-15-' || c ELSE 'st-' || k END AS guid, c"
      "  FROM generate_series(1, 30) k, generate_series(1, 10) c WHERE k = 15 OR c = 1),"
      " link AS (SELECT S.guid, T.guid AS target, S.k FROM stage S JOIN stage T ON T.k = S.k + 1"
      "  UNION ALL SELECT 'started-block', guid, 0 FROM stage WHERE k = 1"
      "  UNION ALL SELECT guid, 'accepted-block', 30 FROM stage WHERE k = 30)"
      " INSERT INTO approval.approval_workflow (approval_id, guid, target, deadline, entity, routes_id, name,"
      " object_id, meta_info)"
      " SELECT A.id, L.guid, L.target, 2, 'ev_user', 1, 'Этап ' || L.k, 7 + u, '{\"decisions\":[\"approval-next\"]}'"
      " FROM A, link L, generate_series(0, 1) u",
      db::Args(doc));
  bench::Exec(p,
              "INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state)"
              " SELECT id, 'started-block', 1, 7, '{\"user\":{\"i\":7}}', 1 FROM approval.approvals"
              " WHERE object = 'bview-wide' AND object_id = $1"
              " UNION ALL SELECT id, 'st-1', 1, 0, '{}', 0 FROM approval.approvals"
              " WHERE object = 'bview-wide' AND object_id = $1",
              db::Args(doc));
}

// 50 closed approvals of one document and the running one.
void FillHistory(db::Pool& p, std::uint64_t doc) {
  bench::Exec(p,
              "INSERT INTO approval.approvals (object, object_id, route_id, current, current_states, finished,"
              " date_create) SELECT 'bview-history', $1, 1, '', '{}', 5, now() - g * interval '1 day'"
              " FROM generate_series(1, $2) g",
              db::Args(doc, kEarlier));
  bench::Exec(p,
              "INSERT INTO approval.approvals (object, object_id, route_id, current, current_states)"
              " VALUES ('bview-history', $1, 1, 'started-block', '{s1}')",
              db::Args(doc));
  bench::Exec(p,
              "INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state)"
              " SELECT A.id, CASE k WHEN 0 THEN 'started-block' ELSE 's' || k END, 1, 7,"
              " '{\"user\":{\"i\":7},\"StageName\":\"Этап\",\"Comment\":\"\"}', CASE WHEN k = 9 THEN 0 ELSE 1 END"
              " FROM approval.approvals A, generate_series(0, 9) k WHERE A.object = 'bview-history'"
              " AND A.object_id = $1",
              db::Args(doc));
}

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  s.pool = bench::OpenBenchPool("approval_views");
  db::Pool& p = *s.pool;
  auto base = p.Exec("SELECT coalesce(max(object_id), 0) + 1 AS b FROM approval.approvals WHERE object LIKE 'bview%'");
  if (!base) Die(base.error().Text());
  s.first_doc = std::stoull((*base)[0].Text("b"));
  s.wide_doc = s.first_doc + kApprovals;
  s.history_doc = s.wide_doc + 1;
  bench::FillLine(p, "bview", s.first_doc, kApprovals);
  FillWide(p, s.wide_doc);
  FillHistory(p, s.history_doc);
  for (const char* t : {"approvals", "approval_workflow", "approval_history"})
    bench::Exec(p, std::string("VACUUM ANALYZE approval.") + t);

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  s.client = bench::ServeApprovalObject(*s.locator, s.service, {.pool = p});
  return s;
}

lib::auth::User Decider() {
  lib::auth::User u;
  u.UserID = 7;
  u.OrganizationID = 1;
  return u;
}

void BM_ListEvents(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto events = s.client->ListEvents(Decider(), "bview", s.first_doc + s.next++ % kApprovals);
        return events ? events->Event.Workflow.size() : 0;
      },
      1);
}
BENCHMARK(BM_ListEvents)->Apply(bench::Repeated);

void BM_CurrentApprovalWorkflow(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto view = s.client->CurrentApproval("bview-wide", s.wide_doc, Decider());
        return view ? view->History.size() : 0;
      },
      29 + 10);
}
BENCHMARK(BM_CurrentApprovalWorkflow)->Apply(bench::Repeated);

void BM_GetApprovalHistory(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto [view, ok] = s.client->ApprovalView(Decider(), "bview-history", s.history_doc);
        return ok ? view.History.size() : 0;
      },
      kEarlier);
}
BENCHMARK(BM_GetApprovalHistory)->Apply(bench::Repeated);

}  // namespace bench::approval_views_bench
