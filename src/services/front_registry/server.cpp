/*
 * Builds a Registry for each of four Kinds, exposes each through a Part under its own RPC names,
 * and rebuilds their filter sets on one background thread. The constructor fills registries_ and
 * parts_, and nothing here changes them later; mu_ guards stop_ alone. InitServer registers the
 * methods, starts the refresh, then stays in Serve.
 */
#include "services/front_registry/server.h"

#include <fmt/format.h>

#include <utility>

#include "platform/logger/log.h"
#include "services/elements/client.h"

namespace services::front_registry {

namespace {

template <class Api>
lib::rpc::server::Bindings<Api> Bind(const Part& part) {
  return lib::rpc::server::Bindings<Api>(lib::rpc::server::Bind<api::ProvideFilterSet>(part, &Part::ProvideFilterSet),
                                         lib::rpc::server::Bind<api::SelectByFilter>(part, &Part::SelectByFilter));
}

}  // namespace

Server::Server(Handles h) : h_(std::move(h)) {
  // Register picks parts_ by index, so this order is fixed: kGpz is 0 and kDemands is 3.
  for (const Kind* kind : {&kGpz, &kProcedure, &kContracts, &kDemands}) {
    auto filters = filters2::Filters::New(kind->entity, h_.library);
    registries_.push_back(std::make_shared<const Registry>(*kind, h_.pool, std::move(filters), h_.limits, h_.notifier));
    parts_.emplace_back(registries_.back());
  }
}

Server::~Server() {
  {
    // Set under mu_, or the refresh thread could test stop_, miss the notify and sleep a full
    // interval.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  // stop_ is read only between passes, so this waits for a running pass to finish.
  if (refresh_.joinable()) refresh_.join();
}

void Server::Register(lib::rpc::server::Server& server) const {
  server.Register(Bind<api::Gpz>(parts_[0]));
  server.Register(Bind<api::Procedure>(parts_[1]));
  server.Register(Bind<api::Contracts>(parts_[2]));
  server.Register(Bind<api::Demands>(parts_[3]));
}

void Server::StartRefresh() {
  if (refresh_.joinable()) return;
  refresh_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (true) {
      // Each wait starts when the pass before it has ended.
      if (wake_.wait_for(lock, h_.refresh, [this] { return stop_; })) return;
      lock.unlock();
      for (const auto& r : registries_) {
        r->UpdateFilters();
        logger::Print(fmt::format("Updating filters {}", r->Of().name));
      }
      lock.lock();
    }
  });
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  if (!handles.notifier) handles.notifier = options.notifier;
  Server service(std::move(handles));
  lib::rpc::server::Server server(options);
  service.Register(server);
  service.StartRefresh();
  server.Serve(listener);
}

}  // namespace services::front_registry
