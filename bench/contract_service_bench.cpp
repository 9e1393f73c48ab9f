// Contracts at the size of a large organisation: 100,000 contracts with metas of about 30 KB,
// each with 5 payment and 5 shipment stages and 10 closing documents, read and moved through
// the typed client of the service on a loopback port.
//
//   reading one contract with the reader's rights; the payment stages and the closing
//   documents of one contract; a two-word picker query; a state move there and back (lock,
//   guards, store, rights, log row); the
//   forms of a type re-applied to its 10,000 contracts.
//
// Each measured case is one call per repetition; the median and p95 are over the repetitions.
// Needs TOLM_BENCH_PG, a key=value connection text of a migrated database (bench/memory.sh shows
// how to start one); every run fills a fresh copy of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "lib/contract/states.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/contract/client.h"
#include "services/contract/server.h"

#include "contracts_support.h"
#include "loopback.h"
#include "support.h"

namespace bench::contract_service_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;

constexpr std::uint64_t kOrganization = 930001;
constexpr std::uint64_t kUser = 930001;
constexpr std::uint64_t kRole = 930001;
using contracts_support::kContracts;
using contracts_support::kOfSecondType;

struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::unique_ptr<services::contract::Client> client;
  lib::auth::User user;
  std::uint64_t second_type = 0;
  std::uint64_t contract = 0;
};

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  const std::string conninfo = bench::BenchDatabase("contract_service");
  auto pool = db::Pool::Open(conninfo, {.max_open = 20, .max_idle = 20});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  s.user.UserID = kUser;
  s.user.OrganizationID = kOrganization;
  s.user.SubdivisionID = kOrganization + 1;
  contracts_support::Fill(*s.pool, kOrganization, kUser, kRole);
  s.second_type =
      One(*s.pool, "SELECT max(template_id) FROM configurator.contract_templates WHERE organization_id = $1",
          db::Args(kOrganization));
  s.contract = One(*s.pool, "SELECT min(contracts_id) + 5000 FROM contracts.contracts WHERE organization_id = $1",
                   db::Args(kOrganization));

  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  auto guards =
      std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = *s.pool});
  if (auto bound = components::fsm_conditions::BindAll(*catalogue, guards); !bound) Die(bound.error().Text());
  services::contract::Handles handles{
      .pool = *s.pool, .guards = lib::contract::FromCatalogue<components::event_lib::Conditions>(catalogue)};
  s.served = bench::ServeOnLoopback(
      "contract", [handles](lib::rpc::Listener& l) { services::contract::InitServer(handles, l, {}); });
  // Long enough for the forms of 10,000 contracts: the case reports the time, not a timeout.
  s.client = std::make_unique<services::contract::Client>(
      lib::rpc::client::New("contract", *s.served.locator, {.reply_timeout = std::chrono::seconds(60)}));
  return s;
}

// The rows a list call answered; 0 for a failure.
template <class R>
std::size_t Size(const R& answered) {
  return answered ? answered->size() : 0;
}

void BM_ContractServiceGet(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto c = s.client->GetContract(s.contract, s.user);
    if (!c) {
      state.SkipWithError(c.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(c->ContractId);
  }
}

void BM_ContractServiceListPayments(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state, [&] { return Size(s.client->ListPayments(s.user, s.contract)); }, 5);
}

void BM_ContractServiceListClDocs(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state, [&] { return Size(s.client->ListClDocs(s.user, s.contract)); }, 10);
}

void BM_ContractServicePicker(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state, [&] { return Size(s.client->ListOptions(kOrganization, "к-4321/ поставка")); }, 1);
}

// There and back: every repetition is one move.
void BM_ContractServiceMove(benchmark::State& state) {
  Stack& s = Build();
  static bool moved_away = false;
  for (auto _ : state) {
    lib::business_events::Event e{.Object = "contract",
                                  .ObjectId = s.contract,
                                  .BusinessEvent = moved_away ? "contract-back" : "contract-not-actual"};
    e.SetUser(s.user);
    if (auto moved = s.client->MoveState(e, s.contract); !moved) {
      state.SkipWithError(moved.error().Text().c_str());
      break;
    }
    moved_away = !moved_away;
  }
}

void BM_ContractServiceUpdateForms(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    if (auto done = s.client->UpdateContractForms(s.second_type, s.user); !done) {
      state.SkipWithError(done.error().Text().c_str());
      break;
    }
  }
}

BENCHMARK(BM_ContractServiceGet)->Apply(Repeated);
BENCHMARK(BM_ContractServiceListPayments)->Apply(Repeated);
BENCHMARK(BM_ContractServiceListClDocs)->Apply(Repeated);
BENCHMARK(BM_ContractServicePicker)->Apply(Repeated);
BENCHMARK(BM_ContractServiceMove)->Apply(Repeated);
BENCHMARK(BM_ContractServiceUpdateForms)->Apply([](benchmark::internal::Benchmark* b) { bench::RepeatedTimes(b, 3); });

}  // namespace bench::contract_service_bench
