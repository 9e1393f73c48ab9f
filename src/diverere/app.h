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
#include "diverere/route.h"
#include "platform/http/server.h"
#include "platform/router/router.h"

namespace diverere {

namespace render {
struct Site;
}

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

// Turns a row's access decision into the guard that runs before its handler.
using GuardFactory = std::function<Handler(const Access&)>;

// What the table holds of a registered row, for listing it.
struct RouteInfo {
  Methods methods;
  std::string pattern;
  Access access;
  bool one_click = false;
  bool mail_link = false;
  http::BodyRule body;
};

class App {
 public:
  // Without guards only public rows register.
  explicit App(router::Router r, GuardFactory guards = {});

  router::PanicHandler PanicHandler;
  http::HandlerFunc NotFound;
  http::HandlerFunc MethodNotAllowed;

  void Use(Handler h) { handlers_.push_back(std::move(h)); }

  // Registers a row: the global handlers as they stand now, the refusal of cross-site
  // requests where the row changes data, the guard of its access decision, the handler.
  // A one-click row is not registered for HEAD (Route::MethodNames).
  // Throws std::invalid_argument for a row without an access decision or without a
  // handler, and for a guarded row when the App has no guards.
  void Add(Route route);
  void Add(std::vector<Route> routes);

  // The registered rows in registration order.
  const std::vector<RouteInfo>& Routes() const { return routes_; }

  // The templates and common page values handlers render with (start-up, before serving).
  void SetSite(std::shared_ptr<const render::Site> site);
  // Request statistics are kept unless switched off (start-up switches them off).
  void CollectStats(bool on);
  std::shared_ptr<const RequestStats> Stats() const { return state_->stats; }

  // Installs the hooks and "/metrics/" on the router; Run calls it. Exposed for tests.
  void Prepare();
  const router::Router& Router() const { return router_; }

  // The body rule of the row a request goes to; the default rule when no row matches.
  http::BodyRule BodyRuleOf(std::string_view method, std::string_view path) const;
  // A server over the router that reads each body the way its row says. The App must
  // stay in place while it serves.
  std::unique_ptr<http::Server> NewServer(http::ServerOptions options) const;

  // Serves on the address ("host:port" or ":port") until serving fails, which is fatal.
  void Run(std::string_view address, http::ServerOptions options = {});

 private:
  // Shared with every registered handler, so an App may be moved after registration.
  struct State {
    std::shared_ptr<RequestStats> stats = std::make_shared<RequestStats>();
    std::atomic<bool> collect{true};
    std::shared_ptr<const render::Site> site;
  };

  router::Router router_;
  GuardFactory guards_;
  std::vector<Handler> handlers_;
  std::vector<RouteInfo> routes_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool prepared_ = false;
};

// The memory statistics as a JSON object.
std::string MemStatsJson();

// The "/metrics/" answer over the statistics.
void MetricsHandler(Context& c, const RequestStats& stats);

}  // namespace diverere
