// The integration service at deployment size, read through the typed client from the service on
// a loopback port:
//
//   integration_tasks    a 50-row task page (first and hundredth) of one of 100 organisations
//                        sharing 1,000,000 tasks, with and without a name filter;
//   integration_schema   GetSchema among 50,000 schema rows (500 organisations, ten names, ten
//                        generations each);
//   integration_catalog  the read of a 5,000-row contract document type catalog.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG (see bench::BenchDatabase).
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/integration/client.h"
#include "services/integration/server.h"

#include "support.h"

namespace bench::integration_service_bench {

using bench::Die;
using bench::Exec;
using bench::One;

constexpr int kOrganizations = 100;
constexpr int kTasks = 1'000'000;
constexpr std::uint64_t kFirstOrganization = 920001;
constexpr int kCatalogRows = 5'000;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<lib::rpc::TcpListener> listener;
  std::thread thread;
  std::unique_ptr<services::integration::Client> client;
};

void Fill(db::Pool& pool) {
  std::cerr << "filling " << kTasks << " tasks, 50,000 schemas and a catalog...\n";
  Exec(pool,
       "INSERT INTO import.tasks (task_status, task_name, task_context, organization_id, changer_id, object,"
       " object_id, created_at, updated_at)"
       " SELECT (ARRAY['new','in_progress','done','fail','cancel'])[1 + g % 5],"
       " (ARRAY['import_counteragents','import_counteragent','export_contract'])[1 + g % 3], '', $1 + g % $2, 1,"
       " CASE WHEN g % 3 = 2 THEN 'contract' ELSE 'counteragent' END, CASE WHEN g % 3 = 2 THEN g END,"
       " now() - g * interval '1 second', now() - g * interval '1 second' FROM generate_series(1, $3::int) g",
       db::Args(kFirstOrganization, kOrganizations, kTasks));
  Exec(pool,
       "INSERT INTO integration.schemas (schema_name, schema_version, schema_context, organization_id)"
       " SELECT 'Schema' || (g % 10), CASE WHEN g > 45000 THEN '0' ELSE g::text END,"
       " jsonb_build_object('Schema' || (g % 10), jsonb_build_object('SchemaType', 'request', 'Version', '1',"
       " 'Title', 't', 'Schema', (SELECT jsonb_object_agg('Field' || f, jsonb_build_object('Label', 'поле ' || f,"
       " 'Required', f % 2 = 0, 'Type', 'string', 'Export', '')) FROM generate_series(1, 40) f))),"
       " $1 + (g / 10) % 500 FROM generate_series(1, 50000) g",
       db::Args(kFirstOrganization));
  Exec(pool,
       "INSERT INTO integration.classifiers (classifier_name, classifier_version, classifier_source, organization_id,"
       " subdivision_id, elements_meta) SELECT 'contractDocumentTypes', '0', 'EIS', $1, $1,"
       " jsonb_agg(jsonb_build_object('code', ($2 - g), 'name', 'Тип документа ' || g)) FROM generate_series(1, $2) g",
       db::Args(kFirstOrganization, kCatalogRows));
  // A plain VACUUM right after the fill at times left four pages in ten out of the visibility
  // map (it passes over a page it cannot lock at once): the task pages' counts and skipped rows
  // then read the table, not the index alone, and the figures swung between runs. FREEZE waits
  // for every page, leaving them all visible as in a table long in use.
  for (int attempt = 0;; ++attempt) {
    Exec(pool, "VACUUM (FREEZE, ANALYZE) import.tasks");
    if (One(pool, "SELECT (relallvisible >= relpages)::int FROM pg_class WHERE oid = 'import.tasks'::regclass") == 1)
      break;
    if (attempt == 4) {
      std::cerr << "import.tasks: pages left out of the visibility map; the task pages read the table\n";
      break;
    }
  }
  Exec(pool, "VACUUM ANALYZE integration.schemas");
  Exec(pool, "VACUUM ANALYZE integration.classifiers");
}

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("integration_service"));
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Fill(*s.pool);
  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  auto listener = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!listener) Die(listener.error().Text());
  s.locator->Set("integration", (*listener)->Addr());
  s.listener = std::move(*listener);
  s.thread = std::thread([p = *s.pool, l = s.listener.get()] { services::integration::InitServer(p, *l, {}); });
  s.client = std::make_unique<services::integration::Client>(lib::rpc::client::New("integration", *s.locator));
  return s;
}

void BM_IntegrationTaskPage(benchmark::State& state) {
  Stack& s = Build();
  const auto page = static_cast<std::uint64_t>(state.range(0));
  std::vector<std::string> names;
  if (state.range(1) != 0) names = {"import_counteragents", "reply_counteragents"};
  for (auto _ : state) {
    auto answer = s.client->GetTasksPaginator(kFirstOrganization + 7, page, 50, names);
    if (!answer || answer->Tasks.size() != 50) {
      state.SkipWithError(answer ? "a short page" : answer.error().Text().c_str());
      break;
    }
  }
}

void BM_IntegrationGetSchema(benchmark::State& state) {
  Stack& s = Build();
  int turn = 0;
  for (auto _ : state) {
    // Every organisation of the fill holds one current row of each name beside nine retired ones.
    auto answer = s.client->GetSchema(kFirstOrganization + 450 + turn % 50, "Schema" + std::to_string(turn % 10));
    ++turn;
    if (!answer) {
      state.SkipWithError(answer.error().Text().c_str());
      break;
    }
  }
}

void BM_IntegrationCatalogRead(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto answer = s.client->GetContractDocumentTypes(kFirstOrganization, kFirstOrganization);
    if (!answer || answer->Items.size() != kCatalogRows) {
      state.SkipWithError(answer ? "a short catalog" : answer.error().Text().c_str());
      break;
    }
  }
}

BENCHMARK(BM_IntegrationTaskPage)->Args({1, 0})->Args({100, 0})->Args({1, 1})->Apply(bench::Repeated);
BENCHMARK(BM_IntegrationGetSchema)->Apply(bench::Repeated);
BENCHMARK(BM_IntegrationCatalogRead)->Apply(bench::Repeated);

}  // namespace bench::integration_service_bench
