// The commission pages, signed in, through the application as start-up mounts them, with the
// commission and configurator services on loopback and the back end's stand-in over HTTP: a
// procedure of 50 lots of three proposals each, in a voting session of 15 members.
//
//   CommissionCard    GET /sessions/:procedure/ (procedure, lots, session; rendered)
//   CommissionVoting  GET /sessions/:procedure/vote/ of a proposal's two decisions, every
//                     member's votes shown
//
// One call per repetition; the median and p95 are over the repetitions. Needs TOLM_BENCH_PG, a
// libpq connection text of a migrated database (copied for this benchmark on every run), and
// TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD); the templates come from the source tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controller/commission/commission.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "lib/sql/sqltypes.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/commission/client.h"
#include "services/commission/server.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/procedure/client.h"
#include "tools/standins/backend/standin.h"

#include "pages_support.h"
#include "standins.h"
#include "support.h"
#include "units_support.h"

namespace bench::commission_pages_bench {

using bench::Column;
using bench::Die;
using bench::Env;
using bench::GetEach;
using bench::NewOrganisation;
using bench::Query;
using bench::Repeated;
using bench::SignInCookies;
using nlohmann::json;

// Builds one signed-in application over a freshly filled database and then requests two of its
// commission pages. Build does the set-up once and keeps it in a static Stack that both benchmarks
// share: it inserts the users, has AddProcedure insert the procedure and its voting session,
// starts the services on loopback, mounts the routes and signs in. The order matters, because each
// client needs the locator that ServeAuth makes, and the routes need the clients. One Scrambler
// value goes to every service, client and page, so that the ids encrypted into the addresses can
// be read back by the code that serves them.
constexpr std::string_view kAppKey = "benchcom";
constexpr std::string_view kCookieKey = "benchk";
constexpr std::string_view kPassword = "bench password";
constexpr int kLots = 50;
constexpr int kProposalsPerLot = 3;
// With the first member holding two votes and the other 14 one each, the session has 2 + 14 = 16
// votes, which is why AddProcedure writes kMembers + 1 as the totals. Change the weights there and
// these totals must change too.
constexpr int kMembers = 15;

struct Stack : bench::PageStack {
  bench::BackendStandin backend;
  std::string cookies;
  std::string card;    // the card's address
  std::string voting;  // the voting page's address
  // Kept as the text to look for in the voting page; Build fills it from the last element of the
  // member list.
  std::string last;    // an entry name of the last member's vote
};

// The procedure with its lots, proposals and voting session; answers the procedure, the
// session and the first proposal.
struct Procedure {
  // These are plain database ids. Build encrypts the procedure and the session for the addresses
  // but puts the proposal in as a plain number.
  std::uint64_t id = 0, session = 0, proposal = 0;
};

// The inserts run in dependency order: the procedure, its lots and proposals, the session, the
// decisions, the votes. Each step takes ids from the ones before it, so they cannot be swapped.
// The members' order counts as well, since the first two get special powers.
Procedure AddProcedure(db::Pool& p, std::uint64_t org, std::uint64_t clerk, const std::vector<std::uint64_t>& members) {
  Procedure out;
  // Becomes a JSON object with one key, the clerk's id as text, holding an array of four right
  // names. The JSON library makes an object only of a list whose elements are all pairs starting
  // with a string; the inner list holds bare strings and so stays an array.
  const json rights = {
      {std::to_string(clerk),
       {"commission_session_view", "commission_session_start", "commission_session_archive", "commission_vote_all"}}};
  const json meta = {{"state", "state_commission"},
                     {"form_values",
                      {{"tender_object", {{"v", "Поставка бумаги"}}},
                       {"procedure_type_name", {{"v", "1"}, {"l", "Открытый конкурс"}}}}}};
  out.id = Column(Query(p,
                        "INSERT INTO procedure_1.procedures (organization_id, number, meta_info, current_rights)"
                        " VALUES ($1, 'П-' || $1::bigint, $2::jsonb, $3::jsonb) RETURNING id",
                        db::Args(org, meta.dump(), rights.dump())))[0];
  // One statement, so that the proposals can take the lot ids just returned. The join of lots with
  // the series from 1 to 3 has no condition and gives every lot three proposals: 50 x 3 = 150
  // rows.
  Query(
      p,
      "WITH lots AS (INSERT INTO procedure_1.lots (procedure_id, meta_info)"
      " SELECT $1, jsonb_build_object('lot_number', jsonb_build_object('v', n::text))"
      " FROM generate_series(1, $2) n RETURNING id)"
      " INSERT INTO procedure_1.proposals (procedure_id, lot_id, meta_info)"
      " SELECT $1, lots.id, jsonb_build_object('form', jsonb_build_object('q52TCw6yP1E5k5sZyVX7',"
      " jsonb_build_object('v', k::text), 'counteragent', jsonb_build_object('v', k::text, 'l', 'ООО Участник ' || k)))"
      " FROM lots, generate_series(1, $3) k RETURNING id",
      db::Args(out.id, kLots, kProposalsPerLot));
  json list = json::array();
  // Index 0 is the chairman, with two votes and the resolving vote; index 1 alone may veto. ID
  // counts from 1 within the session, while UserID is the database id that the votes below refer
  // to.
  for (std::size_t i = 0; i < members.size(); ++i)
    list.push_back({{"ID", i + 1},
                    {"UserID", members[i]},
                    {"Role", i == 0 ? "Председатель комиссии" : "Член комиссии"},
                    {"CanVote", true},
                    {"Votes", i == 0 ? 2 : 1},
                    {"ActiveInSession", true},
                    {"HasResolvingVote", i == 0},
                    {"CanUseVeto", i == 1},
                    {"User", {{"q", members[i]}, {"l", "Членов"}, {"f", "Член " + std::to_string(i + 1)}}}});
  const json instance = {{"ID", 1},
                         {"Commission", {{"Name", "Закупочная комиссия"}, {"QuorumPercent", 50}}},
                         {"Members", list},
                         {"Quorum", true},
                         {"TotalVotes", kMembers + 1},
                         {"ActiveVotes", kMembers + 1}};
  out.session = Column(Query(p,
                             "INSERT INTO commissions.sessions (organization_id, procedure_id, commission, checklist,"
                             " state, session_place) VALUES ($1, $2, $3::jsonb, '[]', 2, 'Зал 1') RETURNING session_id",
                             db::Args(org, out.id, instance.dump())))[0];
  // The lowest id stands for the first proposal, and the lot it belongs to is the one that gets
  // decisions below. The voting page is opened on this proposal, so it has to be one of that lot's
  // three.
  out.proposal =
      Column(Query(p, "SELECT min(id) FROM procedure_1.proposals WHERE procedure_id = $1", db::Args(out.id)))[0];
  // Two decisions on every proposal of the first lot, each with every member's vote.
  Query(p,
        "SELECT commissions.add_session_decision(k, $1, P.id::text, 'proposal', $2::text, 2, '[]')::text"
        " FROM procedure_1.proposals P, (VALUES (1010), (1011)) v(k)"
        " WHERE P.lot_id = (SELECT lot_id FROM procedure_1.proposals WHERE id = $3) ORDER BY P.id, k",
        db::Args(out.session, out.id, out.proposal));
  // Pairs each decision of the session with each member. Three proposals with two decisions each
  // give 6 decisions, and 6 x 15 members make 90 votes, of which the measured page's proposal has
  // 30.
  Query(p,
        "INSERT INTO commissions.decision_votes (decision_id, session_id, user_id, entity, entity_id, vote, vote_count)"
        " SELECT D.id, D.session_id, u, D.entity, D.entity_id, 'pro', 1"
        " FROM commissions.session_decisions D, unnest($2::bigint[]) u WHERE D.session_id = $1 RETURNING id",
        db::Args(out.session, lib::sql::SliceUint(members).Value()));
  return out;
}

Stack& Build() {
  static Stack s;
  // An application already present means an earlier call finished the set-up, so whichever
  // benchmark runs second reuses the database, services and cookies.
  if (s.app) return s;
  db::Pool& p = s.Open("commission_pages");

  const auto [org, clerk] = NewHolder(
      p, kAppKey,
      {.login_prefix = "bench-com-", .lastname = "Секретарёв", .role_name = "Комиссии", .rights = "{5000,5001}"},
      kPassword);
  // The member's number is added to the login so that it cannot clash with the clerk's: for
  // organisation 7 the clerk signs in as bench-com-7 and the members are bench-com-7-1 to
  // bench-com-7-15.
  const std::vector<std::uint64_t> members =
      Column(Query(p,
                   "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email,"
                   " user_firstname, user_lastname, timezone_id) SELECT $1, $1, 'bench-com-' || $1::bigint || '-' || n,"
                   " 'm@example.org', 'Член ' || n, 'Членов', 3 FROM generate_series(1, $2) n RETURNING user_id",
                   db::Args(org, kMembers)));
  const Procedure proc = AddProcedure(p, org, clerk, members);

  auto ids = lib::crypto::url::Scrambler::New("bench-commission-pages").value();
  s.ServeAuth(kAppKey, kCookieKey);  // makes the locator
  s.backend = bench::ServeBackendStandin(standins::backend::Handles{.pool = p, .ids = ids}, *s.locator);
  auto procedures =
      std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
          std::make_shared<const lib::backend::Transport>(*s.locator, lib::backend::Family::kProcedure,
                                                          "procedure.backend"),
          ids));
  services::configurator::Handles conf{.pool = p, .ids = ids};
  s.Serve("configurator", [conf](lib::rpc::Listener& l) { services::configurator::InitServer(conf, l, {}); });
  auto configurator =
      std::make_shared<const services::configurator::Client>(lib::rpc::client::New("configurator", *s.locator), ids);
  // The commission service itself calls the procedure and configurator clients, so both exist
  // before its handles are filled. The callback captures the handles by value and so does not
  // refer to a local of Build.
  services::commission::Handles h{.pool = p, .ids = ids, .procedures = procedures, .configurator = configurator};
  s.Serve("commission", [h](lib::rpc::Listener& l) { services::commission::InitServer(h, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  // The clients are put into deps before it is handed to Routes and Start.
  deps.clients.procedure = procedures;
  deps.clients.configurator = configurator;
  deps.clients.commission = std::make_shared<const services::commission::Client>(
      lib::rpc::client::New("commission", *s.locator), ids, configurator);
  s.Start(deps, controller::commission::Routes(deps));

  const std::string procedure = ids.EncryptURLUint(proc.id);
  s.card = "/sessions/" + procedure + "/";
  s.voting = "/sessions/" + procedure + "/vote/?session_id=" + ids.EncryptURLUint(proc.session) +
             "&bucket=2&entity=proposal&entity_id=" + std::to_string(proc.proposal);
  // The underscore and the closing quote bound the id on both sides: for member 15 the text _15"
  // is found neither in _115" nor in _150".
  s.last = "_" + std::to_string(members.back()) + "\"";
  // Signs in as the clerk, whose id carries the procedure's rights, and not as one of the members.
  s.cookies = SignInCookies(*s.auth, "bench-com-" + std::to_string(org), kPassword);
  return s;
}

void BM_CommissionCard(benchmark::State& state) {
  Stack& s = Build();
  // Build has returned before the state reaches GetEach, so the set-up of the first call stays out
  // of its loop. The marker is an attribute of a lot in the agenda.
  GetEach(state, *s.app, s.card, s.cookies, "data-test=\"agenda-lot\"");
}

void BM_CommissionVoting(benchmark::State& state) {
  Stack& s = Build();
  GetEach(state, *s.app, s.voting, s.cookies, s.last);
}

BENCHMARK(BM_CommissionCard)->Apply(Repeated);
BENCHMARK(BM_CommissionVoting)->Apply(Repeated);

}  // namespace bench::commission_pages_bench

// The loopback services serve until the process ends: it ends without unwinding them.
