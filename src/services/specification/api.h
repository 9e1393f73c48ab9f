// The methods of the specification service, shared by its server and its client.
#pragma once

#include <cstdint>

#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "lib/specification/list.h"
#include "lib/specification/specification.h"
#include "services/specification/request.h"

namespace services::specification::api {

namespace sp = lib::specification;

// Each of these structs ties a method name to its params and result types, which server and client
// share. A new method also has to be listed in Api below.
struct SpecList : lib::rpc::Method<"SpecList", request::ListRequest, sp::List> {};
// One flat list for all the owners asked. The client splits it by each line's OwnerID, so an owner
// without lines shows up only by its absence.
struct SpecLists : lib::rpc::Method<"SpecLists", request::ListsRequest, sp::OwnedList> {};
struct SpecListConsolidated : lib::rpc::Method<"SpecListConsolidated", request::ListRequest, sp::ListConsolidated> {};
struct SpecListProposal : lib::rpc::Method<"SpecListProposal", request::ListRequest, sp::ListProposal> {};
struct SpecListContract : lib::rpc::Method<"SpecListContract", request::ListRequest, sp::ListContract> {};
struct SpecItem : lib::rpc::Method<"SpecItem", request::ItemRequest, sp::Specification> {};
struct SpecItemGpz : lib::rpc::Method<"SpecItemGpz", request::ItemRequest, sp::SpecificationWithConsolidation> {};
// Also serves contract lines: the client's ItemContract makes this call.
struct SpecItemProposal
    : lib::rpc::Method<"SpecItemProposal", request::ItemRequest, sp::SpecificationWithDistribution> {};
// The number answered is the saved line's id, which is how a caller that sent SpecID 0 learns the
// new one.
struct EditSpecItem : lib::rpc::Method<"EditSpecItem", request::EditRequest, std::uint64_t> {};
struct EditSpecItemProposal : lib::rpc::Method<"EditSpecItemProposal", request::EditProposalRequest, std::uint64_t> {};
// Params and result match EditSpecItemProposal, so the two calls differ in type only by their
// method name.
struct EditSpecItemContract : lib::rpc::Method<"EditSpecItemContract", request::EditProposalRequest, std::uint64_t> {};
// Carries no entity or owner: the line is named by its id and the user's organisation.
struct DeleteSpecItem : lib::rpc::Method<"DeleteSpecItem", request::ItemRequest, lib::rpc::NoResult> {};
struct UpdateLotByGPZ : lib::rpc::Method<"UpdateLotByGPZ", request::UpdateLotByGPZRequest, lib::rpc::NoResult> {};

using Api = lib::rpc::Service<"specification", SpecList, SpecLists, SpecListConsolidated, SpecListProposal,
                              SpecListContract, SpecItem, SpecItemGpz, SpecItemProposal, EditSpecItem,
                              EditSpecItemProposal, EditSpecItemContract, DeleteSpecItem, UpdateLotByGPZ>;

}  // namespace services::specification::api
