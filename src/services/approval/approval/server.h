// The service "approval": the route designer's calls over the route store. Reads answer their
// failures under "error"; writes fail with the error's text.
#pragma once

#include <cstdint>

#include "lib/rpc/server.h"
#include "services/approval/approval/api.h"
#include "services/approval/approval/lib/store.h"
#include "services/approval/approval/request.h"
#include "services/approval/approval/response.h"

namespace services::approval::approval {

// The text a request without a numeric route "id" fails with.
inline constexpr std::string_view kInvalidRouteId = "Invalid route id";

class Server {
 public:
  explicit Server(lib::Approval store) : store_(std::move(store)) {}

  base::Result<response::RouteList> GetRouteList(const request::ApprovalParams& p) const;
  base::Result<response::Route> GetRoute(const request::ApprovalParams& p) const;
  base::Result<response::SavedRoute> SaveRoute(const request::ApprovalParams& p) const;
  base::Result<response::RouteSteps> GetRouteSteps(const request::ApprovalParams& p) const;
  base::Result<response::RouteStep> GetRouteStep(const request::ApprovalParams& p) const;
  base::Result<bool> SaveRouteStep(const request::ApprovalRouteStepParams& p) const;
  base::Result<std::int64_t> SaveStepFormSettings(const request::StepFormSettings& p) const;
  base::Result<std::int64_t> SaveStepCondSettings(const request::StepCondSettings& p) const;
  base::Result<bool> SaveConnections(const request::ApprovalParams& p) const;
  base::Result<bool> DeleteRouteStep(const request::ApprovalParams& p) const;

  ::lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  lib::Approval store_;
};

}  // namespace services::approval::approval
