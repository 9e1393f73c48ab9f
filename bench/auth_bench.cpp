// The cost of the session on every request.
//
//   auth_bench                 Google Benchmark: one "Auth.GetAuthUser" call through the client
//                              (Redis read, user query, Redis write) and the user query alone.
//   tolm_bench --serve ADDR    the web framework with the session middleware and the access
//                              log, "/hello/" without a guard and "/guarded/" behind Check();
//                              prints the cookie header of a signed-in user, then serves.
//
// Both need TOLM_BENCH_PG (a libpq connection text of a migrated database, which gets a
// seeded organisation) and TOLM_BENCH_REDIS (host:port).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "diverere/app.h"
#include "lib/discovery/locator/local.h"
#include "lib/redis2/redis2.h"
#include "lib/rights/rights.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "middleware/authentication/authentication.h"
#include "middleware/log/log.h"
#include "server/seed/seed.h"
#include "server/startup.h"
#include "services/accesslogs/client.h"
#include "services/accesslogs/server.h"
#include "services/auth/client.h"
#include "services/auth/server.h"

#include "auth_serve.h"
#include "redis_support.h"
#include "support.h"

namespace bench::auth_bench {

constexpr std::string_view kAppKey = "bench0k1";
constexpr std::string_view kCookieKey = "benchk";

struct Stack {
  std::optional<db::Pool> pool;
  std::shared_ptr<lib::redis2::RedisClient> redis;
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::vector<std::unique_ptr<lib::rpc::TcpListener>> listeners;
  std::vector<std::thread> threads;
  std::shared_ptr<const services::auth::Client> client;
  std::uint64_t user_id = 0;
  std::string cookies;
};

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  // The server's own pool bounds: with fewer idle connections than the services' workers use
  // at once, the pool would close and reopen connections under load, which the server does not.
  auto pool = db::Pool::Open(bench::BenchDatabase("auth"), server::kServerPool);
  if (!pool) Die(pool.error().Text());
  s.pool = *pool;
  const lib::redis2::Options ro = bench::RedisOptions();
  auto redis = lib::redis2::RedisClient::NewClient(ro);
  if (!redis) Die(redis.error().Text());
  s.redis = *redis;

  server::seed::Options so;
  so.app_key = kAppKey;
  so.admin_login = "bench-admin";
  so.admin_password = "bench password";
  auto seeded = server::seed::Run(*s.pool, so);
  if (!seeded) Die(seeded.error().Text());
  // A non-administrator with two groups, as a typical user.
  auto user = s.pool->Exec(
      "WITH r AS (INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'bench', "
      "'{5000,5001,7000,7006}') "
      "           RETURNING role_id),"
      "     g AS (INSERT INTO rights.groups (organization_id, group_name, group_roles) SELECT $1, 'bench', "
      "ARRAY[role_id] FROM r "
      "           RETURNING group_id)"
      " INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_roles, user_groups)"
      " SELECT $1, $2, 'bench-' || md5(random()::text), (SELECT ARRAY[role_id] FROM r), ARRAY[group_id] FROM g"
      " RETURNING user_id, user_login",
      db::Args(seeded->organization_id, seeded->head_subdivision_id));
  if (!user) Die(user.error().Text());
  s.user_id = std::stoull((*user)[0].Text("user_id"));
  std::string login = (*user)[0].Text("user_login");
  if (auto set = s.pool->Exec("SELECT auth.set_password($1, 'bench password', 0)", db::Args(s.user_id)); !set)
    Die(set.error().Text());

  s.locator = lib::discovery::locator::Locator::New();
  s.locator->Init();
  auto serve = [&](std::string_view name, auto init) {
    auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    if (!l) Die(l.error().Text());
    s.locator->Set(name, (*l)->Addr());
    lib::rpc::Listener* raw = l->get();
    s.listeners.push_back(std::move(*l));
    s.threads.emplace_back([raw, init] { init(*raw); });
  };
  db::Pool p = *s.pool;
  auto r = s.redis;
  serve("auth", [p, r](lib::rpc::Listener& l) {
    services::auth::InitServer(p, [r] { return std::shared_ptr<lib::redis2::Client>(r); }, l, {});
  });
  serve("access-logs", [p](lib::rpc::Listener& l) { services::accesslogs::InitServer(p, l, {}); });
  auto client = services::auth::Client::New(std::string(kAppKey), std::string(kCookieKey),
                                            lib::rpc::client::New("auth", *s.locator));
  if (!client) Die(client.error().Text());
  s.client = *client;

  http::Response w;
  auto signed_in = s.client->Login(login, "bench password", "127.0.0.1", "", w);
  if (!signed_in || signed_in->Untrusted) Die("sign-in failed");
  for (const auto& [name, value] : w.Header().All()) {
    if (name != "Set-Cookie") continue;
    if (!s.cookies.empty()) s.cookies += "; ";
    s.cookies += value.substr(0, value.find(';'));
  }
  return s;
}

void BM_GetAuthUser(benchmark::State& state) {
  Stack& s = Build();
  http::Request r;
  r.header.Add("Cookie", s.cookies);
  http::Response w;
  for (auto _ : state) {
    auto user = s.client->GetAuthUser(r, w);
    if (!user) {
      state.SkipWithError(user.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(user->Rights.data());
  }
}
BENCHMARK(BM_GetAuthUser)->UseRealTime();
// Three callers at once: the most the service answers in parallel.
BENCHMARK(BM_GetAuthUser)->UseRealTime()->Threads(3);

void BM_UserQuery(benchmark::State& state) {
  Stack& s = Build();
  for (auto _ : state) {
    auto user = services::auth::LoadUser(*s.pool, s.user_id, 0);  // a new user's first generation
    if (!user) {
      state.SkipWithError(user.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(user->Rights.data());
  }
}
BENCHMARK(BM_UserQuery)->UseRealTime();

int Serve(const std::string& address) {
  Stack& s = Build();
  auto log = std::make_shared<middleware::log::AccessLog>(
      middleware::log::ClientSink(
          std::make_shared<const services::accesslogs::Client>(lib::rpc::client::New("access-logs", *s.locator))),
      lib::net::ip::TrustedProxies::Parse(lib::net::ip::kDefaultTrustedProxies).value());
  diverere::App app{router::Router(),
                    middleware::authentication::Guards({.checker = lib::rights::AccessChecker,
                                                        .ids = lib::crypto::url::Scrambler::New("bench").value()})};
  app.CollectStats(false);
  app.Use(middleware::authentication::Auth(s.client));
  // TOLM_BENCH_NO_ACCESS_LOG=1 leaves the access log out, to see what it costs.
  const char* no_log = std::getenv("TOLM_BENCH_NO_ACCESS_LOG");
  if (no_log == nullptr || std::string_view(no_log) != "1") app.Use(middleware::log::AccessLog::Middleware(log));
  auto hello = [](diverere::Context& c) {
    c.Header().Set("Content-Type", "text/plain; charset=utf-8");
    c.Write("Hello, world!\n");
  };
  app.Add(middleware::authentication::Public(diverere::Methods::kGet, "/hello/", hello));
  app.Add(middleware::authentication::SignedIn(diverere::Methods::kGet, "/guarded/",
                                               [hello](diverere::Context& c, const lib::auth::User&) { hello(c); }));
  std::cout << s.cookies << std::endl;
  http::ServerOptions options;
  if (const char* io = std::getenv("IO_THREADS")) options.io_threads = static_cast<unsigned>(std::atoi(io));
  app.Run(address, options);
  return 0;
}

}  // namespace bench::auth_bench
