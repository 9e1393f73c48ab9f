// The container-type list of the procedure-type designer, signed in, through the application:
// an organisation of 300 document types (100 procedure, 100 contract and 100 demand types)
// carrying 1,000 container types between them.
//
//   ContainerTypeList    GET /configurator/procedure/doc_containers/
//
// One request per repetition, reported as the median and p95 of 300 repetitions. Needs
// TOLM_BENCH_PG, a libpq connection text of a migrated database (copied for this benchmark on
// every run), and TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD); the templates come from the
// source tree.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "controller/configurator/procedure/procedure.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::configurator_procedure_bench {

using bench::Die;
using bench::NewOrganisation;
using bench::Query;

constexpr std::string_view kAppKey = "benchproceduretypes";
constexpr std::string_view kCookieKey = "benchpt";
constexpr std::string_view kPassword = "bench password";

struct Stack : bench::PageStack {
  std::string cookies;
};

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("configurator_procedure");
  const std::uint64_t org = NewOrganisation(p);
  Query(p, "SELECT auth.add_app_key($1)::text", db::Args(kAppKey));
  AddRoleHolder(p, org,
                {.login_prefix = "bench-ptypes-",
                 .lastname = "Конфигуратор",
                 .role_name = "Типы процедур",
                 .rights = "{7000,7001}"},
                kPassword);
  Query(p,
        "INSERT INTO configurator.procedure_templates (template_name, organization_id, user_id, meta_info)"
        " SELECT 'Процедура ' || n, $1, 1, '{}' FROM generate_series(1, 100) n",
        db::Args(org));
  Query(p,
        "INSERT INTO configurator.contract_templates (template_name, organization_id)"
        " SELECT 'Договор ' || n, $1 FROM generate_series(1, 100) n",
        db::Args(org));
  Query(p,
        "INSERT INTO configurator.demand_templates (template_name, organization_id)"
        " SELECT 'Потребность ' || n, $1 FROM generate_series(1, 100) n",
        db::Args(org));
  // Three or four container types on each document type, with a few states and rights each.
  Query(p,
        "INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
        " SELECT 'Контейнер ' || t.kind || ' ' || t.id || '-' || n, $1, t.kind, t.id,"
        " jsonb_build_object('name', 'Контейнер ' || t.id || '-' || n, 'po', t.kind, 'object_id', t.id,"
        " 'states', '[\"a\", \"b\", \"c\"]'::jsonb, 'rights', '[\"1.right_doc_container_edit\"]'::jsonb)"
        " FROM (SELECT row_number() OVER () AS rn, u.* FROM ("
        " SELECT id, 'procedure' AS kind FROM configurator.procedure_templates WHERE organization_id = $1"
        " UNION ALL SELECT template_id, 'contract' FROM configurator.contract_templates WHERE organization_id = $1"
        " UNION ALL SELECT template_id, 'demand' FROM configurator.demand_templates WHERE organization_id = $1) u) t"
        " CROSS JOIN generate_series(1, 4) n WHERE n <= 3 OR t.rn <= 100",
        db::Args(org));

  auto ids = lib::crypto::url::Scrambler::New("bench-procedure-types").value();
  s.ServeAuth(kAppKey, kCookieKey);
  s.Serve("configurator",
          [p, ids](lib::rpc::Listener& l) { services::configurator::InitServer({.pool = p, .ids = ids}, l, {}); });
  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.configurator =
      std::make_shared<const services::configurator::Client>(lib::rpc::client::New("configurator", *s.locator), ids);
  s.Start(deps, controller::configurator::procedure::Routes(deps));
  s.cookies = SignInCookies(*s.auth, "bench-ptypes-" + std::to_string(org), kPassword);
  return s;
}

void BM_ContainerTypeList(benchmark::State& state) {
  Stack& s = Build();
  const http::Request r = SignedIn(s.cookies, "GET", "/configurator/procedure/doc_containers/");
  for (auto _ : state) {
    http::Response w;
    s.app->Router().ServeHTTP(w, r);
    if (w.Status() != 200 || w.Body().find("data-container-type=") == std::string::npos)
      return state.SkipWithError(("status " + std::to_string(w.Status())).c_str());
  }
}

BENCHMARK(BM_ContainerTypeList)->Apply(bench::Repeated);

}  // namespace bench::configurator_procedure_bench

// The loopback services serve until the process ends: it ends without unwinding them.
