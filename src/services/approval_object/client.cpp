/*
 * Packs plain arguments into the parameter records of the approval runtime and sends them as typed
 * remote calls, handing errors back as they came. ApprovalView joins two calls into one answer,
 * and RouteInitForm combines the route's stages with the client's own form sources. Request is the
 * entry by method name for raw JSON text and leads to RouteInitForm.
 */
#include "services/approval_object/client.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <utility>

#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::approval_object {

namespace {

// Sets only what the document calls share; the other fields keep their defaults, and Approve fills
// in its own on top.
ApprovalObjectParams About(const lib::auth::User& user, std::string_view object, std::uint64_t id) {
  ApprovalObjectParams p;
  p.Object = std::string(object);
  p.Id = id;
  p.User = user;
  return p;
}

}  // namespace

ViewAnswer Client::ApprovalView(const lib::auth::User& user, std::string_view object, std::uint64_t id) const {
  const ApprovalObjectParams p = About(user, object, id);
  ViewResponse view;
  auto history = rpc_.Call<api::GetApprovalHistory>(p);
  if (!history) return {std::move(view), std::unexpected(history.error())};
  view.History = std::move(*history);
  auto current = rpc_.Call<api::CurrentApprovalWorkflow>(p);
  // The history already fetched goes back along with the error, so the result must be checked
  // before Current is used.
  if (!current) return {std::move(view), std::unexpected(current.error())};
  view.Current = std::move(*current);
  return {std::move(view), {}};
}

base::Result<ApprovalsArchive> Client::CurrentApproval(std::string_view object, std::uint64_t id,
                                                       const lib::auth::User& user) const {
  return rpc_.Call<api::CurrentApprovalWorkflow>(About(user, object, id));
}

base::Result<EventResponse> Client::ListEvents(const lib::auth::User& user, std::string_view object,
                                               std::uint64_t id) const {
  auto events = rpc_.Call<api::ListEvents>(About(user, object, id));
  if (!events) return std::unexpected(events.error());
  return EventResponse{.Event = std::move(*events)};
}

base::Result<std::map<std::string, std::uint64_t>> Client::ListRoutes(
    const lib::auth::User& user, std::string_view object,
    const std::optional<lib::procedure::ApprovalEntity>& document) const {
  // About is not used because there is no document id to send: Id keeps its default, and the
  // document, if any, travels whole as ObjectData.
  ApprovalObjectParams p;
  p.Object = std::string(object);
  p.User = user;
  p.ObjectData = document;
  return rpc_.Call<api::ListRoutes>(p);
}

base::Result<api::rl::Route> Client::GetRouteByID(const lib::auth::User& user, std::uint64_t route_id) const {
  // The organisation is taken from the user, so a caller cannot ask on behalf of another one
  // through this method.
  return rpc_.Call<api::GetRouteByID>({.ID = route_id, .OrganizationID = user.OrganizationID});
}

base::Result<std::vector<RouteStep>> Client::GetRouteStepSettings(std::uint64_t route_id,
                                                                  std::uint64_t organization_id) const {
  return rpc_.Call<api::GetRouteStepSettings>({.ID = route_id, .OrganizationID = organization_id});
}

base::Result<> Client::Approve(const lib::auth::User& user, std::string_view object, std::uint64_t id,
                               std::string_view route_id, std::string_view action, std::string_view comment,
                               std::string_view guid, const std::vector<ApprovalFormValues>& form_values,
                               const std::vector<std::string>& stage_settings) const {
  // The text views are copied into the record, which owns its strings. The route id travels as
  // text here, while GetRouteByID takes a number.
  ApprovalObjectParams p = About(user, object, id);
  p.Route_id = std::string(route_id);
  p.Action = std::string(action);
  p.Comment = std::string(comment);
  p.Guid = std::string(guid);
  p.FormValues = form_values;
  p.StageSettings = stage_settings;
  auto answer = rpc_.Call<api::Approve>(p);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

base::Result<Approvals> Client::GetApprovalByID(std::uint64_t approval_id, const lib::auth::User& user) const {
  return rpc_.Call<api::GetApprovalByID>(GetRouteParams{.ID = approval_id, .OrganizationID = user.OrganizationID});
}

base::Result<> Client::EditApprovalStep(std::uint64_t approval_id, std::string_view guid,
                                        const std::vector<std::uint64_t>& user_ids, const lib::auth::User& user) const {
  // The approval id and the stage's guid together name what is edited; the acting user is sent
  // whole, not just the organisation.
  SetStepParams p{.ID = approval_id, .GUID = std::string(guid), .UserIDs = user_ids, .User = user};
  return rpc_.Call<api::EditApprovalStep>(p);
}

nlohmann::json Client::Request(const lib::auth::User& user, std::string_view method,
                               std::string_view raw_params) const {
  // The name must match exactly, including case. The answer is written through its record
  // description and parsed again, because this method returns plain JSON.
  if (method == "RouteInitForm") return nlohmann::json::parse(record::MarshalString(RouteInitForm(user, raw_params)));
  logger::Stdout(fmt::format("Method not found {}", method));
  return nlohmann::json::object();
}

RouteInitAnswer Client::RouteInitForm(const lib::auth::User& user, std::string_view raw_params) const {
  RouteInitRequest request;
  // Parameters that cannot be decoded are answered inside Error, before any remote call is made.
  if (auto decoded = record::Unmarshal(raw_params, request); !decoded) return {.Error = decoded.error().Text()};
  // The stages are passed on as a result, not unwrapped, so a failed call is left for
  // BuildRouteInitForm to answer.
  return BuildRouteInitForm(user, request, GetRouteStepSettings(request.ID, user.OrganizationID), sources_);
}

}  // namespace services::approval_object
