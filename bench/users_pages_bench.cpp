// The user administration pages, signed in, through the application as start-up mounts it
// (session middleware, guards, the page routes, the repository's templates): an organisation of
// 20,000 users in 300 units, and another of 10,000 users for the select options. Each figure is
// the median, mean and p95 of 300 repetitions.
//
//   SearchPage      GET /configurator/users/?q=ivan+petrov (two words; 10 rows of 100 matches)
//   ElementOptions  GET /configurator/users/element-options/ of the 10,000 users (JSON)
//
//   TOLM_BENCH_PG     a libpq connection text of a migrated database; every run adds the two
//                     organisations to it.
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

#include "controller/configurator/users/users.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "lib/sql/sqltypes.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/users/client.h"
#include "services/users/server.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::users_pages_bench {

using bench::AddUnits;
using bench::Column;
using bench::Die;
using bench::Env;
using bench::GetEach;
using bench::NewOrganisation;
using bench::Query;
using bench::Repeat;
using bench::SignInCookies;

constexpr std::string_view kAppKey = "benchusr";
constexpr std::string_view kCookieKey = "benchk";
constexpr std::string_view kPassword = "bench password";

struct Stack : bench::PageStack {
  std::string cookies;
  std::string cookies_options;  // a user of the organisation of 10,000 users
};

// `count` users spread over the units; first names cycle over 40, last names over 50, so that
// every pair of them names 1 of 200 users. The administrator signs in as "bench-users-<org>".
void AddUsers(db::Pool& p, std::uint64_t org, const std::vector<std::uint64_t>& units, int count) {
  Query(p,
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
        " user_lastname, user_middlename, timezone_id)"
        " SELECT $1::bigint, ($2::bigint[])[1 + n % cardinality($2::bigint[])], 'u' || $1::bigint || '-' || n,"
        " 'u' || n || '@example.org',"
        " (ARRAY['ivan','petr','oleg','anna','olga','igor','nina','lev','yuri','vera'])[1 + n % 10] || (n % 40 / 10),"
        " CASE WHEN n % 50 = 0 THEN 'petrov' ELSE 'surname' || (n % 50) END, 'middle', 3"
        " FROM generate_series(1, $3::int) n",
        db::Args(org, lib::sql::SliceUint(units).Value(), count));
  const std::uint64_t admin = Column(
      Query(p,
            "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
            " user_lastname, is_admin, timezone_id) VALUES ($1, $1, 'bench-users-' || $1::bigint, 'b@example.org',"
            " 'Admin', 'Bench', true, 3) RETURNING user_id",
            db::Args(org)))[0];
  Query(p, "SELECT auth.set_password($1, $2, 0)::text", db::Args(admin, kPassword));
}

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("users_pages");

  // 300 units: the head, 10 below it, 289 below those.
  const std::uint64_t org = NewOrganisation(p);
  const std::uint64_t type =
      Column(Query(p,
                   "INSERT INTO subdivisions.types (organization_id, type_name, subdivision_type)"
                   " VALUES ($1, 'Отдел', 'structural_subdivision') RETURNING type_id",
                   db::Args(org)))[0];
  auto level2 = AddUnits(p, org, type, Repeat({org}, 10));
  auto level3 = AddUnits(p, org, type, Repeat(level2, 28, 9));
  std::vector<std::uint64_t> units{org};
  units.insert(units.end(), level2.begin(), level2.end());
  units.insert(units.end(), level3.begin(), level3.end());
  AddUsers(p, org, units, 20'000);
  const std::uint64_t wide = NewOrganisation(p);
  AddUsers(p, wide, {wide}, 10'000);
  Query(p, "SELECT auth.add_app_key($1)::text", db::Args(kAppKey));
  Query(p, "VACUUM ANALYZE passport.users");
  Query(p, "VACUUM ANALYZE subdivisions.subdivisions");

  s.ServeAuth(kAppKey, kCookieKey);
  s.Serve("users", [p](lib::rpc::Listener& l) { services::users::InitServer(p, l, {}); });
  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(lib::crypto::url::Scrambler::New("bench-users").value(), templates, assets->PageValues());
  deps.clients.users = std::make_shared<const services::users::Client>(lib::rpc::client::New("users", *s.locator));
  s.Start(deps, controller::configurator::users::Routes(deps, {}));

  s.cookies = SignInCookies(*s.auth, "bench-users-" + std::to_string(org), kPassword);
  s.cookies_options = SignInCookies(*s.auth, "bench-users-" + std::to_string(wide), kPassword);
  std::cerr << "organisations " << org << " (20,000 users in " << units.size() << " units) and " << wide
            << " (10,000 users)\n";
  return s;
}

void BM_SearchPage(benchmark::State& state) {
  GetEach(state, *Build().app, "/configurator/users/?q=ivan0+petrov", Build().cookies, "Всего: 100");
}

void BM_ElementOptions(benchmark::State& state) {
  GetEach(state, *Build().app, "/configurator/users/element-options/", Build().cookies_options,
          "\"k\":\"surname1 petr0 middle\"");
}

BENCHMARK(BM_SearchPage)->Apply(bench::Repeated);
BENCHMARK(BM_ElementOptions)->Apply(bench::Repeated);

}  // namespace bench::users_pages_bench

// The loopback services serve until the process ends: it ends without unwinding them.
