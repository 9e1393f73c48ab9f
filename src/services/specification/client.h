// The typed client of the specification service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/rpc/client.h"
#include "lib/specification/list.h"
#include "lib/specification/specification.h"
#include "services/specification/api.h"

namespace services::specification {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : transport_(rpc), rpc_(std::move(rpc)) {}

  // The owner's live lines for the user's organisation, in line order.
  base::Result<lib::specification::List> SpecList(const lib::auth::User& user, std::string_view entity,
                                                  std::uint64_t owner_id) const;
  // SpecList of each owner, in the order given: a few calls for many owners. An owner the
  // batched answer could not carry (past the lines limit) is asked alone, so each owner's
  // outcome is SpecList's.
  std::vector<base::Result<lib::specification::List>> SpecLists(const lib::auth::User& user, std::string_view entity,
                                                                const std::vector<std::uint64_t>& owner_ids) const;
  // A demand's lines with the plan-position lines their quantity went to.
  base::Result<lib::specification::ListConsolidated> SpecListConsolidated(const lib::auth::User& user,
                                                                          std::string_view entity,
                                                                          std::uint64_t owner_id) const;
  base::Result<lib::specification::ListProposal> SpecListProposal(const lib::auth::User& user, std::string_view entity,
                                                                  std::uint64_t owner_id) const;
  base::Result<lib::specification::ListContract> SpecListContract(const lib::auth::User& user, std::string_view entity,
                                                                  std::uint64_t owner_id) const;
  // SpecList's lines as their JSON text, for a page that passes them on unread: the text the
  // service wrote, checked to be one JSON value; a reply of another form is read as SpecList
  // reads it and written again.
  base::Result<std::string> SpecListJson(const lib::auth::User& user, std::string_view entity,
                                         std::uint64_t owner_id) const;

  // One line of the organisation, deleted or not.
  base::Result<lib::specification::Specification> Item(const lib::auth::User& user, std::uint64_t line_id) const;
  base::Result<lib::specification::SpecificationWithConsolidation> ItemGpz(const lib::auth::User& user,
                                                                           std::uint64_t line_id) const;
  base::Result<lib::specification::SpecificationWithDistribution> ItemProposal(const lib::auth::User& user,
                                                                               std::uint64_t line_id) const;
  // A contract line with the proposal line it came from (the same call as ItemProposal).
  base::Result<lib::specification::SpecificationWithDistribution> ItemContract(const lib::auth::User& user,
                                                                               std::uint64_t line_id) const;

  // Saves a line (SpecID 0: a new one) and answers its id.
  base::Result<std::uint64_t> EditSpecItem(const lib::auth::User& user, std::string_view entity, std::uint64_t owner_id,
                                           const lib::specification::Specification& line) const;
  base::Result<std::uint64_t> EditSpecItemProposal(const lib::auth::User& user, std::string_view entity,
                                                   std::uint64_t owner_id,
                                                   const lib::specification::SpecificationWithDistribution& line) const;
  base::Result<std::uint64_t> EditSpecItemContract(const lib::auth::User& user, std::string_view entity,
                                                   std::uint64_t owner_id,
                                                   const lib::specification::SpecificationWithDistribution& line) const;
  base::Result<> DeleteItem(const lib::auth::User& user, std::uint64_t line_id) const;
  // Replaces the lot's lines with copies of the plan positions' lines, in the order given.
  base::Result<> UpdateLotByGPZ(const lib::auth::User& user, std::uint64_t lot_id,
                                const std::vector<std::uint64_t>& gpz_item_ids) const;

 private:
  std::shared_ptr<const lib::rpc::client::Client> transport_;
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::specification
