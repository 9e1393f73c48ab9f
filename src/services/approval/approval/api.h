// The methods of the route designer's service "approval". Nothing in the process calls it:
// the designer page reaches it through the administrators' relay.
#pragma once

#include <cstdint>

#include "lib/rpc/method.h"
#include "services/approval/approval/request.h"
#include "services/approval/approval/response.h"

namespace services::approval::approval::api {

using ::lib::rpc::Method;

// A method struct belongs to the service only once Api below lists it as well. The reading
// methods, SaveRoute, SaveConnections and DeleteRouteStep share ApprovalParams, so a change to
// that record touches all of them.
struct GetRouteList : Method<"GetRouteList", request::ApprovalParams, response::RouteList> {};
struct GetRoute : Method<"GetRoute", request::ApprovalParams, response::Route> {};
struct SaveRoute : Method<"SaveRoute", request::ApprovalParams, response::SavedRoute> {};
struct GetRouteSteps : Method<"GetRouteSteps", request::ApprovalParams, response::RouteSteps> {};
struct GetRouteStep : Method<"GetRouteStep", request::ApprovalParams, response::RouteStep> {};
// A stage is saved with its own parameter record, and the answer is a plain bool instead of the
// stored stage.
struct SaveRouteStep : Method<"SaveRouteStep", request::ApprovalRouteStepParams, bool> {};
// The answer has the type of the updated-row count that lib::Approval::SaveStepFormSettings
// returns; SaveStepCondSettings follows the same pattern.
struct SaveStepFormSettings : Method<"SaveStepFormSettings", request::StepFormSettings, std::int64_t> {};
struct SaveStepCondSettings : Method<"SaveStepCondSettings", request::StepCondSettings, std::int64_t> {};
struct SaveConnections : Method<"SaveConnections", request::ApprovalParams, bool> {};
struct DeleteRouteStep : Method<"DeleteRouteStep", request::ApprovalParams, bool> {};

using Api =
    ::lib::rpc::Service<"approval", GetRouteList, GetRoute, SaveRoute, GetRouteSteps, GetRouteStep, SaveRouteStep,
                        SaveStepFormSettings, SaveStepCondSettings, SaveConnections, DeleteRouteStep>;

}  // namespace services::approval::approval::api
