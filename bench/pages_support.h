// What the page benchmarks share: the stores, their loopback services with the auth service, the
// application over the pages' dependencies, a signed-in session's cookies and GETs through the
// application's router.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "diverere/app.h"
#include "diverere/render/render.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/locator/local.h"
#include "lib/redis2/redis2.h"
#include "lib/rights/rights.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "lib/sql/sqltypes.h"
#include "middleware/authentication/authentication.h"
#include "middleware/deps/deps.h"
#include "platform/db/db.h"
#include "platform/http/http.h"
#include "server/filters/filters.h"
#include "server/startup.h"
#include "server/vezede/vezede.h"
#include "services/auth/client.h"
#include "services/auth/server.h"
#include "redis_support.h"
#include "support.h"
#include "units_support.h"

namespace bench {

// Serves one loopback service on an ephemeral port under its locator name; listeners keeps the
// listener, and the service serves until the program ends.
template <class Init>
void Serve(lib::discovery::locator::Locator& locator, std::vector<std::unique_ptr<lib::rpc::TcpListener>>& listeners,
           std::string_view name, Init init) {
  auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!l) Die(l.error().Text());
  locator.Set(name, (*l)->Addr());
  lib::rpc::Listener* raw = l->get();
  listeners.push_back(std::move(*l));
  std::thread([raw, init] { init(*raw); }).detach();
}

// What a page benchmark runs on, filled once by its Build: Open, the data, ServeAuth and the
// page's own services, PageDeps with the page's clients added, Start.
struct PageStack {
  std::optional<db::Pool> pool;
  std::shared_ptr<lib::redis2::RedisClient> redis;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  std::shared_ptr<const services::auth::Client> auth;
  std::unique_ptr<diverere::App> app;

  // The benchmark's own copy of the database of TOLM_BENCH_PG (see BenchDatabase) and the Redis
  // of TOLM_BENCH_REDIS (TOLM_BENCH_REDIS_PASSWORD).
  db::Pool& Open(const std::string& name) {
    auto opened = db::Pool::Open(BenchDatabase(name), server::kServerPool);
    if (!opened) Die(opened.error().Text());
    return Attach(*opened);
  }

  // The same over a pool another stack of the benchmark has filled already.
  db::Pool& Attach(db::Pool filled) {
    pool = std::move(filled);
    const lib::redis2::Options ro = bench::RedisOptions();
    auto client = lib::redis2::RedisClient::NewClient(ro);
    if (!client) Die(client.error().Text());
    redis = *client;
    return *pool;
  }

  template <class Init>
  void Serve(std::string_view name, Init init) {
    bench::Serve(*locator, listeners, name, init);
  }

  // Starts the locator and the auth service, and a client of it under the keys.
  void ServeAuth(std::string_view app_key, std::string_view cookie_key) {
    locator = lib::discovery::locator::Locator::New();
    locator->Init();
    db::Pool p = *pool;
    auto r = redis;
    Serve("auth", [p, r](lib::rpc::Listener& l) {
      services::auth::InitServer(p, [r] { return std::shared_ptr<lib::redis2::Client>(r); }, l, {});
    });
    auto client = services::auth::Client::New(std::string(app_key), std::string(cookie_key),
                                              lib::rpc::client::New("auth", *locator));
    if (!client) Die(client.error().Text());
    auth = *client;
  }

  // What every page needs: the templates of the folder with the values every page carries, the
  // rights check, the id scrambler, start-up's form binder and the auth client.
  middleware::deps::Deps PageDeps(lib::crypto::url::Scrambler ids, const std::string& templates,
                                  tmpl::Context globals) const {
    auto set =
        diverere::render::TemplateSet::Load(templates, {server::filters::Filters(ids), server::filters::InitTags()});
    if (!set) Die(set.error().Text());
    middleware::deps::Deps deps{
        .pool = pool,
        .site = std::make_shared<const diverere::render::Site>(
            diverere::render::Site{.templates = std::move(*set), .globals = std::move(globals)}),
        .rights = lib::rights::AccessChecker,
        .ids = std::move(ids),
        .binder = server::NewBinder(),
    };
    deps.clients.auth = auth;
    return deps;
  }

  // The application over the deps with the routes, behind the guards and the sign-in check.
  void Start(const middleware::deps::Deps& deps, std::vector<diverere::Route> routes) {
    app = std::make_unique<diverere::App>(
        router::Router(), middleware::authentication::Guards({.checker = deps.rights, .ids = deps.ids}));
    app->CollectStats(false);
    app->SetSite(deps.site);
    app->Use(middleware::authentication::Auth(deps.clients.auth));
    app->Add(std::move(routes));
    app->Prepare();
  }
};

// A user who holds a new role of the organisation and signs in as "<login_prefix><org>".
struct RoleHolder {
  std::string_view login_prefix;
  std::string_view lastname;
  std::string_view role_name;
  std::string_view rights;  // the role's rights, as "{5000,5001}"
  // Roles put in configurator.user_roles; none: no row there.
  std::vector<std::uint64_t> configurator_roles;
};

inline std::uint64_t AddRoleHolder(db::Pool& p, std::uint64_t org, const RoleHolder& h, std::string_view password) {
  const std::uint64_t role = One(p,
                                 "INSERT INTO rights.roles (organization_id, role_name, role_rights)"
                                 " VALUES ($1, $2, $3::bigint[]) RETURNING role_id",
                                 db::Args(org, h.role_name, h.rights));
  const std::uint64_t user = One(
      p,
      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
      " user_lastname, user_roles, timezone_id) VALUES ($1, $1, $2::text || $1::bigint, 'b@example.org', 'Иван', $3,"
      " ARRAY[$4::bigint], 3) RETURNING user_id",
      db::Args(org, h.login_prefix, h.lastname, role));
  Exec(p, "SELECT auth.set_password($1, $2, 0)::text", db::Args(user, password));
  if (!h.configurator_roles.empty())
    Exec(p, "INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, $3::bigint[])",
         db::Args(user, org, lib::sql::SliceUint(h.configurator_roles).Value()));
  return user;
}

// A new organisation signing in with app_key and its one user, who holds a new role as `who` says.
struct Holder {
  std::uint64_t org = 0;
  std::uint64_t user = 0;
};
inline Holder NewHolder(db::Pool& p, std::string_view app_key, const RoleHolder& who, std::string_view password) {
  Holder h;
  h.org = NewOrganisation(p);
  Exec(p, "SELECT auth.add_app_key($1)::text", db::Args(app_key));
  h.user = AddRoleHolder(p, h.org, who, password);
  return h;
}

// Signs the user in and answers the session cookies as a browser would send them back.
inline std::string SignInCookies(const services::auth::Client& auth, const std::string& login,
                                 std::string_view password) {
  http::Response w;
  auto signed_in = auth.Login(login, password, "127.0.0.1", "", w);
  if (!signed_in || signed_in->Untrusted) Die("sign-in failed");
  std::string cookies;
  for (const auto& [name, value] : w.Header().All()) {
    if (name != "Set-Cookie") continue;
    if (!cookies.empty()) cookies += "; ";
    cookies += value.substr(0, value.find(';'));
  }
  return cookies;
}

// A request of the signed-in session as the server hands it to the router.
inline http::Request SignedIn(const std::string& cookies, std::string method, const std::string& target,
                              std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  r.path = target.substr(0, target.find('?'));
  if (auto q = target.find('?'); q != std::string::npos) r.raw_query = target.substr(q + 1);
  r.remote_addr = "127.0.0.1:40000";
  r.header.Set("Cookie", cookies);
  if (!body.empty()) {
    r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::move(body);
  }
  return r;
}

// One GET through the router each iteration; a status other than 200 or a body without
// `expect` ends the run.
inline void GetEach(benchmark::State& state, const diverere::App& app, const std::string& target,
                    const std::string& cookies, std::string_view expect) {
  const http::Request r = SignedIn(cookies, "GET", target);
  for (auto _ : state) {
    http::Response w;
    app.Router().ServeHTTP(w, r);
    if (w.Status() != 200 || w.Body().find(expect) == std::string::npos) {
      state.SkipWithError(("status " + std::to_string(w.Status()) + ": " + w.Body().substr(0, 200)).c_str());
      break;
    }
  }
}

inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Says why an answer is wrong; empty when it is right.
using AnswerCheck = std::function<std::string(const http::Response&)>;

// A 200 whose body holds `expect`.
inline AnswerCheck Holds(std::string expect) {
  return [expect = std::move(expect)](const http::Response& w) {
    if (w.Status() == 200 && w.Body().find(expect) != std::string::npos) return std::string();
    return "status " + std::to_string(w.Status()) + ": " + w.Body().substr(0, 200);
  };
}

// Each iteration `threads` threads serve `r` `per_thread` times each at once; the single
// requests' median and p95 become the counters "p50_ms" and "p95_ms". A wrong answer ends the run.
inline void UnderLoad(benchmark::State& state, const diverere::App& app, const http::Request& r, int threads,
                      int per_thread, const AnswerCheck& check) {
  for (auto _ : state) {
    std::vector<std::vector<double>> took(threads);
    std::vector<std::string> failed(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
      running.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) {
          const auto start = std::chrono::steady_clock::now();
          http::Response w;
          app.Router().ServeHTTP(w, r);
          took[t].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          if (auto why = check(w); !why.empty()) {
            failed[t] = std::move(why);
            return;
          }
        }
      });
    for (auto& t : running) t.join();
    for (const auto& f : failed)
      if (!f.empty()) return state.SkipWithError(f.c_str());
    std::vector<double> all;
    for (const auto& t : took) all.insert(all.end(), t.begin(), t.end());
    state.counters["p50_ms"] = Quantile(all, 0.5);
    state.counters["p95_ms"] = Quantile(all, 0.95);
  }
}

}  // namespace bench
