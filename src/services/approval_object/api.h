// The methods of the approval runtime, shared by its server and its client.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/rpc/method.h"
#include "services/approval/approval/lib/readers.h"
#include "services/approval_object/types.h"

namespace services::approval_object::api {

// The struct ties the wire name to its parameter and result types, so naming it in a call fixes
// both. One Client::Approve overload drops this answer, the other returns it.
struct Approve : lib::rpc::Method<"Approve", ApprovalObjectParams, ApprovalResponse> {};
struct GetCurrentState : lib::rpc::Method<"GetCurrentState", ApprovalObjectParams, ApprovalResult> {};
struct GetApprovalHistory
    : lib::rpc::Method<"GetApprovalHistory", ApprovalObjectParams, std::vector<ApprovalsArchive>> {};
struct CurrentApprovalWorkflow : lib::rpc::Method<"CurrentApprovalWorkflow", ApprovalObjectParams, ApprovalsArchive> {};
// The answer is a single Event record, which Client::ListEvents wraps in an EventResponse.
struct ListEvents : lib::rpc::Method<"ListEvents", ApprovalObjectParams, Event> {};
// The ID sent here is an approval's id, although the parameter type is named for routes.
struct GetApprovalByID : lib::rpc::Method<"GetApprovalByID", GetRouteParams, Approvals> {};
// There is no answer to read: the caller learns only success or the error.
struct EditApprovalStep : lib::rpc::Method<"EditApprovalStep", SetStepParams, lib::rpc::NoResult> {};

// The route readers of the document pages.
namespace rl = services::approval::approval::lib;
// The map is keyed by label, so a label occurs once in an answer.
struct ListRoutes : lib::rpc::Method<"ListRoutes", ApprovalObjectParams, std::map<std::string, std::uint64_t>> {};
struct GetRouteByID : lib::rpc::Method<"GetRouteByID", rl::GetRouteParams, rl::Route> {};
struct GetRouteStepSettings
    : lib::rpc::Method<"GetRouteStepSettings", rl::GetRouteParams, std::vector<rl::RouteStepSetting>> {};

using Api =
    lib::rpc::Service<"approval-object", Approve, GetCurrentState, GetApprovalHistory, CurrentApprovalWorkflow,
                      ListEvents, GetApprovalByID, EditApprovalStep, ListRoutes, GetRouteByID, GetRouteStepSettings>;

}  // namespace services::approval_object::api
