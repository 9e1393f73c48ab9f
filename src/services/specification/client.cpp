/*
 * Turns plain arguments into the service's request records and sends them over one shared
 * transport. Most methods are a single typed call through the stub. Two do more: SpecLists batches
 * many owners into few calls and falls back to single ones, and SpecListJson goes through CallText
 * to hand on the reply's JSON without building the records when it can. Failures come back as
 * results, in SpecLists one for each owner.
 */
#include "services/specification/client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"

namespace services::specification {

namespace {

// Builds the request shared by the four single-owner list calls and SpecListJson. It checks
// nothing: a zero owner id or an empty entity still yields a request, one that its IsValid
// rejects.
request::ListRequest Owner(const lib::auth::User& user, std::string_view entity, std::uint64_t owner_id) {
  return request::ListRequest{.User = user, .Entity = std::string(entity), .EntityID = owner_id};
}

// Where a reply's result goes when its text is wanted: the text of a reply written as the
// service writes one ({"r":value}), or else the result read from the reply's tree.
template <class R>
struct TextTarget {
  std::string text;
  // Tells which member holds the answer: text when true, read when false. Without the flag
  // CallText could not tell an unfilled text from a received one.
  bool plain = false;
  R read{};
};

// Calls M and answers its result as JSON text. The sink offers two ways to take the reply:
// read_plain copies the text out of it, and decode builds an R that is marshalled again below.
template <class M>
base::Result<std::string> CallText(const lib::rpc::client::Client& transport, const typename M::ParamsType& params) {
  using R = typename M::ResultType;
  auto asked = record::Marshal(params);
  if (!asked) return base::Fail(base::Code::kInternal, asked.error().Text());
  TextTarget<R> target;
  // The callbacks capture nothing and reach the target through the void pointer, so both must cast
  // it back to exactly TextTarget<R>. The target lives on this stack frame.
  lib::rpc::client::ResultSink sink{
      .target = &target,
      .decode = [](void* t, const nlohmann::json& r) -> base::Result<> {
        return record::Decode(r, static_cast<TextTarget<R>*>(t)->read, "r");
      },
      .read_plain =
          [](void* t, std::string_view reply) {
            constexpr std::string_view kHead = R"({"r":)";
            // The head ends in a colon and the reply in a brace, so a reply that passes has at
            // least six characters and the length below cannot wrap.
            if (!reply.starts_with(kHead) || !reply.ends_with('}')) return false;
            // Cuts off the head and the closing brace. For {"r":[1,2]}, 11 characters long, it
            // takes 11 - 5 - 1 = 5 characters from position 5: [1,2].
            const std::string_view value = reply.substr(kHead.size(), reply.size() - kHead.size() - 1);
            record::TapeLease tape;
            // The cut is only by prefix and suffix, so the scan has to confirm that what lies
            // between is JSON. Requiring an array also keeps a null or an object from being passed
            // on as a list.
            if (!tape->Scan(value) || record::TapeView(*tape, 0).Kind() != record::TapeKind::kArray) return false;
            auto& target = *static_cast<TextTarget<R>*>(t);
            // Copies the text, since value is only a view into the reply.
            target.text.assign(value);
            target.plain = true;
            return true;
          },
  };
  // This path bypasses the stub, so the method's full name is built here from the Api and M.
  if (auto sent = transport.Call(lib::rpc::kFullName<api::Api, M>, *asked, &sink); !sent)
    return std::unexpected(sent.error());
  if (target.plain) return std::move(target.text);
  auto written = record::Marshal(target.read);
  if (!written) return base::Fail(base::Code::kInternal, written.error().Text());
  return std::move(*written);
}

}  // namespace

base::Result<lib::specification::List> Client::SpecList(const lib::auth::User& user, std::string_view entity,
                                                        std::uint64_t owner_id) const {
  return rpc_.Call<api::SpecList>(Owner(user, entity, owner_id));
}

// Answers exactly one result per id, at the same index, whichever way it was obtained; callers can
// pair the two vectors by position. No ids means no calls and an empty vector.
std::vector<base::Result<lib::specification::List>> Client::SpecLists(
    const lib::auth::User& user, std::string_view entity, const std::vector<std::uint64_t>& owner_ids) const {
  std::vector<base::Result<lib::specification::List>> out;
  out.reserve(owner_ids.size());
  // The request's own limit on owners. With 500, a list of 1200 ids goes out as chunks of 500, 500
  // and 200.
  constexpr std::size_t kChunk = request::ListsRequest::kMaxOwners;
  for (std::size_t from = 0; from < owner_ids.size(); from += kChunk) {
    const auto first = owner_ids.begin() + static_cast<std::ptrdiff_t>(from);
    const std::vector<std::uint64_t> chunk(
        first, first + static_cast<std::ptrdiff_t>(std::min(kChunk, owner_ids.size() - from)));
    auto lines = rpc_.Call<api::SpecLists>(
        request::ListsRequest{.User = user, .Entity = std::string(entity), .EntityIDs = chunk});
    // Unreachable: so is every owner. Refused (past the lines limit, say): each owner alone.
    if (!lines && lines.error().code() == base::Code::kUnavailable) {
      // Every owner of the chunk gets the same error, which spares a call for each to a service
      // that cannot be reached. Later chunks are still tried.
      for (std::size_t i = 0; i < chunk.size(); ++i) out.push_back(std::unexpected(lines.error()));
      continue;
    }
    // The answer keeps the order asked, owner by owner.
    std::vector<lib::specification::List> owned(chunk.size());
    // True only if the batch succeeded and, after the split below, each of its lines found its
    // owner.
    bool whole = lines.has_value();
    if (whole) {
      // A single pass over both sequences. For owners 7, 9, 8 and lines owned by 7, 7, 8, owner 7
      // takes two, 9 none and 8 one. Owner 9 then keeps an empty list, which is a success and not
      // an error. The cast moves just the ListItem part of a line, leaving OwnerID behind.
      auto line = lines->begin();
      for (std::size_t i = 0; i < chunk.size(); ++i)
        for (; line != lines->end() && line->OwnerID == chunk[i]; ++line)
          owned[i].push_back(static_cast<lib::specification::ListItem&&>(std::move(*line)));
      // Lines left over mean the answer was out of order or held an owner not asked for. The split
      // cannot be relied on then, so the whole chunk is asked again.
      whole = line == lines->end();
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      // All or nothing for the chunk: either every list comes from the batch or each owner costs a
      // call of its own, up to 500 in a row.
      if (whole)
        out.push_back(std::move(owned[i]));
      else
        out.push_back(SpecList(user, entity, chunk[i]));
    }
  }
  return out;
}

// Uses the raw transport, because CallText needs its own sink to get at the reply's text.
base::Result<std::string> Client::SpecListJson(const lib::auth::User& user, std::string_view entity,
                                               std::uint64_t owner_id) const {
  return CallText<api::SpecList>(*transport_, Owner(user, entity, owner_id));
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

// The line is found by its id alone; no entity or owner is needed, unlike in the list calls.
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

// The owner travels beside the line, not in it, and a zero owner_id makes the request invalid even
// when an existing line is saved.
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

// An empty gpz_item_ids makes the request invalid, so this call is no way to clear a lot. The user
// must also pass IsActing, where the other requests ask just for an organisation.
base::Result<> Client::UpdateLotByGPZ(const lib::auth::User& user, std::uint64_t lot_id,
                                      const std::vector<std::uint64_t>& gpz_item_ids) const {
  return rpc_.Call<api::UpdateLotByGPZ>(
      request::UpdateLotByGPZRequest{.User = user, .LotID = lot_id, .GpzItemID = gpz_item_ids});
}

}  // namespace services::specification
