// The application: the router, the global middlewares and the route table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/context.h"
#include "platform/http/server.h"
#include "platform/router/router.h"

namespace diverere {

// Request counts and times per path, published as "req_count" and "req_time".
class RequestStats {
 public:
  void Add(const std::string& path, std::uint64_t nanoseconds);
  std::map<std::string, std::uint64_t> Counts() const;
  std::map<std::string, std::uint64_t> Times() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t> count_;
  std::map<std::string, std::uint64_t> time_;
};

// The process-wide statistics and their switch (on by default; start-up turns it off).
RequestStats& Stats();
extern std::atomic<bool> CollectRequestsStat;

class App {
 public:
  explicit App(router::Router r) : router_(std::move(r)) {}

  router::PanicHandler PanicHandler;
  http::HandlerFunc NotFound;
  http::HandlerFunc MethodNotAllowed;

  void Use(Handler h) { handlers_.push_back(std::move(h)); }
  // GET and HEAD.
  void Get(std::string_view pattern, std::vector<Handler> handlers);
  void Post(std::string_view pattern, std::vector<Handler> handlers);
  // GET and POST.
  void Form(std::string_view pattern, std::vector<Handler> handlers);

  // Installs the hooks and "/metrics/" on the router; Run calls it. Exposed for tests.
  void Prepare();
  const router::Router& Router() const { return router_; }

  // Serves on the address ("host:port" or ":port") until serving fails, which is fatal.
  void Run(std::string_view address, http::ServerOptions options = {});

 private:
  void Register(std::initializer_list<std::string_view> methods, std::string_view pattern,
                std::vector<Handler> handlers);

  router::Router router_;
  std::vector<Handler> handlers_;
  bool prepared_ = false;
};

// The memory statistics as a JSON object.
std::string MemStatsJson();

// The "/metrics/" answer.
void MetricsHandler(Context& c);

}  // namespace diverere
