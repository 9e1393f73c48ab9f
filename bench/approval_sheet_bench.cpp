// The approval sheet of a demand, signed in, through the application's router with the approval
// runtime, field library and demands services on loopback.
//
//   ApprovalSheetOf50   GET of the sheet of a demand with 50 earlier approvals of ten stages
//                       each, 100 times one after another ("p50_ms", "p95_ms")
//   ApprovalDecisionPost  a start and a withdrawal posted in turn, each with its redirect, 50
//                       times ("p50_ms", "p95_ms" of the single posts)
//
// Needs TOLM_BENCH_PG and TOLM_BENCH_REDIS (see support.h); the templates come from the source tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "controller/approval/approval.h"
#include "controller/common/header.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/elements/client.h"
#include "services/elements/server.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::approval_sheet_bench {

using bench::Die;
using nlohmann::json;

// Times reading and changing the approval state of one demand through the application's router.
// Build writes a demand with 50 closed approvals and a route of one stage, serves the services,
// starts the router and signs in, leaving the results in a static Stack for both benchmarks. The
// sheet benchmark repeats one GET. The post benchmark sends a start and a withdrawal in turn, with
// form field names derived from the session, and restores the demand's rights before each post.
constexpr std::string_view kAppKey = "benchsheet";
constexpr std::string_view kCookieKey = "benchs";
constexpr std::string_view kPassword = "bench password";
constexpr int kEarlier = 50;
constexpr int kGets = 100;
// Counts pairs: each repetition sends 50 starts and 50 withdrawals, so its quantiles come from 100
// samples.
constexpr int kPosts = 50;

// Beyond cookies and path it keeps what the posts need: the session for hashing field names, the
// route to start, and the demand's id with its rights as JSON text to write back.
struct Stack : bench::PageStack {
  std::string cookies;
  std::string sheet;
  std::string session;
  std::uint64_t demand = 0;
  std::uint64_t route = 0;
  std::string rights;
};

// Runs its set-up once; the order is rows, services, router, sign-in, because each step uses what
// the one before it made.
Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("approval_sheet");
  const auto [org, user] = NewHolder(
      p, kAppKey,
      {.login_prefix = "bench-sheet-", .lastname = "Согласующий", .role_name = "Согласование", .rights = "{8000,8001}"},
      kPassword);
  // Gives an object with the user's id as key and an array of rights under it. Both the start and
  // the withdrawal rights are in the list, as the post benchmark does the two with the same user.
  s.rights = json{{std::to_string(user),
                   {"demand_approval_view", "demand_approve_start", "demand_approval_withdraw", "demand_approve_edit"}}}
                 .dump();
  s.demand = One(p,
                 "INSERT INTO demand.items (organization_id, meta_info, current_rights) VALUES ($1,"
                 " '{\"form_values\": {\"tender_object\": {\"v\": \"Бумага\"}}}', $2::jsonb) RETURNING id",
                 db::Args(org, s.rights));
  s.route = One(p,
                "INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)"
                " VALUES ($1, 'Маршрут', 1, '[\"demand\"]', '{\"demand_templates\": [0]}') RETURNING id",
                db::Args(org));
  // The route id makes the guid new in each run, so stages left by earlier runs do not clash with
  // it.
  const std::string guid = "bsheet-" + std::to_string(s.route);
  Exec(p,
       "INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info) VALUES ($1, $2, 'Проверка',"
       " 'ev_user', '{\"decisions\": [\"approval-next\", \"approval-fail\"]}')",
       db::Args(guid, s.route));
  Exec(p, "INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, 'ev_user')",
       db::Args(guid, user));
  // The route is a single line from started-block through the one stage to accepted-block.
  Exec(p,
       "INSERT INTO approval.connections (out, \"in\", route_id) VALUES ('started-block', $1, $2),"
       " ($1, 'accepted-block', $2)",
       db::Args(guid, s.route));
  // 50 closed approvals of ten decided stages each.
  Exec(p,
       "INSERT INTO approval.approvals (object, object_id, route_id, current, current_states, finished, date_create,"
       " date_finished) SELECT 'demand', $1, $2, '', '{}', 1, now() - g * interval '1 day',"
       " now() - g * interval '1 day' + interval '1 hour' FROM generate_series(1, $3) g",
       db::Args(s.demand, s.route, kEarlier));
  // Each of the 50 approvals is joined with k = 1 to 10, which gives 500 history rows. The user's
  // name is written into each row's JSON, next to the stage name and the comment.
  Exec(p,
       "INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state, date_decision)"
       " SELECT A.id, $3 || '-' || k, $2, $4, json_build_object('user', json_build_object('i', $4::bigint, 'l',"
       " 'Согласующий', 'f', 'Иван'), 'StageName', 'Этап ' || k, 'Comment', 'Замечаний нет')::text, 1, now()"
       " FROM approval.approvals A, generate_series(1, 10) k WHERE A.object = 'demand' AND A.object_id = $1",
       db::Args(s.demand, s.route, guid, user));

  // Must be the scrambler that also goes into the page dependencies, because the demand's id in
  // the sheet path is encoded with it.
  auto ids = lib::crypto::url::Scrambler::New("bench-approval-sheet").value();
  s.ServeAuth(kAppKey, kCookieKey);
  s.Serve("approval-object", [p](lib::rpc::Listener& l) { services::approval_object::InitServer({.pool = p}, l, {}); });
  s.Serve("elements", [p, dir = SourcePath("web/templates/")](lib::rpc::Listener& l) {
    services::elements::InitServer({.pool = p, .salt = "benchsalt", .templates = dir}, l, {});
  });
  s.Serve("demands", [p](lib::rpc::Listener& l) { services::demands::InitServer({.pool = p}, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.approval_object =
      std::make_shared<const services::approval_object::Client>(lib::rpc::client::New("approval-object", *s.locator));
  deps.clients.elements =
      std::make_shared<const services::elements::Client>(lib::rpc::client::New("elements", *s.locator));
  deps.clients.demands =
      std::make_shared<const services::demands::Client>(lib::rpc::client::New("demands", *s.locator));
  // No contract service is served in this stack, so its client stays null.
  controller::common::DocumentGUIData header({.demands = deps.clients.demands,
                                              .contracts = nullptr,
                                              .ids = ids,
                                              .demand_menu = nullptr,
                                              .contract_menu = nullptr});
  // The route names no conditions: the catalogue is asked and finds nothing to run.
  s.Start(deps, controller::approval::Routes(
                    deps, {.header = header, .conditions = std::make_shared<components::event_lib::Conditions>()}));
  // The path calls the object demand_item, while the rows above store it as demand.
  s.sheet = "/object_approval/demand_item/" + ids.EncryptURLUint(s.demand) + "/Qw/";
  s.cookies = SignInCookies(*s.auth, "bench-sheet-" + std::to_string(org), kPassword);
  // Takes the value between "uid=" and the next semicolon: from "uid=abc; x=1" it starts at 4 and
  // gives abc. If no semicolon follows, the length is larger than the rest and substr stops at the
  // end of the text. The cookies must contain uid.
  const auto at = s.cookies.find("uid=") + 4;
  s.session = s.cookies.substr(at, s.cookies.find(';', at) - at);
  return s;
}

// The text looked for belongs to the part with earlier approvals, so a sheet that comes back
// without them is not taken as a good one.
void BM_ApprovalSheetOf50(benchmark::State& state) {
  Stack& s = Build();
  bench::UnderLoad(state, *s.app, SignedIn(s.cookies, "GET", s.sheet), 1, kGets, Holds("Предыдущие согласования"));
}

// Builds one name=value pair of the form body. The name is hashed with the session, so a body fits
// only the sign-in it was made for. The value is not URL-encoded, so callers may pass only text
// that needs no encoding, such as approval-start or a route id.
std::string Field(const Stack& s, std::string_view name, std::string_view value) {
  return lib::procedure::meta::form::Hash(s.session, name) + "=" + std::string(value);
}

void BM_ApprovalDecisionPost(benchmark::State& state) {
  Stack& s = Build();
  // The last field keeps its plain name; decoded it reads stages[]=[], an empty list.
  const std::string start = Field(s, "approval-event", "approval-start") + "&" +
                            Field(s, "approval-workflow", std::to_string(s.route)) + "&stages%5B%5D=%5B%5D";
  const std::string withdraw = Field(s, "approval-event", "approval-withdraw");
  for (auto _ : state) {
    std::vector<double> took;
    for (int i = 0; i < kPosts; ++i) {
      // The order matters: the withdrawal needs the approval that the start has just opened, and
      // it clears the way for the start of the next round.
      for (const std::string& body : {start, withdraw}) {
        // The runtime rebuilds the demand's rights from its type, which this demand lacks.
        Exec(*s.pool, "UPDATE demand.items SET current_rights = $2::jsonb WHERE id = $1", db::Args(s.demand, s.rights));
        // The request is built, and the rights restored, before the clock starts, so the sample
        // covers the router's work alone.
        const http::Request r = SignedIn(s.cookies, "POST", s.sheet, body);
        const auto begin = std::chrono::steady_clock::now();
        http::Response w;
        // Calls the router directly, so no HTTP connection is part of the time, though the calls
        // to the services still go over loopback.
        s.app->Router().ServeHTTP(w, r);
        took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        // A successful post answers with a redirect. Anything else stops the benchmark with the
        // status and the first 300 characters of the page, and returning here leaves the quantiles
        // unset.
        if (w.Status() != 302) {
          state.SkipWithError(("status " + std::to_string(w.Status()) + ": " + w.Body().substr(0, 300)).c_str());
          return;
        }
      }
    }
    state.counters["p50_ms"] = Quantile(took, 0.5);
    state.counters["p95_ms"] = Quantile(took, 0.95);
  }
}

// Registered before the posts, so in the usual order the sheet is measured with its 50 earlier
// approvals, before each post repetition adds 50 more.
BENCHMARK(BM_ApprovalSheetOf50)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ApprovalDecisionPost)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::approval_sheet_bench
