// The demand pages of the configurator, signed in, through the application with the demands,
// configurator, field-library, users and subdivisions services on loopback: an organisation of
// 10,000 demand groups and 2,000 library fields, and a demand type with 200 of them placed.
//
//   DemandGroupListPage     GET /configurator/demands/page/2/?l=50
//   DemandTypeFieldsPage    GET /configurator/demands/item/edit/:id/2/ (the library's fields)
//
// Each is one request per repetition, reported as the median and p95 of 300 repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database (copied for this
// benchmark on every run), and TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD); the templates come
// from the source tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "controller/configurator/demands/demands.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"
#include "services/users/client.h"
#include "services/users/server.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::configurator_demand_types_bench {

using bench::Column;
using bench::Die;
using bench::Query;

// Fills one organisation with demand groups, library fields and a demand type, starts five
// services on loopback, and requests two configurator pages through the application's router.
// Build does all of this once and keeps the result in a static Stack; both benchmarks take their
// address from it and pass it to Page, which sends the request and checks the answer. The data go
// in before sign-in and before any page is requested. The aliases of the library fields are made
// once in SQL and again in C++, and the two must agree.
constexpr std::string_view kAppKey = "benchdemandtypes";
constexpr std::string_view kCookieKey = "benchdt";
constexpr std::string_view kPassword = "bench password";
// Given both to the field-library service and to the page settings in Build, so that the two sides
// work with the same value.
constexpr std::string_view kSalt = "benchsalt";
constexpr int kGroups = 10'000;
constexpr int kLibraryFields = 2'000;
// Must not exceed kLibraryFields, because Build takes the id of placed field i from the list of
// inserted library fields.
constexpr int kPlaced = 200;

struct Stack : bench::PageStack {
  std::string cookies;
  std::string groups;
  std::string fields;
};

// Later calls return at the test of s.app, so calling this again from Page and from each benchmark
// costs next to nothing.
Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("configurator_demand_types");
  const std::uint64_t org = NewHolder(p, kAppKey,
                                      {.login_prefix = "bench-demand-types-",
                                       .lastname = "Конфигуратор",
                                       .role_name = "Типы потребностей",
                                       .rights = "{7014,7015}"},
                                      kPassword)
                                .org;
  Query(p,
        "INSERT INTO demand.groups (name, period, organization_id) SELECT 'Группа ' || n, 2026, $1"
        " FROM generate_series(1, $2) n",
        db::Args(org, kGroups));
  // Twenty-letter aliases: "benchfield" and ten digits.
  const auto fields = Column(Query(p,
                                   "INSERT INTO elements.fields (organization_id, field_type, field_name, field_label,"
                                   " field_tags) SELECT $1, 2, 'benchfield' || lpad(n::text, 10, '0'), 'Поле ' || n,"
                                   " '{use_in_demands,use_in_contract}' FROM generate_series(1, $2) n"
                                   " RETURNING field_id",
                                   db::Args(org, kLibraryFields)));
  nlohmann::json placed = nlohmann::json::object();
  for (int i = 0; i < kPlaced; ++i) {
    // Repeats the lpad of the insert above. For i = 0 the number 1 has one digit, so nine zeros
    // precede it and the alias is benchfield0000000001; for i = 199 it is seven zeros and 200. A
    // different padding here would place fields under names the library does not have.
    const std::string alias =
        "benchfield" + std::string(10 - std::to_string(i + 1).size(), '0') + std::to_string(i + 1);
    // The alias is both the key and the inner name, the type 2 repeats the field_type of the
    // library row, and the order runs from 1 to 200. The lists of states stay JSON arrays, even
    // the one with a single entry, because their elements are strings and not pairs.
    placed[alias] = {{"e", {{"n", alias}, {"l", "Поле " + std::to_string(i + 1)}, {"t", 2}}},
                     {"i", fields[static_cast<std::size_t>(i)]},
                     {"o", i + 1},
                     {"v", {"state_initial", "state_progress"}},
                     {"a", {"state_initial"}}};
  }
  const std::uint64_t type = Column(Query(p,
                                          "INSERT INTO configurator.demand_templates (template_name, description,"
                                          " meta_info, organization_id, user_id) VALUES ('Закупка', '', $1::jsonb,"
                                          " $2, 1) RETURNING template_id",
                                          db::Args(nlohmann::json{{"f", placed}}.dump(), org)))[0];
  // The rows were loaded a moment ago, so the planner has no current statistics for them; this
  // keeps an autovacuum run from deciding the query plans halfway through the measurement.
  // PostgreSQL refuses VACUUM inside a transaction block, hence a statement of its own for each
  // table.
  Query(p, "VACUUM ANALYZE demand.groups");
  Query(p, "VACUUM ANALYZE elements.fields");

  // The same Scrambler goes to the configurator service, its client and the pages, and it also
  // encrypts the type's id for the address below. With a different one, that address would not
  // lead to the type.
  auto ids = lib::crypto::url::Scrambler::New("bench-demand-types").value();
  const std::string templates = SourcePath("web/templates/");
  // Comes before the clients, which are all built on the locator.
  s.ServeAuth(kAppKey, kCookieKey);
  s.Serve("configurator",
          [p, ids](lib::rpc::Listener& l) { services::configurator::InitServer({.pool = p, .ids = ids}, l, {}); });
  s.Serve("demands", [p](lib::rpc::Listener& l) { services::demands::InitServer({.pool = p}, l, {}); });
  // The callbacks capture the pool, the ids and the template path by value, so none of them refers
  // to a local of Build.
  s.Serve("elements", [p, templates](lib::rpc::Listener& l) {
    services::elements::InitServer({.pool = p, .salt = std::string(kSalt), .templates = templates}, l, {});
  });
  s.Serve("users", [p](lib::rpc::Listener& l) { services::users::InitServer(p, l, {}); });
  s.Serve("subdivisions", [p](lib::rpc::Listener& l) { services::subdivisions::InitServer(p, l, {}); });
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.configurator =
      std::make_shared<const services::configurator::Client>(lib::rpc::client::New("configurator", *s.locator), ids);
  deps.clients.demands =
      std::make_shared<const services::demands::Client>(lib::rpc::client::New("demands", *s.locator));
  deps.clients.elements =
      std::make_shared<const services::elements::Client>(lib::rpc::client::New("elements", *s.locator));
  deps.clients.users = std::make_shared<const services::users::Client>(lib::rpc::client::New("users", *s.locator));
  deps.clients.subdivisions =
      std::make_shared<const services::subdivisions::Client>(lib::rpc::client::New("subdivisions", *s.locator));
  // Set before deps is passed to Route and Start.
  deps.settings.elements_salt = std::string(kSalt);
  s.Start(deps, controller::configurator::demands::Route(deps));
  // With 10,000 groups at 50 to a page there are 200 pages, so the second one is full.
  s.groups = "/configurator/demands/page/2/?l=50";
  s.fields = "/configurator/demands/item/edit/" + ids.EncryptURLUint(type) + "/2/";
  s.cookies = SignInCookies(*s.auth, "bench-demand-types-" + std::to_string(org), kPassword);
  return s;
}

// One GET per iteration; the answer must be the page, holding the marker.
void Page(benchmark::State& state, const std::string& target, std::string_view marker) {
  Stack& s = Build();
  // Built once, outside the loop, so an iteration covers the routing, the handler and the check of
  // the answer, but not the making of the request.
  const http::Request r = SignedIn(s.cookies, "GET", target);
  for (auto _ : state) {
    http::Response w;
    s.app->Router().ServeHTTP(w, r);
    // The status alone would let through a page that rendered with an empty list; the marker shows
    // that at least one row is there. The return leaves the loop, which the benchmark library
    // expects after an error is reported.
    if (w.Status() != 200 || w.Body().find(marker) == std::string::npos)
      return state.SkipWithError(("status " + std::to_string(w.Status()) + ": " + w.Body().substr(0, 300)).c_str());
  }
}

// The address is a reference into the static Stack, so it stays valid for the whole run.
void BM_DemandGroupListPage(benchmark::State& state) { Page(state, Build().groups, "data-test=\"group\""); }
// The marker stops in the middle of the attribute's value, without a closing quote, so any of the
// generated aliases matches it.
void BM_DemandTypeFieldsPage(benchmark::State& state) { Page(state, Build().fields, "data-field=\"benchfield"); }

BENCHMARK(BM_DemandGroupListPage)->Apply(bench::Repeated);
BENCHMARK(BM_DemandTypeFieldsPage)->Apply(bench::Repeated);

}  // namespace bench::configurator_demand_types_bench

// The loopback services serve until the process ends: it ends without unwinding them.
