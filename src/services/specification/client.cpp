#include "services/specification/client.h"

#include <string>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::specification {

namespace {

request::ListRequest Owner(const lib::auth::User& user, std::string_view entity, std::uint64_t owner_id) {
  return request::ListRequest{.User = user, .Entity = std::string(entity), .EntityID = owner_id};
}

}  // namespace

base::Result<lib::specification::List> Client::SpecList(const lib::auth::User& user, std::string_view entity,
                                                        std::uint64_t owner_id) const {
  return rpc_.Call<api::SpecList>(Owner(user, entity, owner_id));
}

base::Result<lib::specification::ListConsolidated> Client::SpecListConsolidated(const lib::auth::User& user,
                                                                                std::string_view entity,
                                                                                std::uint64_t owner_id) const {
  return rpc_.Call<api::SpecListConsolidated>(Owner(user, entity, owner_id));
}

base::Result<lib::specification::ListProposal> Client::SpecListProposal(const lib::auth::User& user,
                                                                        std::string_view entity,
                                                                        std::uint64_t owner_id) const {
  return rpc_.Call<api::SpecListProposal>(Owner(user, entity, owner_id));
}

base::Result<lib::specification::ListContract> Client::SpecListContract(const lib::auth::User& user,
                                                                        std::string_view entity,
                                                                        std::uint64_t owner_id) const {
  return rpc_.Call<api::SpecListContract>(Owner(user, entity, owner_id));
}

base::Result<lib::specification::Specification> Client::Item(const lib::auth::User& user, std::uint64_t line_id) const {
  return rpc_.Call<api::SpecItem>(request::ItemRequest{.User = user, .ItemID = line_id});
}

base::Result<lib::specification::SpecificationWithConsolidation> Client::ItemGpz(const lib::auth::User& user,
                                                                                 std::uint64_t line_id) const {
  return rpc_.Call<api::SpecItemGpz>(request::ItemRequest{.User = user, .ItemID = line_id});
}

base::Result<lib::specification::SpecificationWithDistribution> Client::ItemProposal(const lib::auth::User& user,
                                                                                     std::uint64_t line_id) const {
  return rpc_.Call<api::SpecItemProposal>(request::ItemRequest{.User = user, .ItemID = line_id});
}

base::Result<lib::specification::SpecificationWithDistribution> Client::ItemContract(const lib::auth::User& user,
                                                                                     std::uint64_t line_id) const {
  return ItemProposal(user, line_id);
}

base::Result<std::uint64_t> Client::EditSpecItem(const lib::auth::User& user, std::string_view entity,
                                                 std::uint64_t owner_id,
                                                 const lib::specification::Specification& line) const {
  return rpc_.Call<api::EditSpecItem>(
      request::EditRequest{.User = user, .Entity = std::string(entity), .EntityID = owner_id, .Specification = line});
}

base::Result<std::uint64_t> Client::EditSpecItemProposal(
    const lib::auth::User& user, std::string_view entity, std::uint64_t owner_id,
    const lib::specification::SpecificationWithDistribution& line) const {
  return rpc_.Call<api::EditSpecItemProposal>(request::EditProposalRequest{
      .User = user, .Entity = std::string(entity), .EntityID = owner_id, .Specification = line});
}

base::Result<std::uint64_t> Client::EditSpecItemContract(
    const lib::auth::User& user, std::string_view entity, std::uint64_t owner_id,
    const lib::specification::SpecificationWithDistribution& line) const {
  return rpc_.Call<api::EditSpecItemContract>(request::EditProposalRequest{
      .User = user, .Entity = std::string(entity), .EntityID = owner_id, .Specification = line});
}

base::Result<> Client::DeleteItem(const lib::auth::User& user, std::uint64_t line_id) const {
  return rpc_.Call<api::DeleteSpecItem>(request::ItemRequest{.User = user, .ItemID = line_id});
}

base::Result<> Client::UpdateLotByGPZ(const lib::auth::User& user, std::uint64_t lot_id,
                                      const std::vector<std::uint64_t>& gpz_item_ids) const {
  return rpc_.Call<api::UpdateLotByGPZ>(
      request::UpdateLotByGPZRequest{.User = user, .LotID = lot_id, .GpzItemID = gpz_item_ids});
}

}  // namespace services::specification
