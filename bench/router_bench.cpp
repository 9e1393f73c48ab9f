// Router dispatch over a route table shaped like the application's: about 150
// GET/POST routes with named segments and closing slashes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/router/router.h"

namespace bench::router_bench {

// Times route lookup and full dispatch over 157 routes: seven for each of 22 areas and three fixed
// ones. Areas feeds both BuildRouter and Paths, so the paths of the mixed run match registered GET
// routes. Each benchmark builds its own router before its timed loop, and the handlers just write
// a status, which leaves matching as the main cost.
const std::vector<std::string>& Areas() {
  static const std::vector<std::string> areas = {
      "contract", "lot",      "purchase", "request",  "supplier", "customer", "document", "invoice",
      "payment",  "tender",   "offer",    "protocol", "catalog",  "user",     "role",     "report",
      "plan",     "position", "budget",   "approval", "notice",   "file",
  };
  return areas;
}

router::Router BuildRouter() {
  router::Router r;
  auto noop = [](http::Response& w, const http::Request&, const router::Params&) { w.WriteHeader(200); };
  for (const std::string& a : Areas()) {
    r.Handle("GET", "/" + a + "/", noop);
    r.Handle("GET", "/" + a + "/:ObjectID/", noop);
    r.Handle("GET", "/" + a + "/:ObjectID/edit/", noop);
    r.Handle("POST", "/" + a + "/:ObjectID/edit/", noop);
    // The added s makes this a different first segment that shares its prefix with the area's
    // other routes, as contracts does with contract.
    r.Handle("GET", "/" + a + "s/page/:page/", noop);
    r.Handle("GET", "/business_logs/" + a + "/:ObjectID/page/:page/", noop);
    r.Handle("POST", "/xhr/" + a + "/save/", noop);
  }
  r.Handle("GET", "/", noop);
  r.Handle("GET", "/metrics/", noop);
  r.Handle("GET", "/static/*filepath", noop);
  return r;
}

// Four GET paths for each area, 88 in all, with numbers standing in for the named segments.
const std::vector<std::string>& Paths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (const std::string& a : Areas()) {
      out.push_back("/" + a + "/");
      out.push_back("/" + a + "/12345/");
      out.push_back("/" + a + "/12345/edit/");
      out.push_back("/business_logs/" + a + "/987654/page/3/");
    }
    return out;
  }();
  return paths;
}

void BM_LookupMixed(benchmark::State& state) {
  const router::Router r = BuildRouter();
  const auto& paths = Paths();
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = r.Lookup("GET", paths[i]);
    benchmark::DoNotOptimize(found);
    // Wraps by comparison, which keeps a division out of the timed loop.
    if (++i == paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupMixed);

void BM_LookupStatic(benchmark::State& state) {
  const router::Router r = BuildRouter();
  for (auto _ : state) {
    auto found = r.Lookup("GET", "/metrics/");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupStatic);

void BM_LookupTwoParams(benchmark::State& state) {
  const router::Router r = BuildRouter();
  for (auto _ : state) {
    auto found = r.Lookup("GET", "/business_logs/contract/987654/page/3/");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupTwoParams);

void BM_LookupMiss(benchmark::State& state) {
  const router::Router r = BuildRouter();
  for (auto _ : state) {
    // Agrees with a route for two segments and fails at the third, where edit is the registered
    // name, so the miss is found deep in the table and not at the first segment.
    auto found = r.Lookup("GET", "/contract/12345/missing/");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupMiss);

// Full dispatch, including the answer object, for a match and a trailing-slash redirect.
void BM_ServeHTTP(benchmark::State& state, const char* path) {
  const router::Router r = BuildRouter();
  http::Request req;
  req.method = "GET";
  req.target = path;
  req.path = path;
  for (auto _ : state) {
    // A new answer for each dispatch, so nothing written by the previous one carries over; its
    // construction is part of the timing.
    http::Response w;
    r.ServeHTTP(w, req);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK_CAPTURE(BM_ServeHTTP, match, "/contract/12345/edit/");
BENCHMARK_CAPTURE(BM_ServeHTTP, redirect, "/contract/12345/edit");

}  // namespace bench::router_bench
