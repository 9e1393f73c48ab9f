// The specification service over its loopback protocol on a database of 1,000,000 lines over
// 200 documents (5,000 each).
//
//   BM_SpecList              one document's 5,000 lines listed with their sources
//   BM_SpecListConsolidated  a demand of 5,000 lines, each split over two plan positions, listed with
//                        where its quantity went
//   BM_SpecRefill            a lot refilled from a plan position of 5,000 lines
//   BM_SpecSave              one line of a 5,000-line document saved and logged
//
// The lines are made once per database (kept for later runs). Needs TOLM_BENCH_PG, a libpq
// connection text of a migrated database. Indexes used: specification.objects "objects_working",
// specification.items "items_object_item" and its primary key, specification.distribution
// "distribution_right", "distribution_pair" and "distribution_objects".
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/specification/client.h"
#include "services/specification/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::specification_bench {

using bench::Die;
using bench::Exec;
using bench::One;

// Measures four calls of the specification client against the service on loopback and a large
// PostgreSQL data set. Build does the set-up once: it opens the pool, has Fill load the rows,
// looks up the ids the benchmarks need, serves the service and makes the client. The benchmarks
// share that one Stack and hand their call to bench::Run with the count a good call returns.
// Listing, consolidated listing and saving use three different demands, so saving a line leaves
// the listed ones as they were.
constexpr std::uint64_t kOrganization = 960001;
constexpr std::uint64_t kUser = 960001;
constexpr std::uint64_t kFirstDemand = 960001;  // demands kFirstDemand .. + kOwners - 1
constexpr int kOwners = 200;
constexpr int kLines = 5'000;
constexpr std::uint64_t kLot = 960001;

// Members are destroyed in reverse order, so the client goes before the listeners, the locator and
// the pool. Keep that order when adding a member.
struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  std::unique_ptr<services::specification::Client> client;
  std::uint64_t split_demand = kFirstDemand + 1;
  std::uint64_t position_a = 0;
  std::uint64_t position_b = 0;
  std::uint64_t saved_line = 0;
};

// Writes straight into the tables, not through the service. Objects come first because the items
// are selected from them, and the plan positions last because they copy the items.
void Fill(Stack& s) {
  db::Pool& pool = *s.pool;
  std::cerr << "filling " << kOwners * kLines << " specification lines...\n";
  // generate_series includes both ends, so 0 to 199 gives demands 960001 to 960200.
  Exec(pool,
       "INSERT INTO specification.objects (entity, entity_id, organization_id)"
       " SELECT 'demand', $1::bigint + d, $2 FROM generate_series(0, $3 - 1) d",
       db::Args(kFirstDemand, kOrganization, kOwners));
  Exec(pool,
       "INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, okdp_id,"
       " okdp_meta, quantity, price_vat, cost_vat, nds, date_purchase_start, date_purchase_end, comment)"
       " SELECT o.object_id, n, 'Позиция ' || n, 796, '{\"unit_id\": 796, \"name\": \"шт\", \"code\": \"796\"}',"
       " '{17}', '{\"i\": [{\"item_id\": 17, \"code\": \"17.12\", \"name\": \"Бумага\"}]}', 10 + (n % 7),"
       " 12.5, 125 + n, 20, '2026-03-01', '2026-06-01', 'Строка ' || n"
       " FROM specification.objects o, generate_series(1, $3) n"
       " WHERE o.entity = 'demand' AND o.organization_id = $1 AND o.entity_id >= $2",
       db::Args(kOrganization, kFirstDemand, kLines));
  // Two plan positions, each taking half of every line of one demand.
  for (int k = 0; k < 2; ++k) {
    // The ::text cast gives the parameter a type, which PostgreSQL cannot infer from the arguments
    // of jsonb_build_object.
    const auto position = One(pool,
                              "INSERT INTO gpz.gpz_items (gpz_id, organization_id, meta_info) VALUES (1, $1,"
                              " jsonb_build_object('gpz_number', 'П-1', 'gpz_pos_number', $2::text)) RETURNING id",
                              db::Args(kOrganization, k + 1));
    // src draws every new item id before anything is inserted, and both inserts read the same src
    // rows, so a distribution row names exactly the copy made from its line. PostgreSQL completes
    // the insert in "lines" although the outer statement does not read it. A line of quantity 10
    // gives 5 to each position.
    Exec(pool,
         "WITH src AS (SELECT i.*, nextval(pg_get_serial_sequence('specification.items', 'item_id')) AS new_id"
         "   FROM (SELECT i.* FROM specification.items i WHERE i.object = specification.working_object('demand', $1,"
         "   $2) ORDER BY i.item_id) i),"
         " target AS (SELECT specification.get_working_object('gpz', $3, $2) AS o),"
         " lines AS (INSERT INTO specification.items (item_id, object, stock_list_id, stock_list_label, okei_id,"
         "   okei_meta, quantity) SELECT new_id, target.o, stock_list_id, stock_list_label, okei_id, okei_meta,"
         "   quantity / 2 FROM src, target RETURNING 1)"
         " INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity)"
         " SELECT src.object, src.item_id, target.o, src.new_id, src.quantity / 2 FROM src, target",
         db::Args(s.split_demand, kOrganization, position));
  }
  // Refreshes the planner's statistics after the bulk load. VACUUM cannot run inside a transaction
  // block, so each table has a statement of its own.
  Exec(pool, "VACUUM ANALYZE specification.objects");
  Exec(pool, "VACUUM ANALYZE specification.items");
  Exec(pool, "VACUUM ANALYZE specification.distribution");
}

// The client is set last and marks the stack as built, so later calls return at once. A failure on
// the way ends in Die.
Stack& Build() {
  static Stack s;
  if (s.client) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("specification"), {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Fill(s);
  // Fill does not hand back the ids of its two positions, so they are found again as the lowest
  // and highest of the organisation.
  s.position_a = One(*s.pool, "SELECT min(id) FROM gpz.gpz_items WHERE organization_id = $1", db::Args(kOrganization));
  s.position_b = One(*s.pool, "SELECT max(id) FROM gpz.gpz_items WHERE organization_id = $1", db::Args(kOrganization));
  // Taken from demand 960003, apart from the plainly listed 960001 and the split 960002.
  s.saved_line = One(*s.pool,
                     "SELECT min(i.item_id) FROM specification.items i"
                     " WHERE i.object = specification.working_object('demand', $1, $2)",
                     db::Args(kFirstDemand + 2, kOrganization));
  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  services::specification::Handles handles{.pool = *s.pool};
  bench::ServeNamed(*s.locator, s.listeners, "specification",
                    [handles](lib::rpc::Listener& l) { services::specification::InitServer(handles, l, {}); });
  s.client = std::make_unique<services::specification::Client>(lib::rpc::client::New("specification", *s.locator));
  return s;
}

// The organisation must be the one Fill wrote the rows under, as working objects are looked up by
// it.
lib::auth::User Person() {
  lib::auth::User user;
  user.UserID = kUser;
  user.OrganizationID = kOrganization;
  return user;
}

// A failed call counts as 0 lines, which cannot match kLines.
void BM_SpecList(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto lines = s.client->SpecList(Person(), "demand", kFirstDemand);
        return lines ? lines->size() : 0;
      },
      kLines);
}

void BM_SpecListConsolidated(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        auto lines = s.client->SpecListConsolidated(Person(), "demand", s.split_demand);
        // Fill split each line over two positions, so the first line must show two targets;
        // otherwise the call counts as 0.
        if (!lines || lines->empty() || lines->front().ForeignExtended.Items.size() != 2) return std::size_t{0};
        return lines->size();
      },
      kLines);
}

// Each call refills the same lot from the same position. The result carries no line count here, so
// a success counts as 1.
void BM_SpecRefill(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        if (auto done = s.client->UpdateLotByGPZ(Person(), kLot, {s.position_a}); !done) Die(done.error().Text());
        return std::size_t{1};
      },
      1);
}

void BM_SpecSave(benchmark::State& state) {
  Stack& s = Build();
  auto line = s.client->Item(Person(), s.saved_line);
  if (!line) Die(line.error().Text());
  int turn = 0;
  bench::Run(
      state,
      [&] {
        // Successive saves alternate between 11 and 10, so each one differs from the save before
        // it.
        line->Quantity = helper::Decimal::FromInt(10 + (++turn % 2)).value();
        auto saved = s.client->EditSpecItem(Person(), "demand", kFirstDemand + 2, *line);
        if (!saved) Die(saved.error().Text());
        return std::size_t{1};
      },
      1);
}

BENCHMARK(BM_SpecList)->Apply(bench::Repeated);
BENCHMARK(BM_SpecListConsolidated)->Apply(bench::Repeated);
BENCHMARK(BM_SpecRefill)->Apply(bench::RepeatedFew);
BENCHMARK(BM_SpecSave)->Apply(bench::Repeated);

}  // namespace bench::specification_bench
