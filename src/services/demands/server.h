// The service "demands": stores demands, moves them through their states and announces each
// committed change in the event log and with a business event.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "helper/decimal.h"
#include "lib/business_events/business_events.h"
#include "lib/business_events/delayed.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "lib/specification/list.h"
#include "platform/db/db.h"
#include "services/demands/api.h"
#include "services/demands/consolidation.h"
#include "services/demands/request.h"

namespace services::demands {

// Carries the work-group members of source documents over to a target document (source kind,
// target kind, source ids, target id, target's type, acting user).
using AppendByRefs = std::function<base::Result<>(std::string_view source_kind, std::string_view target_kind,
                                                  const std::vector<std::uint64_t>& source_ids, std::uint64_t target_id,
                                                  std::uint64_t target_template_id, const lib::auth::User& user)>;

struct Handles {
  db::Pool pool;
  std::optional<lib::business_events::Firer> firer;            // "business-events"; none: no events
  lib::demands::GuardRunner guards;                            // the catalogue's guards
  std::function<std::chrono::system_clock::time_point()> now;  // unset: the clock
  // The most demands the consolidation pick list offers (general.consolidation-pick-limit).
  std::size_t pick_limit = 500;
  // The work groups' carry-over at the end of a consolidation; unset: none is carried over.
  AppendByRefs append_by_refs;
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

  base::Result<request::ConsolidationStartResponse> ConsolidationStart(
      const request::ConsolidationStartRequest& p) const;
  base::Result<lib::rpc::NoResult> ConsolidationStop(const request::ConsolidationStartRequest& p) const;
  base::Result<ConsolidationSession> ConsolidationSessionByGpzId(const request::ConsolidationStartRequest& p) const;
  base::Result<lib::demands::DemandItem> AppendItemToConsolidationSession(
      const request::ConsolidationItemRequest& p) const;
  base::Result<std::vector<lib::demands::DemandItem>> ListItemsSelection(const request::ListItemsRequest& p) const;
  base::Result<std::vector<DemandItemWithConsolidation>> ListItemsSelected(
      const request::ConsolidationStartRequest& p) const;
  base::Result<helper::Decimal> GetUndistributedAmount(const request::ConsolidationAmountRequest& p) const;
  base::Result<lib::specification::List> CheckCombinations(const request::ConsolidationCombinationsRequest& p) const;
  base::Result<lib::rpc::NoResult> Consolidate(const request::ConsolidationSingleRequest& p) const;
  base::Result<lib::rpc::NoResult> ExterminateItems(const request::ConsolidationCombinationsRequest& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

  // The move inside the caller's transaction: its log row and event join fx.
  base::Result<request::FSMResponse> Move(db::Conn& tx, const request::ItemFSMRequest& p, Effects& fx) const;
  // The store inside the caller's transaction; the stored state is kept.
  base::Result<> Save(db::Conn& tx, const request::SaveItemRequest& p) const;

 private:
  db::Pool Db() const { return h_.pool; }
  void Fire(const lib::business_events::Event& e) const;
  // The demand moves of a session with the plan position as their event.
  base::Result<> MoveAll(db::Conn& tx, const lib::auth::User& user, std::uint64_t gpz_item_id,
                         const std::vector<std::uint64_t>& demands, std::string_view action, Effects& fx) const;
  void LogLines(const lib::auth::User& user, std::uint64_t gpz_item_id, const components::event_log::Rows& rows) const;

  Handles h_;
  mutable components::event_log::Store log_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::demands
