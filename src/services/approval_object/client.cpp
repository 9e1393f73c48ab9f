#include "services/approval_object/client.h"

#include <utility>

namespace services::approval_object {

namespace {

ApprovalObjectParams About(const services::auth::User& user, std::string_view object, std::uint64_t id) {
  ApprovalObjectParams p;
  p.Object = std::string(object);
  p.Id = id;
  p.User = user;
  return p;
}

}  // namespace

ViewAnswer Client::ApprovalView(const services::auth::User& user, std::string_view object, std::uint64_t id) const {
  const ApprovalObjectParams p = About(user, object, id);
  ViewResponse view;
  auto history = rpc_.Call<api::GetApprovalHistory>(p);
  if (!history) return {std::move(view), std::unexpected(history.error())};
  view.History = std::move(*history);
  auto current = rpc_.Call<api::CurrentApprovalWorkflow>(p);
  if (!current) return {std::move(view), std::unexpected(current.error())};
  view.Current = std::move(*current);
  return {std::move(view), {}};
}

base::Result<ApprovalsArchive> Client::CurrentApproval(std::string_view object, std::uint64_t id,
                                                       const services::auth::User& user) const {
  return rpc_.Call<api::CurrentApprovalWorkflow>(About(user, object, id));
}

base::Result<EventResponse> Client::ListEvents(const services::auth::User& user, std::string_view object,
                                               std::uint64_t id) const {
  auto events = rpc_.Call<api::ListEvents>(About(user, object, id));
  if (!events) return std::unexpected(events.error());
  return EventResponse{.Event = std::move(*events)};
}

base::Result<> Client::Approve(const services::auth::User& user, std::string_view object, std::uint64_t id,
                               std::string_view route_id, std::string_view action, std::string_view comment,
                               std::string_view guid, const std::vector<ApprovalFormValues>& form_values,
                               const std::vector<std::string>& stage_settings) const {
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

base::Result<Approvals> Client::GetApprovalByID(std::uint64_t approval_id, const services::auth::User& user) const {
  return rpc_.Call<api::GetApprovalByID>(GetRouteParams{.ID = approval_id, .OrganizationID = user.OrganizationID});
}

base::Result<> Client::EditApprovalStep(std::uint64_t approval_id, std::string_view guid,
                                        const std::vector<std::uint64_t>& user_ids,
                                        const services::auth::User& user) const {
  SetStepParams p{.ID = approval_id, .GUID = std::string(guid), .UserIDs = user_ids, .User = user};
  return rpc_.Call<api::EditApprovalStep>(p);
}

}  // namespace services::approval_object
