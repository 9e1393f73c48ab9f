/*
 * Turns method calls into typed requests to the demands service and hands back its answers as
 * results. Each call packs its arguments into a request struct, sends it through the shared stub
 * and returns a transport or service error unchanged. Answers that contain demands are decoded
 * here before they reach the caller, because their meta data arrives in encoded form. GetObject
 * builds on GetItem, and the consolidation calls are meant to run between ConsolidationStart and
 * ConsolidationStop on the same position.
 */
#include "services/demands/client.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::demands {

namespace {

// Reads the list as an optional argument: {} and {false} give false, {true} gives true, and {true,
// true} gives false because the length must be exactly one.
bool OneTrueFlag(std::initializer_list<bool> flags) { return flags.size() == 1 && *flags.begin(); }

}  // namespace

base::Result<lib::demands::DemandItem> Client::GetItem(std::uint64_t id, const lib::auth::User& user,
                                                       std::initializer_list<bool> flags) const {
  // The user is reduced to its two ids here; the service receives neither the rest of the user
  // record nor the raw flags.
  auto item = rpc_.Call<api::GetItem>(request::GetItem{
      .ID = id, .UserID = user.UserID, .OrganizationID = user.OrganizationID, .NoRightsCheck = OneTrueFlag(flags)});
  if (!item) return std::unexpected(item.error());
  (void)item->Unmarshal();  // a broken meta still shows what it holds
  return item;
}

base::Result<lib::procedure::ApprovalEntity> Client::GetObject(std::uint64_t id, std::uint64_t user_id,
                                                               std::initializer_list<bool> flags) const {
  // The user built here has just an id, so the organisation id goes out at its default value.
  // GetItem has already decoded the demand, which the meta fields copied below depend on.
  auto item = GetItem(id, lib::auth::User{.UserID = user_id}, flags);
  if (!item) return std::unexpected(item.error());
  lib::procedure::ApprovalEntity e;
  e.Rights = item->MetaInfo.Rights;
  e.TemplateId = item->TemplateId;
  // The same number fills Entity_number here and ProcNumber below, so readers of either field see
  // one value.
  e.Entity_number = item->MetaInfo.Number;
  e.ProcId = item->Id;
  e.ProcNumber = item->MetaInfo.Number;
  e.ApprovalState = item->ApprovalState;
  e.Meta_info = item->MetaInfo.FormValues;
  e.StateAlias = item->StateAlias();
  return e;
}

// Sends the entire demand as the caller holds it, not a set of changes, so the item should come
// from a recent read.
base::Result<> Client::SaveDemand(const lib::auth::User& user, const lib::demands::DemandItem& item) const {
  auto saved = rpc_.Call<api::SaveItem>(request::SaveItemRequest{.User = user, .Item = item});
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// The subject is copied into the request as its TenderObject, so the view need not outlive the
// call. On success the result is the number the service answers with.
base::Result<std::uint64_t> Client::AddDemand(const lib::auth::User& user, std::string_view subject,
                                              std::uint64_t group_id, const lib::demands::Template& type) const {
  return rpc_.Call<api::AddItem>(request::AddItemRequestParams{
      .User = user, .TenderObject = std::string(subject), .Number = "", .GroupID = group_id, .Template = type});
}

base::Result<> Client::DeleteItem(std::uint64_t id, const lib::auth::User& user) const {
  auto done = rpc_.Call<api::DeleteItem>(
      request::GetItem{.ID = id, .UserID = user.UserID, .OrganizationID = user.OrganizationID});
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<> Client::UnblockObject(std::uint64_t id, const lib::auth::User& user) const {
  auto done =
      rpc_.Call<api::Unblock>(request::GetItem{.ID = id, .UserID = user.UserID, .OrganizationID = user.OrganizationID});
  if (!done) return std::unexpected(done.error());
  return {};
}

// The service replies with a list of demands, which is dropped here; callers that need them have
// to read them separately.
base::Result<> Client::UpdateForms(std::uint64_t template_id, const lib::auth::User& user) const {
  auto done = rpc_.Call<api::UpdateForms>(request::UpdateForms{.TemplateID = template_id, .User = user});
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<std::vector<lib::demands::DemandGroup>> Client::AvailableGroups(const lib::auth::User& user,
                                                                             bool only_active) const {
  return rpc_.Call<api::AvailableGroups>(request::AvailableGroupsRequest{.User = user, .IsActiveFltr = only_active});
}

// The event is used twice: its business event becomes the action, and the whole event travels
// along as E.
base::Result<> Client::MoveState(const lib::business_events::Event& e, std::uint64_t id) const {
  lib::auth::User actor;
  // An event without a user, written as an empty text or as JSON null, leaves the actor at its
  // defaults and the move is still sent. A user text that fails to parse stops the call before
  // anything reaches the service.
  if (!e.User.text.empty() && e.User.text != "null") {
    if (auto read = record::Unmarshal(e.User.text, actor); !read) return read;
  }
  auto moved = rpc_.Call<api::FSM>(request::ItemFSMRequest{.User = actor, .Id = id, .Action = e.BusinessEvent, .E = e});
  if (!moved) return std::unexpected(moved.error());
  return {};
}

base::Result<std::uint64_t> Client::ConsolidationStart(const lib::auth::User& user, std::uint64_t gpz_item_id) const {
  auto started =
      rpc_.Call<api::ConsolidationStart>(request::ConsolidationStartRequest{.User = user, .GpzItemId = gpz_item_id});
  if (!started) return std::unexpected(started.error());
  // The response struct is unwrapped to the bare session id.
  return started->ID;
}

base::Result<> Client::ConsolidationStop(const lib::auth::User& user, std::uint64_t gpz_item_id) const {
  auto stopped =
      rpc_.Call<api::ConsolidationStop>(request::ConsolidationStartRequest{.User = user, .GpzItemId = gpz_item_id});
  if (!stopped) return std::unexpected(stopped.error());
  return {};
}

// The session record holds no demand data, so nothing needs decoding and the answer is returned as
// it came.
base::Result<ConsolidationSession> Client::ConsolidationSessionByGpzId(const lib::auth::User& user,
                                                                       std::uint64_t gpz_item_id) const {
  return rpc_.Call<api::ConsolidationSessionByGpzId>(
      request::ConsolidationStartRequest{.User = user, .GpzItemId = gpz_item_id});
}

base::Result<lib::demands::DemandItem> Client::AppendItemToConsolidationSession(std::uint64_t demand_id,
                                                                                std::uint64_t gpz_item_id,
                                                                                const lib::auth::User& user) const {
  auto item = rpc_.Call<api::AppendItemToConsolidationSession>(
      request::ConsolidationItemRequest{.User = user, .GpzItemId = gpz_item_id, .DemandItemId = demand_id});
  if (!item) return std::unexpected(item.error());
  (void)item->Unmarshal();  // a broken meta still shows what it holds
  return item;
}

base::Result<std::vector<lib::demands::DemandItem>> Client::ListItemsSelection(const lib::auth::User& user,
                                                                               std::string_view search,
                                                                               bool complete) const {
  auto items = rpc_.Call<api::ListItemsSelection>(
      request::ListItemsRequest{.User = user, .Substr = std::string(search), .Complete = complete});
  if (!items) return std::unexpected(items.error());
  // Decoding works in place on the received list, and its failures are ignored one by one, so a
  // single damaged demand does not cost the caller the others.
  for (auto& item : *items) (void)item.Unmarshal();
  return items;
}

base::Result<std::vector<DemandItemWithConsolidation>> Client::ListItemsSelected(const lib::auth::User& user,
                                                                                 std::uint64_t gpz_item_id) const {
  auto items =
      rpc_.Call<api::ListItemsSelected>(request::ConsolidationStartRequest{.User = user, .GpzItemId = gpz_item_id});
  if (!items) return std::unexpected(items.error());
  // The items are demands with consolidation data added, and they need the same decoding as the
  // plain ones.
  for (auto& item : *items) (void)item.Unmarshal();
  return items;
}

// The amount is what was left at the moment of reading; another user may pass on part of the line
// before Consolidate is called, which is why the silent mode has the server work it out again.
base::Result<helper::Decimal> Client::GetUndistributedAmount(const lib::auth::User& user, std::uint64_t gpz_item_id,
                                                             std::uint64_t line_id) const {
  return rpc_.Call<api::GetUndistributedAmount>(
      request::ConsolidationAmountRequest{.User = user, .GpzItemId = gpz_item_id, .SpecItemId = line_id});
}

base::Result<lib::specification::List> Client::CheckCombinations(const lib::auth::User& user, std::uint64_t gpz_item_id,
                                                                 const std::vector<std::uint64_t>& line_ids) const {
  return rpc_.Call<api::CheckCombinations>(
      request::ConsolidationCombinationsRequest{.User = user, .GpzItemId = gpz_item_id, .SpecItemId = line_ids});
}

// One quantity applies to each of the lines. With silent set the server ignores it and passes on
// whatever is left of each line, so quantity matters just for the non-silent call.
base::Result<> Client::Consolidate(const lib::auth::User& user, std::uint64_t gpz_item_id,
                                   const std::vector<std::uint64_t>& line_ids, const helper::Decimal& quantity,
                                   bool combine, bool silent) const {
  auto done = rpc_.Call<api::Consolidate>(request::ConsolidationSingleRequest{.User = user,
                                                                              .GpzItemId = gpz_item_id,
                                                                              .SpecItemId = line_ids,
                                                                              .Quantity = quantity,
                                                                              .Combine = combine,
                                                                              .Silent = silent});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Takes no quantity: a line is named by its id and the amount is not the caller's to choose.
base::Result<> Client::ExterminateItems(const lib::auth::User& user, std::uint64_t gpz_item_id,
                                        const std::vector<std::uint64_t>& line_ids) const {
  auto done = rpc_.Call<api::ExterminateItems>(
      request::ConsolidationCombinationsRequest{.User = user, .GpzItemId = gpz_item_id, .SpecItemId = line_ids});
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace services::demands
