// The registries' mass start of approvals, signed in, through the application's router with the
// approval runtime and the demands service on loopback.
//
//   MassStartOf200Demands  one post starting 200 demands on a one-stage route, 5 times with the
//                          demands reset in between ("per_doc_p50_ms": the post's time / 200)
//   MassRouteFormOf200     the route form of the demand registry's mass start through "/xhr/"
//                          with 200 routes of the organisation, 50 times ("p50_ms", "p95_ms")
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
#include "controller/xhr/xhr.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "services/front_registry/client.h"

#include "pages_support.h"
#include "support.h"
#include "units_support.h"

namespace bench::registry_mass_bench {

using bench::Die;
using nlohmann::json;

constexpr std::string_view kAppKey = "benchmass";
constexpr std::string_view kCookieKey = "benchm";
constexpr std::string_view kPassword = "bench password";
// Both the number of demands made and the number that must start; it also divides the post's time.
constexpr int kDemands = 200;
// The last route is named 1000 + kRoutes - 1, and the form case looks for "Маршрут 1199", so a
// change here needs one there.
constexpr int kRoutes = 200;
constexpr int kStarts = 5;
constexpr int kForms = 50;

// Adds to the page stack what the two cases need after the build: the sign-in, the rights text
// used for resetting, and the target of the mass start.
struct Stack : bench::PageStack {
  std::string cookies;
  std::string session;
  std::string rights;
  std::string ids;  // the demands' scrambled ids joined with "/"
  std::uint64_t org = 0;
  std::uint64_t route = 0;
};

// A route for demands with one stage decided by the user; its id.
std::uint64_t AddRoute(db::Pool& p, std::uint64_t org, std::uint64_t user, const std::string& name) {
  const std::uint64_t route =
      One(p,
          "INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)"
          " VALUES ($1, $2, 1, '[\"demand\"]', '{\"demand_templates\": [0]}') RETURNING id",
          db::Args(org, name));
  // Derived from the new row's id, so stages of different routes never share a guid. The stage,
  // its user and its connections all refer to it.
  const std::string guid = "bmass-" + std::to_string(route);
  Exec(p,
       "INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info) VALUES ($1, $2, 'Проверка',"
       " 'ev_user', '{\"decisions\": [\"approval-next\"]}')",
       db::Args(guid, route));
  Exec(p, "INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, 'ev_user')",
       db::Args(guid, user));
  // Two connections make the whole path: started-block to the stage, and the stage to
  // accepted-block.
  Exec(p,
       "INSERT INTO approval.connections (out, \"in\", route_id) VALUES ('started-block', $1, $2),"
       " ($1, 'accepted-block', $2)",
       db::Args(guid, route));
  return route;
}

// Builds the stack on the first call and returns the same one afterwards, so both cases and their
// repetitions share one organisation. The demands and routes are inserted without looking for
// earlier ones, so each process that builds adds 200 of each.
Stack& Build() {
  static Stack s;
  if (s.app) return s;
  db::Pool& p = s.Open("registry_mass");
  const auto [org, user] = NewHolder(
      p, kAppKey,
      {.login_prefix = "bench-mass-", .lastname = "Согласующий", .role_name = "Согласование", .rights = "{8000,8001}"},
      kPassword);
  s.org = org;
  // An object from the user's id to the list of rights. It is kept because the mass start case
  // writes it back before every post.
  s.rights = json{{std::to_string(user), {"demand_approval_view", "demand_approve_start"}}}.dump();
  // The same scrambler goes to the page dependencies below; the ids encrypted here have to be
  // readable by the application that receives them.
  auto ids = lib::crypto::url::Scrambler::New("bench-registry-mass").value();
  for (int i = 0; i < kDemands; ++i) {
    const std::uint64_t demand = One(p,
                                     "INSERT INTO demand.items (organization_id, meta_info, current_rights) VALUES"
                                     " ($1, jsonb_build_object('n', 'ПТ-' || $3::text, 'form_values', '{}'::jsonb),"
                                     " $2::jsonb) RETURNING id",
                                     db::Args(org, s.rights, i));
    s.ids += (s.ids.empty() ? "" : "/") + ids.EncryptURLUint(demand);
  }
  for (int i = 0; i < kRoutes; ++i) {
    const std::uint64_t route = AddRoute(p, org, user, "Маршрут " + std::to_string(1000 + i));
    // The mass start uses the first route; the other 199 are there to fill the route form.
    if (i == 0) s.route = route;
  }

  s.ServeAuth(kAppKey, kCookieKey);
  // Each service gets its own copy of the pool handle. The names given to Serve must equal those
  // the clients below are created with.
  s.Serve("approval-object", [p](lib::rpc::Listener& l) { services::approval_object::InitServer({.pool = p}, l, {}); });
  s.Serve("demands", [p](lib::rpc::Listener& l) { services::demands::InitServer({.pool = p}, l, {}); });

  const std::string templates = SourcePath("web/templates/");
  auto assets = middleware::version::Load(templates);
  if (!assets) Die(assets.error().Text());
  auto deps = s.PageDeps(ids, templates, assets->PageValues());
  deps.clients.approval_object =
      std::make_shared<const services::approval_object::Client>(lib::rpc::client::New("approval-object", *s.locator));
  deps.clients.demands =
      std::make_shared<const services::demands::Client>(lib::rpc::client::New("demands", *s.locator));
  // The mass actions run in the web process; the registry service itself is not asked.
  deps.clients.front_registry =
      std::make_shared<const services::front_registry::Client>(lib::rpc::client::New("front-registry", *s.locator));
  controller::common::DocumentGUIData header({.demands = deps.clients.demands,
                                              .contracts = nullptr,
                                              .ids = ids,
                                              .demand_menu = nullptr,
                                              .contract_menu = nullptr});
  // The rows of both controllers go into one list, since the cases post to
  // "/mass_approval/demand/" and to "/xhr/" on the same router.
  auto rows = controller::approval::Routes(
      deps, {.header = header, .conditions = std::make_shared<components::event_lib::Conditions>()});
  for (auto& row : controller::xhr::Routes(deps)) rows.push_back(std::move(row));
  s.Start(deps, std::move(rows));
  // The login is the prefix passed to NewHolder followed by the organisation's id, so the two must
  // change together. Signing in also needs the auth service started by ServeAuth.
  s.cookies = SignInCookies(*s.auth, "bench-mass-" + std::to_string(org), kPassword);
  // Cuts out the value of the uid cookie: from "uid=abc; x=1" it takes "abc". With no semicolon
  // after it, the length is too large and substr stops at the end of the text.
  const auto at = s.cookies.find("uid=") + 4;
  s.session = s.cookies.substr(at, s.cookies.find(';', at) - at);
  return s;
}

// Percent-encodes every byte except ASCII letters, digits, "-", "_" and ".". The "/" between ids
// becomes %2F, and a Cyrillic letter, two bytes in UTF-8, becomes two groups.
std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Bytes above 127 may be negative as char; unsigned, the shift and mask below give indexes
    // from 0 to 15.
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || ch == '-' || ch == '_' ||
        ch == '.') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Posts the mass start five times within one iteration and reports the median time per demand. The
// benchmark's own time also includes the resets, so the counter is the figure to read.
void BM_MassStartOf200Demands(benchmark::State& state) {
  Stack& s = Build();
  const lib::vezede::Binder binder = server::NewBinder();
  // Field names are hashes of the key joined with the session, so the body is valid only for the
  // session whose cookies go with it.
  const auto name = [&](std::string_view key) { return Escape(binder.Hash(std::string(key) + s.session)); };
  const std::string body = name("ao_route_id") + "=" + std::to_string(s.route) + "&" + name("ao_comment") +
                           "=%D0%9F%D1%80%D0%BE%D1%88%D1%83&" + name("ao_ids") + "=" + Escape(s.ids);
  for (auto _ : state) {
    std::vector<double> per_doc;
    for (int i = 0; i < kStarts; ++i) {
      // Approvals left by the previous start are deleted, then rights and approval state are put
      // back, so that each post finds all 200 demands not yet started.
      Exec(*s.pool,
           "DELETE FROM approval.approvals WHERE object = 'demand' AND object_id IN"
           " (SELECT id FROM demand.items WHERE organization_id = $1)",
           db::Args(s.org));
      Exec(*s.pool,
           "UPDATE demand.items SET current_rights = $2::jsonb, current_approval_state = ''"
           " WHERE organization_id = $1",
           db::Args(s.org, s.rights));
      const http::Request r = SignedIn(s.cookies, "POST", "/mass_approval/demand/", body);
      // The clock starts after the resets and the building of the request, and stops before the
      // answer is parsed.
      const auto begin = std::chrono::steady_clock::now();
      http::Response w;
      s.app->Router().ServeHTTP(w, r);
      const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
      // Parsing without exceptions turns a body that is not JSON into a discarded value; nothing
      // is then counted as started, and the check below reports the body.
      const json answer = json::parse(w.Body(), nullptr, false);
      int started = 0;
      if (answer.is_object() && answer.contains("Result") && answer["Result"].is_array())
        for (const auto& item : answer["Result"]) started += item.value("Complete", false) ? 1 : 0;
      // The status alone is not enough, as the answer tells success item by item: 199 of 200
      // completed is still an error.
      if (w.Status() != 200 || started != kDemands) {
        state.SkipWithError(("status " + std::to_string(w.Status()) + ", started " + std::to_string(started) + ": " +
                             w.Body().substr(0, 300))
                                .c_str());
        return;
      }
      // A post of 500 ms counts as 2.5 ms per demand.
      per_doc.push_back(took / kDemands);
    }
    state.counters["per_doc_p50_ms"] = Quantile(per_doc, 0.5);
  }
}

void BM_MassRouteFormOf200(benchmark::State& state) {
  Stack& s = Build();
  const std::string d =
      json{{"m", "front-registry.RunMassAction"}, {"p", {{"Action", "mass_approval_start_demand"}, {"Ids", {1, 2, 3}}}}}
          .dump();
  const http::Request r = SignedIn(s.cookies, "POST", "/xhr/", "d=" + Escape(d));
  // The text sought is the name of the last route made, so a form that leaves it out does not pass
  // for a good answer.
  bench::UnderLoad(state, *s.app, r, 1, kForms, Holds("Маршрут 1199"));
}

// One iteration is enough because each case repeats its requests inside; the three repetitions
// give three separate sets of counters.
BENCHMARK(BM_MassStartOf200Demands)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_MassRouteFormOf200)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::registry_mass_bench
