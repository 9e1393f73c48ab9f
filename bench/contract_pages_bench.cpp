// The contract pages, signed in, through the application as start-up mounts them, over an
// organisation of 100,000 contracts (the contracts service's own benchmark data) with the
// contracts and configurator services on loopback and the back end's stand-in over HTTP.
//
//   ContractCardUnder16        GET /contract/view/:id/ from 16 threads at once, 20 each
//   ContractTreeUnder16        GET /contract/treejson/:id?node=0 the same way
//   ContractFromLot            POST /contract/add/:procedure/:lot with the winning proposal of a
//                              lot, whose 5,000 lines the new contract takes over
//
// The load cases report the median and p95 of the single requests as counters ("p50_ms",
// "p95_ms"); the creation is one call per repetition, its median and p95 over the repetitions.
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database (copied for this
// benchmark on every run), and TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD); the templates come
// from the source tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "controller/contracts/contracts.h"
#include "lib/backend/envelope.h"
#include "lib/contract/states.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "platform/http/server.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/contract/client.h"
#include "services/contract/server.h"
#include "services/procedure/client.h"
#include "tools/standins/backend/standin.h"

#include "contracts_support.h"
#include "pages_support.h"
#include "standins.h"
#include "support.h"
#include "units_support.h"

namespace bench::contract_pages_bench {

using bench::Column;
using bench::Die;
using bench::NewOrganisation;
using bench::Query;
using nlohmann::json;

constexpr std::string_view kAppKey = "benchcontract";
constexpr std::string_view kCookieKey = "benchc";
constexpr std::string_view kPassword = "bench password";
constexpr std::uint64_t kRole = 47001;
constexpr int kLines = 5000;
constexpr int kThreads = 16;
constexpr int kPerThread = 20;

struct Stack : bench::PageStack {
  bench::BackendStandin backend;
  std::shared_ptr<components::event_lib::Conditions> catalogue;
  std::string cookies;
  std::string session;
  std::string card;
  std::string tree;
  std::string add;
  std::uint64_t type = 0;
  std::uint64_t proposal = 0;
};

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("contract_pages");
  const auto [org, user] = contracts_support::FillOrganisation(p, kAppKey,
                                                               {.login_prefix = "bench-contract-",
                                                                .lastname = "Договоров",
                                                                .role_name = "Договоры",
                                                                .rights = "{5000,12000,12001}"},
                                                               kPassword, kRole);
  const std::uint64_t contract = Column(Query(
      p, "SELECT min(contracts_id) + 5000 FROM contracts.contracts WHERE organization_id = $1", db::Args(org)))[0];
  // Three agreements to the contract: the tree has a branch to order.
  Query(p,
        "UPDATE contracts.contracts SET parents = '0.' || $1::bigint WHERE contracts_id IN ($1 + 1, $1 + 2, $1 + 3)"
        " RETURNING 1",
        db::Args(contract));
  s.type = Column(Query(p, "SELECT min(template_id) FROM configurator.contract_templates WHERE organization_id = $1",
                        db::Args(org)))[0];

  // A lot whose winning proposal has 5,000 lines.
  const json rights = {{std::to_string(user), {"procedure_contracts_create"}}};
  const std::uint64_t procedure =
      Column(Query(p,
                   "INSERT INTO procedure_1.procedures (organization_id, number, meta_info, current_rights) VALUES ($1,"
                   " 'П-1', '{\"form_values\": {\"tender_object\": {\"v\": \"Бумага\"}}}', $2::jsonb) RETURNING id",
                   db::Args(org, rights.dump())))[0];
  const std::uint64_t lot =
      Column(Query(p, "INSERT INTO procedure_1.lots (procedure_id, current_rights) VALUES ($1, $2::jsonb) RETURNING id",
                   db::Args(procedure, rights.dump())))[0];
  s.proposal = Column(Query(p,
                            "INSERT INTO procedure_1.proposals (lot_id, procedure_id, rank, meta_info) VALUES ($1, $2,"
                            " 1, '{\"state\": \"state_proposal_approved\", \"form\": {\"q52TCw6yP1E5k5sZyVX7\":"
                            " {\"v\": \"1\"}}}') RETURNING id",
                            db::Args(lot, procedure)))[0];
  Query(p,
        "INSERT INTO specification.items (object, quantity, stock_list_id, stock_list_label, okei_id, okdp_id,"
        " okved_id, price_vat, cost_vat) SELECT specification.get_working_object('proposal', $1, $2), 10 + n % 7, n,"
        " 'Позиция ' || n, 796, '{1}', '{1}', 12.5, 125 FROM generate_series(1, $3) n RETURNING item_id",
        db::Args(s.proposal, org, kLines));

  auto ids = lib::crypto::url::Scrambler::New("bench-contract-pages").value();
  s.ServeAuth(kAppKey, kCookieKey);  // makes the locator
  s.backend = bench::ServeBackendStandin(standins::backend::Handles{.pool = p, .ids = ids}, *s.locator);
  s.catalogue = std::make_shared<components::event_lib::Conditions>();
  auto guards = std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = p});
  if (auto bound = components::fsm_conditions::BindAll(*s.catalogue, guards); !bound) Die(bound.error().Text());
  services::contract::Handles handles{
      .pool = p, .guards = lib::contract::FromCatalogue<components::event_lib::Conditions>(s.catalogue)};
  s.Serve("contract", [handles](lib::rpc::Listener& l) { services::contract::InitServer(handles, l, {}); });
  s.Serve("configurator",
          [p, ids](lib::rpc::Listener& l) { services::configurator::InitServer({.pool = p, .ids = ids}, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.contract = std::make_shared<const services::contract::Client>(
      lib::rpc::client::New("contract", *s.locator, {.reply_timeout = std::chrono::seconds(30)}));
  deps.clients.configurator =
      std::make_shared<const services::configurator::Client>(lib::rpc::client::New("configurator", *s.locator), ids);
  deps.clients.procedure =
      std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
          std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure,
                                                          "procedure.backend"),
          ids));
  s.Start(deps, controller::contracts::Routes(deps, {}, {}));

  s.card = "/contract/view/" + ids.EncryptURLUint(contract) + "/";
  s.tree = "/contract/treejson/" + ids.EncryptURLUint(contract) + "?node=" + std::to_string(contract);
  s.add = "/contract/add/" + ids.EncryptURLUint(procedure) + "/" + ids.EncryptURLUint(lot);
  s.cookies = SignInCookies(*s.auth, "bench-contract-" + std::to_string(org), kPassword);
  const auto uid = s.cookies.find("uid=") + 4;
  s.session = s.cookies.substr(uid, s.cookies.find(';', uid) - uid);
  return s;
}

void UnderLoad(benchmark::State& state, const std::string Stack::*target, std::string expect) {
  Stack& s = Build();
  bench::UnderLoad(state, *s.app, SignedIn(s.cookies, "GET", s.*target), kThreads, kPerThread,
                   Holds(std::move(expect)));
}

void BM_ContractCardUnder16(benchmark::State& state) { UnderLoad(state, &Stack::card, "data-test=\"contract-view\""); }

void BM_ContractTreeUnder16(benchmark::State& state) { UnderLoad(state, &Stack::tree, "\"CryptId\""); }

void BM_ContractFromLot(benchmark::State& state) {
  Stack& s = Build();
  namespace form = lib::procedure::meta::form;
  int n = 0;
  for (auto _ : state) {
    const std::string body = form::Hash(s.session, "contract_type") + "=" + std::to_string(s.type) + "&" +
                             form::Hash(s.session, "contract_number") + "=B-" + std::to_string(++n) + "&" +
                             form::Hash(s.session, "proposal") + "=" + std::to_string(s.proposal);
    const http::Request r = SignedIn(s.cookies, "POST", s.add, body);
    http::Response w;
    s.app->Router().ServeHTTP(w, r);
    if (w.Status() != 302) return state.SkipWithError(("status " + std::to_string(w.Status())).c_str());
  }
}

BENCHMARK(BM_ContractCardUnder16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ContractTreeUnder16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ContractFromLot)->Apply(bench::RepeatedFew);

}  // namespace bench::contract_pages_bench

// The loopback services serve until the process ends: it ends without unwinding them.
