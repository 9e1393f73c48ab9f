/*
 * Runs the mass action a page script names and gives mass actions their approval routes. Request
 * picks the method by name; RunMassAction decodes the parameters and hands action and ids to
 * HandleMassAction. A failure in either step becomes text in the answer.
 */
#include "services/front_registry/browser.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/approval_object/client.h"

namespace services::front_registry {

base::Result<std::map<std::string, std::uint64_t>> ApprovalRoutes::ListRoutes(const lib::auth::User& user,
                                                                              std::string_view kind) const {
  return client_->ListRoutes(user, kind, std::nullopt);
}

base::Result<std::vector<std::string>> ApprovalRoutes::StageKinds(std::uint64_t route_id,
                                                                  std::uint64_t organization_id) const {
  auto steps = client_->GetRouteStepSettings(route_id, organization_id);
  if (!steps) return std::unexpected(steps.error());
  // One kind per step, in the order the client returns them; repeated kinds stay, and a route
  // without steps gives an empty list.
  std::vector<std::string> kinds;
  kinds.reserve(steps->size());
  for (const auto& step : *steps) kinds.push_back(step.Type);
  return kinds;
}

nlohmann::json Request(const lib::registry::massactions::Env& env, std::string_view method,
                       std::string_view raw_params) {
  // The record encoder produces text, so the answer is parsed again to become the JSON value this
  // function returns.
  if (method == "RunMassAction") return nlohmann::json::parse(record::MarshalString(RunMassAction(env, raw_params)));
  logger::Print("Method not found " + logger::Field(method));
  return nlohmann::json::object();
}

MassActionAnswer RunMassAction(const lib::registry::massactions::Env& env, std::string_view raw_params) {
  MassActionAnswer answer;
  MassActionRequest request;
  if (auto decoded = record::Unmarshal(raw_params, request); !decoded) {
    // Result keeps its defaults on failure, so a caller has to look at Error first.
    answer.Error = decoded.error().Text();
    return answer;
  }
  auto result = lib::registry::massactions::HandleMassAction(env, request.Action, request.Ids);
  if (!result) {
    answer.Error = result.error().Text();
    return answer;
  }
  answer.Result = std::move(*result);
  return answer;
}

}  // namespace services::front_registry
