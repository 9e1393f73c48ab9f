// The service "demands": stores demands, moves them through their states and announces each
// committed change in the event log and with a business event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "components/event_log/event_log.h"
#include "lib/business_events/business_events.h"
#include "lib/business_events/delayed.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/demands/api.h"
#include "services/demands/request.h"

namespace services::demands {

struct Handles {
  db::Pool pool;
  std::optional<lib::business_events::Firer> firer;  // "business-events"; none: no events
  lib::demands::GuardRunner guards;                  // the catalogue's guards
  // Runs the registry refresh after deletions; none: the deletion refreshes it itself.
  std::shared_ptr<lib::business_events::DelayedExecutor> executor;
  std::function<std::chrono::system_clock::time_point()> now;  // unset: the clock
};

// What a committed change announces, in order. A caller that holds its own transaction takes
// them and runs them after its commit; a rolled-back change runs none.
struct Effects {
  std::vector<std::function<void()>> after;
  void Run() {
    for (auto& f : after) f();
    after.clear();
  }
};

class Server {
 public:
  explicit Server(Handles h) : h_(std::move(h)), log_(h_.pool) {}

  base::Result<request::FSMResponse> FSM(const request::ItemFSMRequest& p) const;
  base::Result<lib::rpc::NoResult> SaveItem(const request::SaveItemRequest& p) const;
  base::Result<std::uint64_t> AddItem(const request::AddItemRequestParams& p) const;
  base::Result<lib::demands::DemandItem> GetItem(const request::GetItem& p) const;
  base::Result<lib::rpc::NoResult> DeleteItem(const request::GetItem& p) const;
  base::Result<lib::rpc::NoResult> Unblock(const request::GetItem& p) const;
  base::Result<std::vector<lib::demands::DemandItem>> UpdateForms(const request::UpdateForms& p) const;
  base::Result<std::vector<lib::demands::DemandGroup>> AvailableGroups(const request::AvailableGroupsRequest& p) const;
  lib::rpc::server::Bindings<api::Api> Methods() const;

  // The move inside the caller's transaction: its log row and event join fx.
  base::Result<request::FSMResponse> Move(db::Conn& tx, const request::ItemFSMRequest& p, Effects& fx) const;
  // The store inside the caller's transaction; the stored state is kept.
  base::Result<> Save(db::Conn& tx, const request::SaveItemRequest& p) const;

 private:
  db::Pool Db() const { return h_.pool; }
  void Fire(const lib::business_events::Event& e) const;
  void RefreshRegistry() const;

  Handles h_;
  mutable components::event_log::Store log_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::demands
