// The organisation tree pages, signed in, through the application as start-up mounts it (session
// middleware, guards, the page routes, the repository's templates) on a large organisation:
// 5,000 units on six levels, one unit of level 2 with 200 children. Each figure is the median
// of ten repetitions.
//
//   TreePage      GET /configurator/subdivisions/ (the head and its 10 units, rendered)
//   Branch200     GET /configurator/subdivisions/child/:id/ of the unit with 200 children (JSON)
//
//   TOLM_BENCH_PG     a libpq connection text of a migrated database; every run adds one such
//                     organisation to it.
//   TOLM_BENCH_REDIS  host:port of Redis (sessions); TOLM_BENCH_REDIS_PASSWORD its password, if any.
//   TOLM_SOURCE_DIR   another source tree to take the page templates from (default: the one built).
//
// Build with the release preset; run pinned, on a quiet machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/configurator/subdivisions/subdivisions.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::subdivision_pages_bench {

using bench::AddUnits;
using bench::Column;
using bench::Die;
using bench::Env;
using bench::GetEach;
using bench::NewOrganisation;
using bench::Query;
using bench::Repeat;
using bench::SignInCookies;

constexpr std::string_view kAppKey = "benchsub";
constexpr std::string_view kCookieKey = "benchk";
constexpr std::string_view kPassword = "bench password";

struct Stack : bench::PageStack {
  std::string cookies;
  std::string wide;  // the scrambled id of the unit with 200 children
};

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("subdivision_pages");

  const std::uint64_t org = NewOrganisation(p);
  const std::uint64_t type =
      Column(Query(p,
                   "INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type)"
                   " VALUES ($1, 'Отдел', 'structural_subdivision') RETURNING type_id",
                   db::Args(org)))[0];
  // 1 + 10 + 290 + 580 + 1,740 + 2,379 units.
  auto level2 = AddUnits(p, org, type, Repeat({org}, 10));
  std::vector<std::uint64_t> level3_parents = Repeat({level2[0]}, 200);
  for (std::size_t i = 1; i < level2.size(); ++i)
    for (int k = 0; k < 10; ++k) level3_parents.push_back(level2[i]);
  auto level3 = AddUnits(p, org, type, level3_parents);
  auto level4 = AddUnits(p, org, type, Repeat(level3, 2));
  auto level5 = AddUnits(p, org, type, Repeat(level4, 3));
  AddUnits(p, org, type, Repeat(level5, 1, 2'379 - level5.size()));
  Query(p, "SELECT auth.add_app_key($1)::text", db::Args(kAppKey));
  const std::uint64_t admin = Column(
      Query(p,
            "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
            " user_lastname, is_admin, timezone_id) VALUES ($1, $1, 'bench-units-' || $1::bigint, 'b@example.org',"
            " 'Иван', 'Петров', true, 3) RETURNING user_id",
            db::Args(org)))[0];
  Query(p, "SELECT auth.set_password($1, $2, 0)::text", db::Args(admin, kPassword));
  Query(p, "VACUUM ANALYZE subdivisions.subdivisions");

  s.ServeAuth(kAppKey, kCookieKey);
  s.Serve("subdivisions", [p](lib::rpc::Listener& l) { services::subdivisions::InitServer(p, l, {}); });
  auto ids = lib::crypto::url::Scrambler::New("bench-units").value();
  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.subdivisions =
      std::make_shared<const services::subdivisions::Client>(lib::rpc::client::New("subdivisions", *s.locator));
  s.Start(deps, controller::configurator::subdivisions::Routes(
                    deps, controller::configurator::subdivisions::UnavailableCatalogs()));
  s.wide = ids.EncryptURLUint(level2[0]);

  s.cookies = SignInCookies(*s.auth, "bench-units-" + std::to_string(org), kPassword);
  std::cerr << "organisation " << org << ": "
            << Query(p, "SELECT count(*) FROM subdivisions.subdivisions WHERE organization_id = $1",
                     db::Args(org))[0][0]
                   .value_or("")
            << " units\n";
  return s;
}

void BM_TreePage(benchmark::State& state) {
  GetEach(state, *Build().app, "/configurator/subdivisions/", Build().cookies, "Подразделение 10");
}

void BM_Branch200(benchmark::State& state) {
  GetEach(state, *Build().app, "/configurator/subdivisions/child/" + Build().wide + "/", Build().cookies,
          "\"subdivisions\":[");
}

BENCHMARK(BM_TreePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly();
BENCHMARK(BM_Branch200)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly();

}  // namespace bench::subdivision_pages_bench

// The loopback services serve until the process ends: it ends without unwinding them.
