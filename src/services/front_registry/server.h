// The service "front-registry": the four registries' filter sets and pages, each registry's
// methods under its own name ("GPZ.ProvideFilterSet", "GPZ.SelectByFilter", ...). The filter
// sets are rebuilt on one thread every refresh interval; a call reads one snapshot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/front_registry/api.h"
#include "services/front_registry/registry.h"

namespace services::elements {
class Client;
}

namespace services::front_registry {

struct Handles {
  db::Pool pool;
  std::shared_ptr<const services::elements::Client> library;
  Limits limits;
  std::chrono::milliseconds refresh{120'000};
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier;
};

// One registry's two methods, bound through its part of the Api.
class Part {
 public:
  explicit Part(std::shared_ptr<const Registry> registry) : registry_(std::move(registry)) {}
  base::Result<filters2::FilterSet> ProvideFilterSet(const lib::rpc::EmptyParams&) const {
    return registry_->CurrentSet();
  }
  base::Result<lib::registry::RegistryResult> SelectByFilter(const filters2::FilterParams& p) const {
    return registry_->SelectByFilter(p);
  }

 private:
  std::shared_ptr<const Registry> registry_;
};

class Server {
 public:
  // Builds the four filter sets in turn (plan positions, procedures, contracts, demands) before
  // it returns; a failed build leaves its registry answering the header only.
  explicit Server(Handles h);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Register(lib::rpc::server::Server& server) const;
  // Starts the refresh thread; it ends with the object.
  void StartRefresh();
  const std::vector<std::shared_ptr<const Registry>>& Registries() const { return registries_; }

 private:
  Handles h_;
  std::vector<std::shared_ptr<const Registry>> registries_;
  std::vector<Part> parts_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread refresh_;
};

// Registers the eight methods, starts the refresh and serves the listener; returns only when
// serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::front_registry
