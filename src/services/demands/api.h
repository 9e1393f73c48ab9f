// The methods of the demands service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/demands/request.h"

namespace services::demands::api {

struct FSM : lib::rpc::Method<"FSM", request::ItemFSMRequest, request::FSMResponse> {};
struct SaveItem : lib::rpc::Method<"SaveItem", request::SaveItemRequest, lib::rpc::NoResult> {};
struct AddItem : lib::rpc::Method<"AddItem", request::AddItemRequestParams, std::uint64_t> {};
struct GetItem : lib::rpc::Method<"GetItem", request::GetItem, lib::demands::DemandItem> {};
struct DeleteItem : lib::rpc::Method<"DeleteItem", request::GetItem, lib::rpc::NoResult> {};
struct Unblock : lib::rpc::Method<"Unblock", request::GetItem, lib::rpc::NoResult> {};
struct UpdateForms : lib::rpc::Method<"UpdateForms", request::UpdateForms, std::vector<lib::demands::DemandItem>> {};
struct AvailableGroups
    : lib::rpc::Method<"AvailableGroups", request::AvailableGroupsRequest, std::vector<lib::demands::DemandGroup>> {};

using Api =
    lib::rpc::Service<"demands", FSM, SaveItem, AddItem, GetItem, DeleteItem, Unblock, UpdateForms, AvailableGroups>;

}  // namespace services::demands::api
