// The typed client of the demands service.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "lib/procedure/entity.h"
#include "lib/rpc/client.h"
#include "lib/specification/list.h"
#include "services/demands/api.h"
#include "services/demands/consolidation.h"

namespace services::demands {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The demand with the user's rights, decoded; "n" is sent true only for exactly one true flag.
  base::Result<lib::demands::DemandItem> GetItem(std::uint64_t id, const lib::auth::User& user,
                                                 std::initializer_list<bool> flags = {}) const;
  // The demand as a document of the approval pages and guards, read for the user id alone.
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const;
  base::Result<> SaveDemand(const lib::auth::User& user, const lib::demands::DemandItem& item) const;
  base::Result<std::uint64_t> AddDemand(const lib::auth::User& user, std::string_view subject, std::uint64_t group_id,
                                        const lib::demands::Template& type) const;
  base::Result<> DeleteItem(std::uint64_t id, const lib::auth::User& user) const;
  base::Result<> UnblockObject(std::uint64_t id, const lib::auth::User& user) const;
  base::Result<> UpdateForms(std::uint64_t template_id, const lib::auth::User& user) const;
  base::Result<std::vector<lib::demands::DemandGroup>> AvailableGroups(const lib::auth::User& user,
                                                                       bool only_active) const;
  // The move the event asks for: its business event is the action, its user the actor.
  base::Result<> MoveState(const lib::business_events::Event& e, std::uint64_t id) const;

  // The consolidation of demands into the plan position gpz_item_id; the demands come decoded.
  // The session id.
  base::Result<std::uint64_t> ConsolidationStart(const lib::auth::User& user, std::uint64_t gpz_item_id) const;
  base::Result<> ConsolidationStop(const lib::auth::User& user, std::uint64_t gpz_item_id) const;
  base::Result<ConsolidationSession> ConsolidationSessionByGpzId(const lib::auth::User& user,
                                                                 std::uint64_t gpz_item_id) const;
  base::Result<lib::demands::DemandItem> AppendItemToConsolidationSession(std::uint64_t demand_id,
                                                                          std::uint64_t gpz_item_id,
                                                                          const lib::auth::User& user) const;
  // The demands that may join a session, matching the search; with `complete` only those whose
  // lines are all filled in.
  base::Result<std::vector<lib::demands::DemandItem>> ListItemsSelection(const lib::auth::User& user,
                                                                         std::string_view search,
                                                                         bool complete = false) const;
  base::Result<std::vector<DemandItemWithConsolidation>> ListItemsSelected(const lib::auth::User& user,
                                                                           std::uint64_t gpz_item_id) const;
  base::Result<helper::Decimal> GetUndistributedAmount(const lib::auth::User& user, std::uint64_t gpz_item_id,
                                                       std::uint64_t line_id) const;
  base::Result<lib::specification::List> CheckCombinations(const lib::auth::User& user, std::uint64_t gpz_item_id,
                                                           const std::vector<std::uint64_t>& line_ids) const;
  base::Result<> Consolidate(const lib::auth::User& user, std::uint64_t gpz_item_id,
                             const std::vector<std::uint64_t>& line_ids, const helper::Decimal& quantity, bool combine,
                             bool silent) const;
  base::Result<> ExterminateItems(const lib::auth::User& user, std::uint64_t gpz_item_id,
                                  const std::vector<std::uint64_t>& line_ids) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::demands
