// A contract's payment schedule and closing documents, signed in, through the application as
// start-up mounts them, over an organisation of 100,000 contracts (the contracts service's own
// benchmark data) with the contracts, configurator and storage services on loopback.
//
//   ContractScheduleUnder16      GET /contract/payments/:id/ of a schedule of 10 stages, from 16
//                                threads at once, 20 each
//   ClosingDocumentsUnder16      GET /contract/fulfilment/:id/ of a contract with 50 closing
//                                documents the same way
//
// Both report the median and p95 of the single requests as counters ("p50_ms", "p95_ms").
// Needs TOLM_BENCH_PG, a libpq connection text of a migrated database (copied for this
// benchmark on every run), and TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD); the templates come
// from the source tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/contracts/contracts.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "platform/http/server.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/contract/client.h"
#include "services/contract/server.h"

#include "contracts_support.h"
#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::contract_schedule_bench {

using bench::Column;
using bench::Die;
using bench::NewOrganisation;
using bench::Query;

constexpr std::string_view kAppKey = "benchschedule";
constexpr std::string_view kCookieKey = "benchs";
constexpr std::string_view kPassword = "bench password";
constexpr std::uint64_t kRole = 47101;
constexpr int kThreads = 16;
constexpr int kPerThread = 20;

struct Stack : bench::PageStack {
  std::string cookies;
  std::string schedule;
  std::string documents;
};

// A stage section and a closing-document section of four listed fields, open in the state.
constexpr std::string_view kSections = R"({
  "pf": {"ordinal_number": {"e": {"n": "ordinal_number", "l": "Порядковый номер", "t": 2}, "o": 1,
                            "v": ["state_initial"], "a": ["state_initial"], "ul": true},
         "step_number": {"e": {"n": "step_number", "l": "Номер этапа", "t": 2}, "o": 2,
                         "v": ["state_initial"], "a": ["state_initial"], "ul": true},
         "amount": {"e": {"n": "amount", "l": "Сумма", "t": 15}, "o": 3,
                    "v": ["state_initial"], "a": ["state_initial"], "ul": true},
         "note": {"e": {"n": "note", "l": "Содержание", "t": 2}, "o": 4,
                  "v": ["state_initial"], "a": ["state_initial"], "ul": true}},
  "cdf": {"ordinal_number": {"e": {"n": "ordinal_number", "l": "Порядковый номер", "t": 2}, "o": 1,
                             "v": ["state_initial"], "a": ["state_initial"], "ul": true},
          "step_number": {"e": {"n": "step_number", "l": "Номер документа", "t": 2}, "o": 2,
                          "v": ["state_initial"], "a": ["state_initial"], "ul": true},
          "doc_note": {"e": {"n": "doc_note", "l": "Содержание", "t": 2}, "o": 3,
                       "v": ["state_initial"], "a": ["state_initial"], "ul": true}}})";

Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("contract_schedule");
  const auto [org, user] = contracts_support::FillOrganisation(p, kAppKey,
                                                               {.login_prefix = "bench-schedule-",
                                                                .lastname = "Графиков",
                                                                .role_name = "Графики",
                                                                .rights = "{5000,12000,12001}"},
                                                               kPassword, kRole);
  const std::uint64_t first = Column(
      Query(p, "SELECT min(contracts_id) FROM contracts.contracts WHERE organization_id = $1", db::Args(org)))[0];
  const std::uint64_t staged = first + 5000, documented = first + 6000;
  // Both contracts get the two sections and the reading rights; the first ten payment stages
  // with a sum and a note, the second 50 closing documents with their notes.
  const std::string rights =
      R"(["contract_view", "contract_payments_view", "contract_fulfilment_docs_view", "contract_fulfilment_docs_edit"])";
  Query(p,
        "UPDATE contracts.contracts SET meta_info = meta_info || $3::jsonb,"
        " current_rights = jsonb_build_object($4::bigint::text, $5::jsonb)"
        " WHERE contracts_id IN ($1, $2) RETURNING 1",
        db::Args(staged, documented, std::string(kSections), user, rights));
  Query(p,
        "INSERT INTO contracts.payments (contracts_id, ord, \"number\", meta_info) SELECT $1, s, s::text,"
        " jsonb_build_object('form_values', jsonb_build_object('step_number', jsonb_build_object('v', s::text),"
        " 'ordinal_number', jsonb_build_object('v', s::text), 'amount', jsonb_build_object('v', '125000.50'),"
        " 'note', jsonb_build_object('v', 'Оплата по этапу ' || s)))"
        " FROM generate_series(6, 10) s RETURNING id",
        db::Args(staged));
  Query(p,
        "INSERT INTO contracts.cl_docs (contracts_id, ord, \"number\", meta_info) SELECT $1, d, 'Б-' || d,"
        " jsonb_build_object('form_values', jsonb_build_object('doc_note', jsonb_build_object('v', 'Акт ' || d)))"
        " FROM generate_series(11, 50) d RETURNING id",
        db::Args(documented));
  Query(p,
        "INSERT INTO contracts.cl_docs_references (cl_docs_id, contracts_id) SELECT id, contracts_id"
        " FROM contracts.cl_docs WHERE contracts_id = $1 AND ord > 10 RETURNING 1",
        db::Args(documented));
  Query(
      p,
      "INSERT INTO contracts.cl_docs_references_payments (cl_docs_id, payments_id) SELECT D.id, P.id"
      " FROM contracts.cl_docs D JOIN contracts.payments P ON P.contracts_id = D.contracts_id AND P.ord = 1 + D.ord % 5"
      " WHERE D.contracts_id = $1 AND D.ord > 10 RETURNING 1",
      db::Args(documented));

  auto ids = lib::crypto::url::Scrambler::New("bench-contract-schedule").value();
  s.ServeAuth(kAppKey, kCookieKey);  // makes the locator
  s.Serve("contract", [p](lib::rpc::Listener& l) { services::contract::InitServer({.pool = p}, l, {}); });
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
  s.Start(deps, controller::contracts::Routes(deps, {}, {}));

  s.schedule = "/contract/payments/" + ids.EncryptURLUint(staged) + "/";
  s.documents = "/contract/fulfilment/" + ids.EncryptURLUint(documented) + "/";
  s.cookies = SignInCookies(*s.auth, "bench-schedule-" + std::to_string(org), kPassword);
  return s;
}

// A 200 with `rows` table rows.
bench::AnswerCheck Rows(std::size_t rows) {
  return [rows](const http::Response& w) {
    std::size_t shown = 0;
    const std::string& body = w.Body();
    for (auto at = body.find("data-test=\"table-row\""); at != std::string::npos;
         at = body.find("data-test=\"table-row\"", at + 1))
      ++shown;
    if (w.Status() == 200 && shown == rows) return std::string();
    return "status " + std::to_string(w.Status()) + ", rows " + std::to_string(shown) + ": " + body.substr(0, 200);
  };
}

void UnderLoad(benchmark::State& state, const std::string Stack::*target, std::size_t rows) {
  Stack& s = Build();
  bench::UnderLoad(state, *s.app, SignedIn(s.cookies, "GET", s.*target), kThreads, kPerThread, Rows(rows));
}

void BM_ContractScheduleUnder16(benchmark::State& state) { UnderLoad(state, &Stack::schedule, 10); }

void BM_ClosingDocumentsUnder16(benchmark::State& state) { UnderLoad(state, &Stack::documents, 50); }

BENCHMARK(BM_ContractScheduleUnder16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ClosingDocumentsUnder16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::contract_schedule_bench

// The loopback services serve until the process ends: it ends without unwinding them.
