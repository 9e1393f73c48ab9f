#include "services/specification/client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/rpc/method.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"

namespace services::specification {

namespace {

request::ListRequest Owner(const lib::auth::User& user, std::string_view entity, std::uint64_t owner_id) {
  return request::ListRequest{.User = user, .Entity = std::string(entity), .EntityID = owner_id};
}

// Reads a reply {"r": value}, with "e" absent or null, straight from its text into out. False
// sends the reply the usual way, through its tree, which gives the same outcome and names any
// fault: another member, an escaped or repeated key, a value the tape decoder does not take.
template <class T>
bool ReadResult(std::string_view reply, T& out) {
  record::TapeLease tape;
  if (!tape->Scan(reply)) return false;
  const record::TapeView root(*tape, 0);
  if (root.Kind() != record::TapeKind::kObject) return false;
  std::optional<record::TapeView> result;
  record::TapeView key = root.First();
  for (std::uint32_t e = 0; e < root.Size(); ++e) {
    const record::TapeView value = key.After();
    if (key.Node().escaped) return false;
    if (key.Raw() == "r" && !result)
      result = value;
    else if (key.Raw() != "e" || !value.IsNull())
      return false;
    key = value.After();
  }
  if (!result) return false;
  T read{};
  if (!record::DecodeTape(*result, read)) return false;
  out = std::move(read);
  return true;
}

// A listing call: thousands of lines, read without building the reply's tree when it is plain.
template <class M>
base::Result<lib::rpc::Answer<M>> CallListing(const lib::rpc::client::Client& transport,
                                              const request::ListRequest& params) {
  using Answer = lib::rpc::Answer<M>;
  auto text = record::Marshal(params);
  if (!text) return base::Fail(base::Code::kInternal, text.error().Text());
  Answer out{};
  const lib::rpc::client::ResultSink sink{
      .target = &out,
      .decode = [](void* t, const nlohmann::json& r) { return record::Decode(r, *static_cast<Answer*>(t), "r"); },
      .read_plain = [](void* t, std::string_view reply) { return ReadResult(reply, *static_cast<Answer*>(t)); },
  };
  if (auto sent = transport.Call(lib::rpc::kFullName<api::Api, M>, *text, &sink); !sent)
    return std::unexpected(sent.error());
  return out;
}

}  // namespace

base::Result<lib::specification::List> Client::SpecList(const lib::auth::User& user, std::string_view entity,
                                                        std::uint64_t owner_id) const {
  return CallListing<api::SpecList>(*transport_, Owner(user, entity, owner_id));
}

base::Result<lib::specification::ListConsolidated> Client::SpecListConsolidated(const lib::auth::User& user,
                                                                                std::string_view entity,
                                                                                std::uint64_t owner_id) const {
  return CallListing<api::SpecListConsolidated>(*transport_, Owner(user, entity, owner_id));
}

base::Result<lib::specification::ListProposal> Client::SpecListProposal(const lib::auth::User& user,
                                                                        std::string_view entity,
                                                                        std::uint64_t owner_id) const {
  return CallListing<api::SpecListProposal>(*transport_, Owner(user, entity, owner_id));
}

base::Result<lib::specification::ListContract> Client::SpecListContract(const lib::auth::User& user,
                                                                        std::string_view entity,
                                                                        std::uint64_t owner_id) const {
  return CallListing<api::SpecListContract>(*transport_, Owner(user, entity, owner_id));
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
