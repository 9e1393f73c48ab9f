// The integration message log at the size of a long-running installation: 1,000,000 log rows
// over 20,000 contracts, 10,000 of them pending.
//
//   BM_IntegrationNewestRow      GetIntegrationMessage of one contract (the newest-row index)
//   BM_IntegrationSelection      the contract poll's selection of its 200 due rows, alone
//   BM_IntegrationSenderClaim    the sender's claim of the next row to send when none waits
//   BM_IntegrationRunInstant     a contract poll run of 200 due rows against a bridge that answers at
//                                once: the selection, the claims and the releases
//   BM_IntegrationRunStandin     the same run against the bridge's stand-in over loopback HTTP
//   BM_IntegrationRelay          the outbox relay delivering 10,000 events to Redis
//
// Needs TOLM_BENCH_PG (a key=value connection text of a migrated database; every run fills a
// fresh copy) and TOLM_BENCH_REDIS (host:port, TOLM_BENCH_REDIS_PASSWORD).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "components/integration/log.h"
#include "components/integration/outbox.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "lib/discovery/locator/local.h"
#include "platform/redis/redis.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"

#include "standins.h"
#include "support.h"

namespace bench::integration_bench {

namespace ci = components::integration;

constexpr std::uint64_t kOrganization = 960001;
constexpr int kContracts = 20'000;
constexpr int kRows = 1'000'000;
// Pending rows are n = 1 to 10,000 and belong to contract n % 20,000, so each is on a different
// contract. Contract offset 5 has rows 5, 20005 and so on up to 980005: 50 in all, the pending one
// being the newest.
constexpr int kPending = 10'000;
constexpr const char* kToken = "bench-token";

// Answers every status call at once with no version.
class InstantBridge final : public ci::Bridge {
 public:
  // No argument is looked at and no state is kept, so one object can answer for every contract and
  // token.
  base::Result<std::string> Send(std::string_view, const ci::Token&, const nlohmann::json&) const override {
    return std::string("req");
  }
  base::Result<std::string> Upload(const ci::Token&, const ci::FileToSend&) const override { return std::string("f"); }
  base::Result<ci::Versions> GetPurchasePlanStatus(const ci::Token&, std::uint64_t) const override { return {}; }
  base::Result<ci::Versions> GetPurchaseStatus(const ci::Token&, std::uint64_t) const override { return {}; }
  base::Result<ci::Versions> GetProtocolStatus(const ci::Token&, std::uint64_t) const override { return {}; }
  base::Result<ci::Versions> GetContractStatus(const ci::Token&, std::uint64_t) const override { return {}; }
  base::Result<ci::Versions> GetContractClDocsStatus(const ci::Token&, std::uint64_t) const override { return {}; }
  // Returns a default-constructed message, the counterpart of the empty version lists above.
  base::Result<bridge_messages::sb_ast::tender::SbPurchaseMRO> GetSBPurchaseStatus(const ci::Token&,
                                                                                   std::uint64_t) const override {
    return bridge_messages::sb_ast::tender::SbPurchaseMRO{};
  }
  base::Result<bridge_messages::sb_ast::tender::SbProtocolMRO> GetSBProtocolStatus(const ci::Token&,
                                                                                   std::uint64_t) const override {
    return bridge_messages::sb_ast::tender::SbProtocolMRO{};
  }
};

// Destruction runs from the bottom up: standin_polls is built on client, and client on locator, so
// each goes before what it was made from. The pool goes last.
struct Stack {
  std::optional<db::Pool> pool;
  std::unique_ptr<ci::Log> log;
  std::unique_ptr<ci::Polls> instant;
  bench::BridgeStandin bridge;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<services::integration::bridge::Client> client;
  std::unique_ptr<ci::Polls> standin_polls;
  // Lowest id of the filled contracts. Rows and benchmarks reach the others by adding 0 to 19,999,
  // which takes the ids to be consecutive.
  std::uint64_t first_contract = 0;
  redis::DialOptions redis;
};

void Fill(db::Pool& pool, Stack& s) {
  std::cerr << "writing " << kRows << " integration log rows, " << kPending << " pending...\n";
  // The selection joins a contract's organization to this row and drops rows whose token is empty,
  // so without the token no poll would find anything due.
  Exec(pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
       " bridge_token) VALUES ($1, $1, 'Головная', $2::ltree, $3)",
       db::Args(kOrganization, std::to_string(kOrganization), kToken));
  Exec(pool, "INSERT INTO contracts.contracts (organization_id) SELECT $1 FROM generate_series(1, $2::int)",
       db::Args(kOrganization, kContracts));
  // Must follow the contracts insert and precede the log rows, whose entity_id is computed from
  // it.
  s.first_contract = One(pool, "SELECT min(contracts_id) FROM contracts.contracts WHERE organization_id = $1",
                         db::Args(kOrganization));
  // Published history, then the pending rows with their bridge ids.
  Exec(pool,
       "INSERT INTO integration.results (entity, entity_id, sent_at, obj_state, request_message, bridge_message_id,"
       " foreign_system, next_poll_at) SELECT 'contract', $1::bigint + (n % $2::int), now() - n * interval '1 second',"
       " CASE WHEN n <= $4::int THEN 1 ELSE 5 END, '{\"Number\":\"N\"}', 'req-' || n, 1,"
       " now() - (n % 1000) * interval '1 second' FROM generate_series(1, $3::int) n",
       db::Args(s.first_contract, kContracts, kRows, kPending));
  // The planner needs statistics for the million new rows before any query is timed. All pending
  // rows are already due: next_poll_at lies 0 to 999 seconds back, with ten of them sharing each
  // value.
  Exec(pool, "ANALYZE integration.results");
}

Stack& Build() {
  static Stack s;
  // The slow fill happens in whichever benchmark runs first, before its timing starts.
  if (s.pool) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("integration"), {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  Fill(*s.pool, s);
  s.log = std::make_unique<ci::Log>(*s.pool);
  s.instant = std::make_unique<ci::Polls>(
      ci::Polls::Handles{.pool = *s.pool, .bridge = std::make_shared<InstantBridge>()}, ci::PollOptions{});

  standins::bridge::Options options;
  options.tokens = {kToken};
  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  s.bridge = bench::ServeBridgeStandin(std::move(options), *s.locator);
  s.client = std::make_unique<services::integration::bridge::Client>(*s.locator, nullptr);
  s.standin_polls = std::make_unique<ci::Polls>(
      ci::Polls::Handles{.pool = *s.pool, .bridge = services::integration::bridge::ForComponents(*s.client)},
      ci::PollOptions{});

  // Build reads this for every benchmark, although only the relay connects to Redis.
  const std::string address = Env("TOLM_BENCH_REDIS");
  // Splits at the last colon: "cache:6379" gives host "cache" and port 6379. Without a colon, npos
  // + 1 wraps to 0 and stoi gets the whole text, throwing if it does not start with a number.
  s.redis.host = address.substr(0, address.rfind(':'));
  s.redis.port = std::stoi(address.substr(address.rfind(':') + 1));
  s.redis.password = Env("TOLM_BENCH_REDIS_PASSWORD", "");
  return s;
}

void BM_IntegrationNewestRow(benchmark::State& state) {
  Stack& s = Build();
  std::uint64_t i = 0;
  bench::Run(
      state,
      [&] {
        // 7717 shares no factor with 20,000, so the offsets visit every contract once before
        // repeating: 7717, 15434, 3151 and so on. Neighbouring calls thus land on distant
        // contracts.
        auto m = s.log->GetIntegrationMessage(s.first_contract + (++i * 7717) % kContracts, "contract", 1);
        return m ? std::size_t{1} : std::size_t{0};
      },
      1);
}
BENCHMARK(BM_IntegrationNewestRow)->Apply(bench::Repeated)->Unit(benchmark::kMillisecond);

// The statement of the contract poll's claim without its update: the due pending rows with
// their organisation's token, oldest next_poll_at first, skipping rows another run holds.
void BM_IntegrationSelection(benchmark::State& state) {
  Stack& s = Build();
  bench::Run(
      state,
      [&] {
        // Nothing is updated, so each repetition finds the same rows. The oldest come first, ten
        // to a second, so the 200 are those 999 down to 980 seconds back at fill time. The 0 for
        // $3 switches off the filter on a single contract.
        auto rows = s.pool->Exec(
            "SELECT R.id, S.bridge_token AS token, C.eis_integration_status AS current_state, 0 AS contract_id"
            " FROM integration.results R JOIN contracts.contracts C ON C.contracts_id = R.entity_id"
            " JOIN subdivisions.subdivisions S ON S.subdivision_id = C.organization_id"
            " WHERE R.entity = $1 AND R.obj_state IN (1, 3) AND R.next_poll_at <= now()"
            " AND (R.claimed_until IS NULL OR R.claimed_until < now()) AND coalesce(S.bridge_token, '') <> ''"
            " AND NOT (R.bridge_message_id = '' AND R.send_plan IS NOT NULL)"
            " AND ($3::bigint = 0 OR R.entity_id = $3) AND R.bridge_message_id <> ''"
            " ORDER BY R.next_poll_at, R.id LIMIT $2 FOR UPDATE OF R SKIP LOCKED",
            db::Args("contract", 200, 0));
        // An error counts as 0 rows, which differs from the 200 passed to Run.
        return rows ? rows->Size() : std::size_t{0};
      },
      200);
}
BENCHMARK(BM_IntegrationSelection)->Apply(bench::Repeated)->Unit(benchmark::kMillisecond);

void BM_IntegrationSenderClaim(benchmark::State& state) {
  Stack& s = Build();
  // Built after Build has returned, because it takes the pool. As a function static completed
  // later than the Stack, it is also destroyed before it.
  static ci::Sender sender(
      *s.pool, std::make_shared<InstantBridge>(),
      [](std::uint64_t, std::uint64_t) -> base::Result<std::string> { return std::string(kToken); }, {});
  bench::Run(
      state,
      [&] {
        auto next = sender.SendNext();
        // Success here means an empty optional: Fill gives every row a bridge_message_id, so none
        // is waiting to be sent. A claimed row and an error both count as 0.
        return next && !next->has_value() ? std::size_t{1} : std::size_t{0};
      },
      1);
}
BENCHMARK(BM_IntegrationSenderClaim)->Apply(bench::Repeated)->Unit(benchmark::kMillisecond);

void BM_IntegrationRunInstant(benchmark::State& state) {
  Stack& s = Build();
  lib::auth::User user;
  // This is not the organization that owns the rows; the claim, as the selection above shows it,
  // has no condition on the user's organization.
  user.OrganizationID = 1;
  bench::Run(
      state, [&] { return s.instant->ObjectStatusContracts(user) ? std::size_t{1} : std::size_t{0}; }, 1);
}
BENCHMARK(BM_IntegrationRunInstant)->Apply(bench::Repeated)->Unit(benchmark::kMillisecond);

void BM_IntegrationRunStandin(benchmark::State& state) {
  Stack& s = Build();
  lib::auth::User user;
  user.OrganizationID = 1;
  // Draws on the same 10,000 pending rows as the instant run, 50 batches of 200 in total, so
  // raising the repetitions of either uses up more of the due rows.
  bench::Run(
      state, [&] { return s.standin_polls->ObjectStatusContracts(user) ? std::size_t{1} : std::size_t{0}; }, 1);
}
BENCHMARK(BM_IntegrationRunStandin)->Apply(bench::RepeatedFew)->Unit(benchmark::kMillisecond);

void BM_IntegrationRelay(benchmark::State& state) {
  Stack& s = Build();
  const std::string queue = "bench-integration-events";
  for (auto _ : state) {
    // Clearing, refilling and building the relay stay outside the timing.
    state.PauseTiming();
    Exec(*s.pool, "DELETE FROM integration.outbox");
    // Event keys are the same in every repetition, so the queue and its "sent" keys from the one
    // before must go first. The script takes the pattern as ARGV[1], with "0" saying that no KEYS
    // are passed.
    if (auto c = redis::Conn::Dial(s.redis); c) {
      (void)(*c)->Command({"DEL", "redismq::" + queue});
      (void)(*c)->Command({"EVAL", "for _, k in ipairs(redis.call('KEYS', ARGV[1])) do redis.call('DEL', k) end", "0",
                           "redismq::" + queue + ":sent:*"});
    }
    Exec(*s.pool,
         "INSERT INTO integration.outbox (event_key, queue, payload) SELECT 'document_published_oos|contract|' || n"
         " || '|req', $1, '{\"Object\":\"contract\",\"ObjectId\":' || n || '}' FROM generate_series(1, 10000) n",
         db::Args(queue));
    // With batches of 500, the 10,000 events take 20 full deliveries and a last call that returns
    // 0.
    ci::Relay relay(*s.pool, s.redis, ci::RelayOptions{.batch = 500});
    state.ResumeTiming();
    std::size_t total = 0;
    while (true) {
      auto n = relay.DeliverOnce();
      if (!n) {
        state.SkipWithError(n.error().Text().c_str());
        // Leaves only the inner loop, so the check of the total below still runs.
        break;
      }
      // Zero means that the outbox is drained; failures were handled above.
      if (*n == 0) break;
      total += *n;
    }
    // The outbox was emptied before the insert, so any total other than 10,000 means events were
    // missed or counted twice.
    if (total != 10'000) state.SkipWithError(("delivered " + std::to_string(total)).c_str());
  }
}
BENCHMARK(BM_IntegrationRelay)->Apply(bench::RepeatedFew)->Unit(benchmark::kMillisecond);

}  // namespace bench::integration_bench
