// The methods of the demands service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <vector>

#include "helper/decimal.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "lib/specification/list.h"
#include "services/demands/consolidation.h"
#include "services/demands/request.h"

namespace services::demands::api {

// These structs carry no data. Each ties a method name to its parameter and result types, and the
// client picks a call by naming the struct, as in Call<api::FSM>.
struct FSM : lib::rpc::Method<"FSM", request::ItemFSMRequest, request::FSMResponse> {};
struct SaveItem : lib::rpc::Method<"SaveItem", request::SaveItemRequest, lib::rpc::NoResult> {};
struct AddItem : lib::rpc::Method<"AddItem", request::AddItemRequestParams, std::uint64_t> {};
struct GetItem : lib::rpc::Method<"GetItem", request::GetItem, lib::demands::DemandItem> {};
// Shares its request with GetItem and Unblock, so a field added there for reading travels with
// deletions and unblocking too.
struct DeleteItem : lib::rpc::Method<"DeleteItem", request::GetItem, lib::rpc::NoResult> {};
struct Unblock : lib::rpc::Method<"Unblock", request::GetItem, lib::rpc::NoResult> {};
// Returns a list of demands, though Client::UpdateForms passes on success or failure alone.
struct UpdateForms : lib::rpc::Method<"UpdateForms", request::UpdateForms, std::vector<lib::demands::DemandItem>> {};
struct AvailableGroups
    : lib::rpc::Method<"AvailableGroups", request::AvailableGroupsRequest, std::vector<lib::demands::DemandGroup>> {};

// The request, a user and a plan position, also serves ConsolidationStop,
// ConsolidationSessionByGpzId and ListItemsSelected; a change to it reaches four methods.
struct ConsolidationStart
    : lib::rpc::Method<"ConsolidationStart", request::ConsolidationStartRequest, request::ConsolidationStartResponse> {
};
struct ConsolidationStop
    : lib::rpc::Method<"ConsolidationStop", request::ConsolidationStartRequest, lib::rpc::NoResult> {};
struct ConsolidationSessionByGpzId
    : lib::rpc::Method<"ConsolidationSessionByGpzId", request::ConsolidationStartRequest, ConsolidationSession> {};
// Answers with the demand as it reads after joining, so the caller needs no second call.
struct AppendItemToConsolidationSession
    : lib::rpc::Method<"AppendItemToConsolidationSession", request::ConsolidationItemRequest,
                       lib::demands::DemandItem> {};
struct ListItemsSelection
    : lib::rpc::Method<"ListItemsSelection", request::ListItemsRequest, std::vector<lib::demands::DemandItem>> {};
struct ListItemsSelected : lib::rpc::Method<"ListItemsSelected", request::ConsolidationStartRequest,
                                            std::vector<DemandItemWithConsolidation>> {};
struct GetUndistributedAmount
    : lib::rpc::Method<"GetUndistributedAmount", request::ConsolidationAmountRequest, helper::Decimal> {};
// A read: the server returns the position's lines that pair one to one with the given demand
// lines.
struct CheckCombinations
    : lib::rpc::Method<"CheckCombinations", request::ConsolidationCombinationsRequest, lib::specification::List> {};
struct Consolidate : lib::rpc::Method<"Consolidate", request::ConsolidationSingleRequest, lib::rpc::NoResult> {};
// Takes the same request as CheckCombinations, but here the line ids name what is to be taken out
// of the position, so the two must not be mixed up.
struct ExterminateItems
    : lib::rpc::Method<"ExterminateItems", request::ConsolidationCombinationsRequest, lib::rpc::NoResult> {};

using Api = lib::rpc::Service<"demands", FSM, SaveItem, AddItem, GetItem, DeleteItem, Unblock, UpdateForms,
                              AvailableGroups, ConsolidationStart, ConsolidationStop, ConsolidationSessionByGpzId,
                              AppendItemToConsolidationSession, ListItemsSelection, ListItemsSelected,
                              GetUndistributedAmount, CheckCombinations, Consolidate, ExterminateItems>;

}  // namespace services::demands::api
