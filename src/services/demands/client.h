// The typed client of the demands service.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "lib/procedure/entity.h"
#include "lib/rpc/client.h"
#include "services/demands/api.h"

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

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::demands
