// Document containers and references at the size of a large installation:
//
//   List of one object's 200 containers (50 of them in approval, with a workflow member each)
//   among 500,000 containers on 2,500 objects, read by a user with rights on every one;
//   Refs.Get of a plan position with 500 linked demand items among 5,000,000 link rows,
//   through the service's typed client on a loopback port.
//
// Indexes the cases rely on: documents_object_live (object_id, title, id) for the list and
// the primary key of approval.approvals and approval_workflow_approval for the approval state;
// the link tables' primary keys and their "<pair>_right" indexes for the references, with the
// primary keys of gpz.gpz_items and demand.items for the numbers.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a key=value connection text of a migrated database; every run fills a
// fresh copy of it.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "components/procedure/documents/documents.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "platform/db/db.h"
#include "services/references/client.h"
#include "services/references/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::documents_bench {

using bench::Die;
using bench::Exec;
using bench::One;
using bench::Repeated;

constexpr std::uint64_t kOrganization = 940001;
constexpr std::uint64_t kUser = 940001;
constexpr int kObjects = 2'500;
constexpr int kPerObject = 200;
constexpr int kLinks = 5'000'000;
constexpr int kPositionLinks = 500;

struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<components::procedure::documents::Store> store;
  bench::Loopback served;
  std::unique_ptr<services::references::Client> refs;
  lib::auth::User user;
  std::uint64_t object = 0;  // the procedure whose containers are listed
  std::uint64_t position = 0;
};

void Fill(db::Pool& pool) {
  std::cerr << "writing " << kObjects * kPerObject << " containers and " << kLinks << " link rows...\n";
  Exec(
      pool,
      "INSERT INTO objects.object (object_name, object_value) SELECT 'procedure', n FROM generate_series(1, $1::int) n",
      db::Args(kObjects));
  // 50 running approvals per object, each with the reader in its workflow.
  Exec(pool,
       "INSERT INTO approval.approvals (object, object_id, finished)"
       " SELECT 'doc_container', n, 0 FROM generate_series(1, $1::int) n",
       db::Args(kObjects * 50));
  Exec(pool,
       "INSERT INTO approval.approval_workflow (approval_id, guid, entity, object_id)"
       " SELECT id, 'stage', 'ev_user', $1 FROM approval.approvals",
       db::Args(kUser));
  Exec(pool,
       "INSERT INTO document_containers.documents (object_id, type_id, title, meta_info, rights,"
       " current_approval_state, last_approval_id)"
       " SELECT o.object_id, 1 + k % 5, 'Пакет ' || (k % 37),"
       "   '{\"id\": 1, \"name\": \"Пакет\", \"po\": \"procedure\", \"rights\": [\"1.right_doc_container_edit\"]}',"
       "   jsonb_build_object($1::bigint::text, jsonb_build_array('right_doc_container_edit',"
       "     'right_doc_container_approval_view:approving')),"
       "   CASE WHEN k <= 50 THEN 'approving'::approval.approval_state END,"
       "   CASE WHEN k <= 50 THEN (o.object_value - 1) * 50 + k END"
       "  FROM objects.object o CROSS JOIN generate_series(1, $2::int) k WHERE o.object_name = 'procedure'",
       db::Args(kUser, kPerObject));
  Exec(pool, "ANALYZE document_containers.documents");
  Exec(pool, "ANALYZE approval.approvals");
  Exec(pool, "ANALYZE approval.approval_workflow");

  Exec(pool,
       "INSERT INTO gpz.gpz_items (gpz_id, organization_id, meta_info)"
       " SELECT 1, $1, jsonb_build_object('gpz_number', '12', 'gpz_pos_number', n)"
       "  FROM generate_series(1, $2::int) n",
       db::Args(kOrganization, kLinks / kPositionLinks));
  Exec(pool,
       "INSERT INTO demand.items (organization_id, meta_info)"
       " SELECT $1, jsonb_build_object('n', 'Д-' || n) FROM generate_series(1, $2::int) n",
       db::Args(kOrganization, kPositionLinks * 20));
  // Every position is linked to 500 demand items.
  Exec(pool,
       "INSERT INTO refs.\"demand_item/gpz_item\" (left_id, right_id)"
       " SELECT d.id, g.id FROM gpz.gpz_items g"
       "  CROSS JOIN LATERAL (SELECT id FROM demand.items WHERE id % 20 = g.id % 20 LIMIT $1) d",
       db::Args(kPositionLinks));
  Exec(pool, "ANALYZE refs.\"demand_item/gpz_item\"");
}

Stack& Build() {
  static Stack s;
  if (s.store) return s;
  const std::string conninfo = bench::BenchDatabase("documents");
  auto pool = db::Pool::Open(conninfo, {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  s.user.UserID = kUser;
  s.user.OrganizationID = kOrganization;
  Fill(*s.pool);
  s.object = kObjects / 2;
  s.position =
      One(*s.pool, "SELECT min(id) + 77 FROM gpz.gpz_items WHERE organization_id = $1", db::Args(kOrganization));
  s.store = std::make_unique<components::procedure::documents::Store>(*s.pool);
  auto ids = lib::crypto::url::Scrambler::New("documents-bench-key");
  if (!ids) Die(ids.error().Text());
  services::references::Handles handles{.pool = *s.pool, .ids = *ids};
  s.served = bench::ServeOnLoopback(
      "references", [handles](lib::rpc::Listener& l) { services::references::InitServer(handles, l, {}); });
  s.refs = std::make_unique<services::references::Client>(lib::rpc::client::New("references", *s.served.locator));
  return s;
}

void BM_DocumentsList(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto list = s.store->List("procedure", s.object, s.user);
        return list ? list->size() : 0;
      },
      kPerObject);
}

void BM_DocumentsRefsGet(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto got = s.refs->GetGpzRefs(s.user, s.position);
        return got ? got->Demands.size() : 0;
      },
      kPositionLinks);
}

BENCHMARK(BM_DocumentsList)->Apply(Repeated);
BENCHMARK(BM_DocumentsRefsGet)->Apply(Repeated);

}  // namespace bench::documents_bench
