// The commission service on loopback with the back end's stand-in over HTTP: a lot of 300
// proposals with 600 decisions on the agenda of a voting session of 15 members.
//
//   commission_bench   the agenda view of the lot as a page script asks it through the "/xhr/"
//                      dispatch ("commission.GetLotDecisions": the service, the procedure, the
//                      lot and its proposals from the stand-in), and one save of the votes of
//                      15 members on the two decisions of a proposal.
//
// One call per repetition; the median and p95 are over the repetitions. Needs TOLM_BENCH_PG, a
// libpq connection text of a migrated database; the rows are added once, on the first run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/xhr/xhr.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "middleware/deps/deps.h"
#include "middleware/xhr/xhr.h"
#include "platform/db/db.h"
#include "services/commission/client.h"
#include "services/commission/server.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/procedure/client.h"
#include "tools/standins/backend/standin.h"

#include "loopback.h"
#include "standins.h"
#include "support.h"

namespace bench::commission_bench {

using bench::Die;
using bench::Exec;
using bench::Repeated;
using nlohmann::json;

// Organisation, clerk, procedure and lot share one number because each is an id in a different
// table. The ids are fixed so that a later run finds its rows again, while the session, proposals
// and decisions get theirs from the database and are looked up in Build.
constexpr std::uint64_t kOrganization = 945001;
constexpr std::uint64_t kUser = 945001;  // the clerk; members are the next 15 ids
constexpr std::uint64_t kProcedure = 945001;
constexpr std::uint64_t kLot = 945001;
// Two decisions per proposal give the 600 of the agenda, and the agenda benchmark checks its
// answer's length against this count.
constexpr int kProposals = 300;
constexpr int kMembers = 15;

// Everything the two benchmarks share. Build keeps it in one static object, so the pool, locator
// and listeners outlive each benchmark function; the optionals are empty until Build fills them.
struct Stack {
  std::optional<db::Pool> pool;
  std::optional<lib::crypto::url::Scrambler> ids;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  bench::BackendStandin backend;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  std::shared_ptr<const middleware::xhr::ClientMap> xhr;
  std::shared_ptr<const services::commission::Client> commission;
  lib::auth::User clerk;
  std::uint64_t session = 0;
  std::uint64_t proposal = 0;
  // Kept in the order of the kinds, 1010 then 1011; SaveVotes gives the two different votes by
  // index.
  std::vector<std::uint64_t> decisions;  // the two of the proposal
};

// Adds the rows from the outside in: later inserts refer to the ids of earlier ones, and the
// decisions are selected from the stored session and proposals, so they come last.
void Fill(db::Pool& pool) {
  Exec(pool,
       "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
       " VALUES ($1, $1, 'Bench', $2) ON CONFLICT DO NOTHING",
       db::Args(kOrganization, std::to_string(kOrganization)));
  // The series starts at 0, so 16 users are made: 945001 is the clerk and 945002 to 945016 are the
  // members.
  Exec(pool,
       "INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login)"
       " SELECT $1 + n, $2, $2, 'commission-bench-' || n FROM generate_series(0, $3) n",
       db::Args(kUser, kOrganization, kMembers));
  // Rights are keyed by the user id as text, here {"945001": [...]}, so the clerk alone gets them
  // and the 15 members have none on the procedure.
  Exec(pool,
       "INSERT INTO procedure_1.procedures (id, organization_id, number, current_rights) VALUES ($1, $2, 'П',"
       " jsonb_build_object($3::text, '[\"commission_session_start\", \"commission_vote\"]'::jsonb))",
       db::Args(kProcedure, kOrganization, std::to_string(kUser)));
  Exec(pool, "INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES ($1, $2, $3::jsonb)",
       db::Args(kLot, kProcedure, json{{"lot_number", {{"v", "1"}}}}.dump()));
  Exec(pool,
       "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info) SELECT $1, $2, jsonb_build_object('form',"
       " jsonb_build_object('q52TCw6yP1E5k5sZyVX7', jsonb_build_object('v', n::text), 'counteragent',"
       " jsonb_build_object('v', '1', 'l', 'Участник ' || n))) FROM generate_series(1, $3) n",
       db::Args(kLot, kProcedure, kProposals));
  // Member i is user 945001 + i, which is also the id used in the vote fields of SaveVotes. The
  // first carries two votes and the resolving vote, the second the veto, so the commission is not
  // uniform.
  json members = json::array();
  for (int i = 1; i <= kMembers; ++i)
    members.push_back({{"ID", i},
                       {"UserID", kUser + i},
                       {"Role", i == 1 ? "Председатель комиссии" : "Член комиссии"},
                       {"CanVote", true},
                       {"Votes", i == 1 ? 2 : 1},
                       {"ActiveInSession", true},
                       {"HasResolvingVote", i == 1},
                       {"CanUseVeto", i == 2},
                       {"User", {{"q", kUser + i}}}});
  // The totals are written out by hand: 2 votes of the first member and 1 of each of the other 14
  // make 16. A change of kMembers or of the weights has to change both numbers.
  const json instance = {{"ID", 1}, {"Members", members}, {"Quorum", true}, {"TotalVotes", 16}, {"ActiveVotes", 16}};
  Exec(pool,
       "INSERT INTO commissions.sessions (organization_id, procedure_id, commission, checklist, state)"
       " VALUES ($1, $2, $3::jsonb, '[]', 2)",
       db::Args(kOrganization, kProcedure, instance.dump()));
  // One session, 300 proposals and two kinds join to 600 rows, and the function is called once for
  // each. The proposal id goes in as text, together with the entity name 'proposal'.
  Exec(pool,
       "SELECT commissions.add_session_decision(k, S.session_id, P.id::text, 'proposal', $1, 2, '[]')"
       " FROM commissions.sessions S, procedure_1.proposals P, (VALUES (1010), (1011)) v(k)"
       " WHERE S.procedure_id = $2 AND P.lot_id = $3 ORDER BY P.id, k",
       db::Args(std::to_string(kProcedure), kProcedure, kLot));
}

Stack& Build() {
  static Stack s;
  if (s.xhr) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("commission"), {.max_open = 10, .max_idle = 10});
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  // The procedure's fixed id marks a filled database: when it is found, nothing is inserted again.
  if (One(*s.pool, "SELECT count(*) FROM procedure_1.procedures WHERE id = $1", db::Args(kProcedure)) == 0)
    Fill(*s.pool);
  s.session = One(*s.pool, "SELECT session_id FROM commissions.sessions WHERE procedure_id = $1 AND active",
                  db::Args(kProcedure));
  s.proposal = One(*s.pool, "SELECT min(id) FROM procedure_1.proposals WHERE lot_id = $1", db::Args(kLot));
  for (int kind : {1010, 1011})
    s.decisions.push_back(One(*s.pool,
                              "SELECT id FROM commissions.session_decisions WHERE session_id = $1 AND entity_id = $2"
                              " AND decision_id = $3",
                              db::Args(s.session, s.proposal, kind)));
  s.ids = *lib::crypto::url::Scrambler::New("commission-bench-key");

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  s.backend = bench::ServeBackendStandin(standins::backend::Handles{.pool = *s.pool, .ids = *s.ids}, *s.locator);

  auto procedures =
      std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
          std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure,
                                                          "procedure.backend"),
          *s.ids));
  services::configurator::Handles conf{.pool = *s.pool, .ids = *s.ids};
  // The handles are captured by value here and for the commission below, because conf and h are
  // locals of Build and end when it returns.
  bench::ServeNamed(*s.locator, s.listeners, "configurator",
                    [conf](lib::rpc::Listener& l) { services::configurator::InitServer(conf, l, {}); });
  auto configurator =
      std::make_shared<const services::configurator::Client>(lib::rpc::client::New("configurator", *s.locator), *s.ids);
  services::commission::Handles h{
      .pool = *s.pool, .ids = *s.ids, .procedures = procedures, .configurator = configurator};
  bench::ServeNamed(*s.locator, s.listeners, "commission",
                    [h](lib::rpc::Listener& l) { services::commission::InitServer(h, l, {}); });
  s.commission = std::make_shared<const services::commission::Client>(lib::rpc::client::New("commission", *s.locator),
                                                                      *s.ids, configurator);
  // The commission client is the only one set, so a benchmark of another service's xhr method has
  // to add its client here before the map is made.
  middleware::deps::Deps deps{.ids = *s.ids};
  deps.clients.commission = s.commission;
  // This pointer is also what the check at the top of Build tests, so it is set only after the
  // services are up.
  s.xhr = std::make_shared<const middleware::xhr::ClientMap>(controller::xhr::Clients(deps));
  s.clerk.UserID = kUser;
  s.clerk.OrganizationID = kOrganization;
  s.clerk.SubdivisionID = kOrganization;
  return s;
}

void BM_CommissionLotDecisionsXhr(benchmark::State& state) {
  Stack& s = Build();
  // The ids are encrypted, as a page would hold them. The text is built once, outside the timing.
  const std::string d = json{{"m", "commission.GetLotDecisions"},
                             {"p",
                              {{"lot_id", s.ids->EncryptURLUint(kLot)},
                               {"session_id", s.ids->EncryptURLUint(s.session)},
                               {"procedure_id", s.ids->EncryptURLUint(kProcedure)}}}}
                            .dump();
  for (auto _ : state) {
    // Parsing the request is timed along with the call, as each iteration makes a new call from
    // the text.
    auto call = middleware::xhr::New(s.clerk, d);
    if (!call) Die(call.error().Text());
    call->Clients = s.xhr;
    auto result = call->Run();
    // A full answer is an array of 301 entries, one more than the proposals. Anything else ends
    // the run as an error, so a short or failed answer is never reported as a fast one.
    if (!result || !result->is_array() || result->size() != kProposals + 1) {
      state.SkipWithError(result ? result->dump().substr(0, 200).c_str() : result.error().Text().c_str());
      // SkipWithError does not leave a range-for loop by itself, hence the break.
      break;
    }
  }
}

// Calls the commission client directly, without the xhr dispatch. The form carries the session id
// encrypted, but the proposal, decision and user ids as plain numbers.
void BM_CommissionSaveVotes(benchmark::State& state) {
  Stack& s = Build();
  services::commission::FormValues form = {{"session_id", {s.ids->EncryptURLUint(s.session)}},
                                           {"bucket", {"2"}},
                                           {"entity", {"proposal"}},
                                           {"entity_id", {std::to_string(s.proposal)}}};
  int round = 0;
  for (auto _ : state) {
    // Every round changes the votes, so each save stores and counts anew.
    for (int i = 1; i <= kMembers; ++i) {
      // In round 0 members 3, 6, 9, 12 and 15 vote contra on the first decision and abstain on the
      // second; the other ten vote pro and contra.
      const bool pro = (i + round) % 3 != 0;
      // A field is named by decision and user, such as vote_<decision>_945002 for the first
      // member. Fifteen members and two decisions make 30 fields, which later rounds overwrite
      // rather than add to. Filling them is inside the timed loop.
      form["vote_" + std::to_string(s.decisions[0]) + "_" + std::to_string(kUser + i)] = {pro ? "pro" : "contra"};
      form["vote_" + std::to_string(s.decisions[1]) + "_" + std::to_string(kUser + i)] = {pro ? "contra" : "abstained"};
    }
    ++round;
    if (auto saved = s.commission->SaveVotes(s.clerk, kProcedure, form, true); !saved) {
      state.SkipWithError(saved.error().Text().c_str());
      break;
    }
  }
}

// Either benchmark can be run alone through a filter, since whichever comes first builds the
// shared stack.
BENCHMARK(BM_CommissionLotDecisionsXhr)->Apply(Repeated);
BENCHMARK(BM_CommissionSaveVotes)->Apply(Repeated);

}  // namespace bench::commission_bench
