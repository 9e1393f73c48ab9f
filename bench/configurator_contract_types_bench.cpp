// Page 7 of the contract-type designer, signed in, through the application: an organisation of
// 200 roles, so that every state shows 6,400 boxes, and a type whose initial state holds half
// of them.
//
//   ContractTypeRightsGet    GET /configurator/contracts/edit/:id/7/
//   ContractTypeRightsPost   POST of the same page with every box ticked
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
#include <vector>

#include "controller/configurator/contracts/contracts.h"
#include "lib/contract/menu.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "lib/vezede/form.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::configurator_contract_types_bench {

using bench::Column;
using bench::Die;
using bench::NewOrganisation;
using bench::Query;

constexpr std::string_view kAppKey = "benchcontracttypes";
constexpr std::string_view kCookieKey = "benchct";
constexpr std::string_view kPassword = "bench password";
constexpr int kRoles = 200;

struct Stack : bench::PageStack {
  std::string cookies;
  std::string page;
  std::string all_ticked;
};

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("configurator_contract_types");
  const std::uint64_t org = NewHolder(p, kAppKey,
                                      {.login_prefix = "bench-types-",
                                       .lastname = "Конфигуратор",
                                       .role_name = "Типы договоров",
                                       .rights = "{7000,7010}"},
                                      kPassword)
                                .org;
  const auto roles = Column(Query(p,
                                  "INSERT INTO configurator.roles (organization_id, role_name) SELECT $1, 'Роль ' || n"
                                  " FROM generate_series(1, $2) n RETURNING role_id",
                                  db::Args(org, kRoles)));
  nlohmann::json initial = nlohmann::json::array();
  std::string body = "state-container=state_initial";
  for (std::size_t i = 0; i < roles.size(); ++i)
    for (const auto& right : lib::contract::Rights()) {
      const std::string key = std::to_string(roles[i]) + "." + std::string(right.Alias);
      if (i % 2 == 0) initial.push_back(key);
      body += "&" + lib::vezede::QueryEscape(key) + "=on";
    }
  s.all_ticked = std::move(body);
  const nlohmann::json meta = {{"f", nlohmann::json::object()}, {"r", {{"state_initial", initial}}}};
  const std::uint64_t type = Column(Query(p,
                                          "INSERT INTO configurator.contract_templates (template_name, description,"
                                          " meta_info, organization_id, user_id) VALUES ('Поставка', '', $1::jsonb,"
                                          " $2, 1) RETURNING template_id",
                                          db::Args(meta.dump(), org)))[0];

  auto ids = lib::crypto::url::Scrambler::New("bench-contract-types").value();
  s.ServeAuth(kAppKey, kCookieKey);
  s.Serve("configurator",
          [p, ids](lib::rpc::Listener& l) { services::configurator::InitServer({.pool = p, .ids = ids}, l, {}); });
  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.configurator =
      std::make_shared<const services::configurator::Client>(lib::rpc::client::New("configurator", *s.locator), ids);
  s.Start(deps, controller::configurator::contracts::Routes(deps, {}));
  s.page = "/configurator/contracts/edit/" + ids.EncryptURLUint(type) + "/7/";
  s.cookies = SignInCookies(*s.auth, "bench-types-" + std::to_string(org), kPassword);
  return s;
}

void BM_ContractTypeRightsGet(benchmark::State& state) {
  Stack& s = Build();
  const http::Request r = SignedIn(s.cookies, "GET", s.page);
  for (auto _ : state) {
    http::Response w;
    s.app->Router().ServeHTTP(w, r);
    if (w.Status() != 200 || w.Body().find("data-test=\"rights-form\"") == std::string::npos)
      return state.SkipWithError(("status " + std::to_string(w.Status())).c_str());
  }
}

void BM_ContractTypeRightsPost(benchmark::State& state) {
  Stack& s = Build();
  const http::Request r = SignedIn(s.cookies, "POST", s.page, s.all_ticked);
  for (auto _ : state) {
    http::Response w;
    s.app->Router().ServeHTTP(w, r);
    if (w.Status() != 302) return state.SkipWithError(("status " + std::to_string(w.Status())).c_str());
  }
}

BENCHMARK(BM_ContractTypeRightsGet)->Apply(bench::Repeated);
BENCHMARK(BM_ContractTypeRightsPost)->Apply(bench::Repeated);

}  // namespace bench::configurator_contract_types_bench

// The loopback services serve until the process ends: it ends without unwinding them.
