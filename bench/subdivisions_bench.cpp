// The subdivisions service through its client on a large organisation: 5,000 units on six
// levels (one unit of level 2 has 200 children) and 20,000 users, four in each unit, the first
// of them its chief. Each figure is the median of ten repetitions.
//
//   GetTop                     the head and its 10 units
//   GetChild200                the 200 children of one unit
//   EditSubdivisionFormData    a unit of level 3: about 4,980 parents and the first 1,000 users
//   GetUsersDownHead50         page 2 of 50 of all 20,000 users below the head
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database (`tolm migrate` on a database
//                   of the PostgreSQL that scripts/services starts); every run adds one such
//                   organisation to it.
//
// Build with the release preset; run pinned like the other programs here, on a quiet machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"

#include "loopback.h"
#include "support.h"
#include "units_support.h"

namespace bench::subdivisions_bench {

using bench::AddUnits;
using bench::Column;
using bench::Die;
using bench::NewOrganisation;
using bench::Query;
using bench::Repeat;
using bench::Run;

constexpr int kUsers = 20'000;

struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::shared_ptr<const services::subdivisions::Client> client;
  std::uint64_t org = 0;
  std::uint64_t wide = 0;  // the unit with 200 children
  std::uint64_t unit = 0;  // a unit of level 3, whose edit form is loaded
};

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  const std::string conninfo = bench::BenchDatabase("subdivisions");
  auto pool = db::Pool::Open(conninfo);
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  db::Pool& p = *s.pool;

  s.org = NewOrganisation(p);
  const std::uint64_t type =
      Column(Query(p,
                   "INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type)"
                   " VALUES ($1, 'Отдел', 'structural_subdivision') RETURNING type_id",
                   db::Args(s.org)))[0];
  // 1 + 10 + 290 + 580 + 1,740 + 2,379 units.
  auto level2 = AddUnits(p, s.org, type, Repeat({s.org}, 10));
  std::vector<std::uint64_t> level3_parents = Repeat({level2[0]}, 200);
  for (std::size_t i = 1; i < level2.size(); ++i)
    for (int k = 0; k < 10; ++k) level3_parents.push_back(level2[i]);
  auto level3 = AddUnits(p, s.org, type, level3_parents);
  auto level4 = AddUnits(p, s.org, type, Repeat(level3, 2));
  auto level5 = AddUnits(p, s.org, type, Repeat(level4, 3));
  auto level6 = AddUnits(p, s.org, type, Repeat(level5, 1, 2'379 - level5.size()));
  s.wide = level2[0];
  s.unit = level3[level3.size() - 1];

  Query(p,
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
        " user_middlename, user_email)"
        " SELECT $1, U.subdivision_id, 'bench-' || $1::bigint || '-' || g, 'Иван', 'Петров ' || g, 'Сергеевич',"
        " 'user' || g || '@example.org'"
        " FROM generate_series(0, $2 - 1) g"
        " JOIN (SELECT subdivision_id, row_number() OVER (ORDER BY subdivision_id) - 1 AS k"
        "         FROM subdivisions.subdivisions WHERE organization_id = $1) U"
        "   ON U.k = g % (SELECT count(*) FROM subdivisions.subdivisions WHERE organization_id = $1)",
        db::Args(s.org, kUsers));
  Query(p,
        "UPDATE subdivisions.subdivisions S SET shef_id = (SELECT min(user_id) FROM passport.users U"
        " WHERE U.organization_id = S.organization_id AND U.subdivision_id = S.subdivision_id)"
        " WHERE S.organization_id = $1",
        db::Args(s.org));
  Query(p, "VACUUM ANALYZE subdivisions.subdivisions");
  Query(p, "VACUUM ANALYZE passport.users");
  const auto counts = Query(p,
                            "SELECT (SELECT count(*) FROM subdivisions.subdivisions WHERE organization_id = $1),"
                            " (SELECT max(nlevel(subdivision_path)) FROM subdivisions.subdivisions"
                            "   WHERE organization_id = $1),"
                            " (SELECT count(*) FROM passport.users WHERE organization_id = $1)",
                            db::Args(s.org));
  std::cerr << "organisation " << s.org << ": " << counts[0][0].value_or("") << " units on "
            << counts[0][1].value_or("") << " levels, " << counts[0][2].value_or("") << " users (" << level6.size()
            << " on level 6)\n";

  s.served = bench::ServeOnLoopback(
      "subdivisions", [pool = p](lib::rpc::Listener& l) { services::subdivisions::InitServer(pool, l, {}); });
  s.client =
      std::make_shared<const services::subdivisions::Client>(lib::rpc::client::New("subdivisions", *s.served.locator));
  return s;
}

void BM_GetTop(benchmark::State& state) {
  Stack& s = Build();
  Run(
      state,
      [&] {
        auto top = s.client->GetTop(s.org);
        return top ? top->size() : 0;
      },
      11);
}

void BM_GetChild200(benchmark::State& state) {
  Stack& s = Build();
  Run(
      state,
      [&] {
        auto children = s.client->GetChild(s.org, s.wide);
        return children ? children->size() : 0;
      },
      200);
}

void BM_EditSubdivisionFormData(benchmark::State& state) {
  Stack& s = Build();
  // Every unit outside the unit's subtree (of 15 to 21 units), and the first users by id.
  Run(
      state,
      [&] {
        auto form = s.client->EditSubdivisionFormData(s.org, s.unit);
        return form && form->Subdivisions.Items.size() >= 4'979 ? form->Users.Items.size() : 0;
      },
      services::subdivisions::response::kMaxFormUsers);
}

void BM_GetUsersDownHead50(benchmark::State& state) {
  Stack& s = Build();
  Run(
      state,
      [&] {
        auto page = s.client->GetUsersDown(s.org, s.org, "", 50, 2);
        return page && page->Total == static_cast<std::uint64_t>(kUsers) ? page->Users.Items.size() : 0;
      },
      50);
}

BENCHMARK(BM_GetTop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetChild200)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_EditSubdivisionFormData)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GetUsersDownHead50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace bench::subdivisions_bench
