/*
 * Builds a handler chain for each route row, puts it on the router and serves requests through it.
 * Registration fixes the order within a chain: global handlers, cross-site refusal, access guard,
 * the row's own handler. On a request the registered handle makes a fresh Context over the shared
 * chain, runs it and, while collecting is on, adds the elapsed time to the statistics. Global
 * handlers must be added before the rows they should cover, and the hooks must be set before the
 * first Prepare.
 */
#include "diverere/app.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "diverere/memstats.h"
#include "platform/http/body.h"
#include "platform/http/address.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"

namespace diverere {

// Count and time change under one lock, and a new path starts both at zero. Two requests for "/a"
// taking 300 and 500 ns leave a count of 2 and a time of 800.
void RequestStats::Add(const std::string& path, std::uint64_t nanoseconds) {
  std::lock_guard lock(mu_);
  count_[path] += 1;
  time_[path] += nanoseconds;
}

std::map<std::string, std::uint64_t> RequestStats::Counts() const {
  std::lock_guard lock(mu_);
  return count_;
}

void RequestStats::Reset() {
  std::lock_guard lock(mu_);
  count_.clear();
  time_.clear();
}

std::map<std::string, std::uint64_t> RequestStats::Times() const {
  std::lock_guard lock(mu_);
  return time_;
}

App::App(router::Router r, GuardFactory guards) : router_(std::move(r)), guards_(std::move(guards)) {}

// Rows registered earlier see the new site too, because their handles read it from the shared
// state on each request. The pointer itself has no lock, so it must not change while requests run.
void App::SetSite(std::shared_ptr<const render::Site> site) { state_->site = std::move(site); }

void App::CollectStats(bool on) { state_->collect.store(on, std::memory_order_relaxed); }

namespace {

// The router's handle of a registered row, carrying the row's body rule so that the server
// can ask for it before it reads the body.
struct RowHandle {
  router::Handle run;
  http::BodyRule body;
  void operator()(http::Response& w, const http::Request& r, const router::Params& params) const { run(w, r, params); }
};

void RefuseCrossSite(Context& c) {
  if (!CrossSite(c.Request.HTTP)) return;
  c.Header().Set("Content-Type", "text/plain; charset=utf-8");
  c.Header().Set("X-Content-Type-Options", "nosniff");
  c.WriteHeader(403);
  c.Write("403 Forbidden\n");
  c.Stop();
}

}  // namespace

void App::Add(std::vector<Route> routes) {
  for (auto& r : routes) Add(std::move(r));
}

// The chain is the global handlers as they stand now followed by the route's
// own; later calls of Use do not reach it.
void App::Add(Route route) {
  const std::string& pattern = route.pattern;
  if (route.access.kind == Access::Kind::kUnset)
    throw std::invalid_argument("route " + pattern + ": no access decision");
  if (!route.handler) throw std::invalid_argument("route " + pattern + ": no handler");
  if (!route.access.IsPublic() && !guards_)
    throw std::invalid_argument("route " + pattern + ": guarded, but the application has no guards");
  auto chain = std::make_shared<Chain>(handlers_);
  const bool one_click = route.one_click;
  // A POST always changes data; a GET only on a one-click row, which the flag decides. A mailed
  // link comes from another site by nature and is checked by its own token instead.
  if (route.methods != Methods::kGet || one_click)
    chain->push_back([one_click](Context& c) {
      if (c.Request.HTTP.method == "POST" || one_click) RefuseCrossSite(c);
    });
  if (!route.access.IsPublic()) {
    // The factory runs once, here at registration, and the guard it returns is shared by the row's
    // requests. An empty guard throws before the router or the table has been touched.
    Handler guard = guards_(route.access);
    if (!guard) throw std::invalid_argument("route " + pattern + ": no guard for its access decision");
    chain->push_back(std::move(guard));
  }
  chain->push_back(std::move(route.handler));
  std::shared_ptr<const Chain> shared = std::move(chain);
  auto handle = [shared, state = state_](http::Response& w, const http::Request& r, const router::Params& params) {
    // Read once, so that both clock readings depend on the same answer. If the flag were read
    // again after the run and had just been switched on, the time would be counted from the
    // clock's epoch.
    const bool collect = state->collect.load(std::memory_order_relaxed);
    const auto start = collect ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    Context c(w, r, params, shared, state->site.get());
    c.Run();
    if (collect) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
      // The key is the requested path, not the pattern, so two addresses matching one pattern are
      // counted apart. A handler that throws skips this line and leaves the request uncounted.
      state->stats->Add(r.path, static_cast<std::uint64_t>(ns.count()));
    }
  };
  // Wrapped in a named type, because BodyRuleOf finds the rule by asking the stored handle for
  // exactly this type.
  const RowHandle row{std::move(handle), route.body};
  for (auto m : route.MethodNames()) router_.Handle(m, pattern, row);
  // Listed last, so a row that throws above does not show in Routes. The access decision can be
  // moved because the guard has already been made from it.
  routes_.push_back({route.methods, route.pattern, std::move(route.access), one_click, route.mail_link, route.body});
}

void App::Prepare() {
  // A second call does nothing, so hooks assigned after the first one are not picked up.
  if (prepared_) return;
  prepared_ = true;
  if (PanicHandler) router_.panic_handler = PanicHandler;
  if (NotFound) router_.not_found = NotFound;
  if (MethodNotAllowed) router_.method_not_allowed = MethodNotAllowed;
  auto stats = state_->stats;
  // This chain holds the metrics handler alone: handlers added with Use do not run for it, and its
  // requests are not in the figures it prints.
  auto chain = std::make_shared<const Chain>(Chain{[stats](Context& c) { MetricsHandler(c, *stats); }});
  router_.Handle("GET", "/metrics/", [chain](http::Response& w, const http::Request& r, const router::Params& p) {
    Context c(w, r, p, chain);
    c.Run();
  });
}

http::BodyRule App::BodyRuleOf(std::string_view method, std::string_view path) const {
  const auto found = router_.Lookup(method, path);
  if (!found) return {};
  // The handle gives back a RowHandle only if it was registered as one. "/metrics/" is registered
  // as a plain lambda, so it yields null here and takes the default rule.
  const auto* row = found->first->target<RowHandle>();
  return row ? row->body : http::BodyRule{};
}

std::unique_ptr<http::Server> App::NewServer(http::ServerOptions options) const {
  options.body_rule = [this](const http::Request& head) { return BodyRuleOf(head.method, head.path); };
  return std::make_unique<http::Server>(
      std::move(options), [this](http::Response& w, const http::Request& req) { router_.ServeHTTP(w, req); });
}

void App::Run(std::string_view address, http::ServerOptions options) {
  Prepare();
  if (auto ok = http::ParseListenAddress(address, options); !ok) logger::Fatal(ok.error().Text());
  auto srv = NewServer(std::move(options));
  if (auto ok = srv->Listen(); !ok) logger::Fatal(ok.error().Text());
  srv->Serve();
  logger::Fatalf("http: Server closed on {}", address);
}

namespace {

void WriteMemStats(json::Writer& w, const MemStats& m) {
  w.BeginObject();
  const std::pair<const char*, std::uint64_t> fields[] = {{"Alloc", m.Alloc},
                                                          {"TotalAlloc", m.TotalAlloc},
                                                          {"Sys", m.Sys},
                                                          {"Lookups", m.Lookups},
                                                          {"Mallocs", m.Mallocs},
                                                          {"Frees", m.Frees},
                                                          {"HeapAlloc", m.HeapAlloc},
                                                          {"HeapSys", m.HeapSys},
                                                          {"HeapIdle", m.HeapIdle},
                                                          {"HeapInuse", m.HeapInuse},
                                                          {"HeapReleased", m.HeapReleased},
                                                          {"HeapObjects", m.HeapObjects},
                                                          {"StackInuse", m.StackInuse},
                                                          {"StackSys", m.StackSys},
                                                          {"MSpanInuse", m.MSpanInuse},
                                                          {"MSpanSys", m.MSpanSys},
                                                          {"MCacheInuse", m.MCacheInuse},
                                                          {"MCacheSys", m.MCacheSys},
                                                          {"BuckHashSys", m.BuckHashSys},
                                                          {"GCSys", m.GCSys},
                                                          {"OtherSys", m.OtherSys},
                                                          {"NextGC", m.NextGC},
                                                          {"LastGC", m.LastGC},
                                                          {"PauseTotalNs", m.PauseTotalNs}};
  for (const auto& [k, v] : fields) {
    w.Key(k);
    w.Uint(v);
  }
  w.Key("NumGC");
  w.Uint(m.NumGC);
  w.EndObject();
}

}  // namespace

std::string MemStatsJson() {
  std::string out;
  json::Writer w(out);
  WriteMemStats(w, ReadMemStats());
  return out;
}

void MetricsHandler(Context& c, const RequestStats& stats) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("Version");
  w.String(RuntimeVersion());
  w.Key("NumTasks");
  w.Uint(NumTasks());
  std::uint64_t total_count = 0, total_time = 0;
  // Each copy takes the lock on its own, so a request ending between the two shows in the times
  // but not yet in the counts.
  auto counts = stats.Counts();
  auto times = stats.Times();
  for (const auto& [_, v] : counts) total_count += v;
  for (const auto& [_, v] : times) total_time += v;
  w.Key("RequestsTotalCount");
  w.Uint(total_count);
  w.Key("RequestsTotalTime");
  w.Uint(total_time);
  for (auto* section : {&counts, &times}) {
    w.Key(section == &counts ? "RequestCountByLocation" : "RequestTimeByLocation");
    w.BeginObject();
    for (const auto& [k, v] : *section) {
      w.Key(k);
      w.Uint(v);
    }
    w.EndObject();
  }
  w.Key("MemStats");
  WriteMemStats(w, ReadMemStats());
  w.EndObject();
  out += '\n';
  c.Write(out);
}

}  // namespace diverere
