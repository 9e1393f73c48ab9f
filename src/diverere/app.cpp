#include "diverere/app.h"

#include <chrono>
#include <string>

#include "diverere/memstats.h"
#include "platform/http/address.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace diverere {

std::atomic<bool> CollectRequestsStat{true};

RequestStats& Stats() {
  static RequestStats stats;
  return stats;
}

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

void App::Get(std::string_view pattern, std::vector<Handler> handlers) {
  Register({"GET", "HEAD"}, pattern, std::move(handlers));
}

void App::Post(std::string_view pattern, std::vector<Handler> handlers) {
  Register({"POST"}, pattern, std::move(handlers));
}

void App::Form(std::string_view pattern, std::vector<Handler> handlers) {
  Register({"GET", "POST"}, pattern, std::move(handlers));
}

// The chain is the global handlers as they stand now followed by the route's
// own; later calls of Use do not reach it.
void App::Register(std::initializer_list<std::string_view> methods, std::string_view pattern,
                   std::vector<Handler> handlers) {
  auto chain = std::make_shared<Chain>(handlers_);
  chain->insert(chain->end(), std::make_move_iterator(handlers.begin()), std::make_move_iterator(handlers.end()));
  std::shared_ptr<const Chain> shared = std::move(chain);
  auto handle = [shared](http::Response& w, const http::Request& r, const router::Params& params) {
    const bool collect = CollectRequestsStat.load(std::memory_order_relaxed);
    const auto start = collect ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    Context c(w, r, params, shared);
    c.Run();
    if (collect) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
      Stats().Add(r.path, static_cast<std::uint64_t>(ns.count()));
    }
  };
  for (auto m : methods) router_.Handle(m, pattern, handle);
}

void App::Prepare() {
  if (prepared_) return;
  prepared_ = true;
  if (PanicHandler) router_.panic_handler = PanicHandler;
  if (NotFound) router_.not_found = NotFound;
  if (MethodNotAllowed) router_.method_not_allowed = MethodNotAllowed;
  auto chain = std::make_shared<const Chain>(Chain{MetricsHandler});
  router_.Handle("GET", "/metrics/", [chain](http::Response& w, const http::Request& r, const router::Params& p) {
    Context c(w, r, p, chain);
    c.Run();
  });
}

void App::Run(std::string_view address, http::ServerOptions options) {
  Prepare();
  if (auto ok = http::ParseListenAddress(address, options); !ok) logger::Fatal(ok.error().Text());
  const router::Router& r = router_;
  http::Server srv(options, [&r](http::Response& w, const http::Request& req) { r.ServeHTTP(w, req); });
  if (auto ok = srv.Listen(); !ok) logger::Fatal(ok.error().Text());
  srv.Serve();
  logger::Fatalf("http: Server closed on {}", address);
}

namespace {

void WriteMemStats(json::Writer& w, const MemStats& m) {
  w.BeginObject();
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"Alloc", m.Alloc},       {"TotalAlloc", m.TotalAlloc},     {"Sys", m.Sys},
      {"Lookups", m.Lookups},   {"Mallocs", m.Mallocs},           {"Frees", m.Frees},
      {"HeapAlloc", m.HeapAlloc}, {"HeapSys", m.HeapSys},         {"HeapIdle", m.HeapIdle},
      {"HeapInuse", m.HeapInuse}, {"HeapReleased", m.HeapReleased}, {"HeapObjects", m.HeapObjects},
      {"StackInuse", m.StackInuse}, {"StackSys", m.StackSys},     {"MSpanInuse", m.MSpanInuse},
      {"MSpanSys", m.MSpanSys}, {"MCacheInuse", m.MCacheInuse},   {"MCacheSys", m.MCacheSys},
      {"BuckHashSys", m.BuckHashSys}, {"GCSys", m.GCSys},         {"OtherSys", m.OtherSys},
      {"NextGC", m.NextGC},     {"LastGC", m.LastGC},             {"PauseTotalNs", m.PauseTotalNs}};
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

void MetricsHandler(Context& c) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("Version");
  w.String(RuntimeVersion());
  w.Key("NumTasks");
  w.Uint(NumTasks());
  std::uint64_t total_count = 0, total_time = 0;
  auto counts = Stats().Counts();
  auto times = Stats().Times();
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
