// The typed client of the approval runtime: the approval sheets, decisions, the editing of a
// stage's users, and the route-start form page scripts reach through "/xhr/".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/rpc/client.h"
#include "lib/procedure/entity.h"
#include "services/approval_object/api.h"
#include "services/approval_object/form.h"

namespace services::approval_object {

// A document's approvals: the earlier ones, newest first, and the latest one.
struct ViewResponse {
  std::vector<ApprovalsArchive> History;
  ApprovalsArchive Current;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ViewResponse;
    return record::Describe(TOLM_FIELD(History).NullEmpty(), TOLM_FIELD(Current));
  }
};

struct EventResponse {
  approval_object::Event Event;
  template <class = void>
  static constexpr auto Fields() {
    using Self = EventResponse;
    return record::Describe(TOLM_FIELD(Event));
  }
};

// What ApprovalView prepared and how it ended: a failed history call leaves both parts empty.
using ViewAnswer = std::tuple<ViewResponse, base::Result<>>;

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc, FormSources sources = {})
      : rpc_(std::move(rpc)), sources_(std::move(sources)) {}

  // The approval sheet: the earlier approvals, then the latest one.
  ViewAnswer ApprovalView(const lib::auth::User& user, std::string_view object, std::uint64_t id) const;
  base::Result<ApprovalsArchive> CurrentApproval(std::string_view object, std::uint64_t id,
                                                 const lib::auth::User& user) const;
  base::Result<EventResponse> ListEvents(const lib::auth::User& user, std::string_view object, std::uint64_t id) const;
  // Label to id of the routes the user's organisation may use for the document (for its
  // kind when there is no document); an empty map when nothing came back.
  base::Result<std::map<std::string, std::uint64_t>> ListRoutes(
      const lib::auth::User& user, std::string_view object,
      const std::optional<lib::procedure::ApprovalEntity>& document) const;
  base::Result<api::rl::Route> GetRouteByID(const lib::auth::User& user, std::uint64_t route_id) const;
  // The route's stages in the organisation.
  base::Result<std::vector<RouteStep>> GetRouteStepSettings(std::uint64_t route_id,
                                                            std::uint64_t organization_id) const;
  // A start ("approval-start", with the route id and the stage settings) or a decision on a
  // stage; the service's answer is dropped.
  base::Result<> Approve(const lib::auth::User& user, std::string_view object, std::uint64_t id,
                         std::string_view route_id, std::string_view action, std::string_view comment,
                         std::string_view guid, const std::vector<ApprovalFormValues>& form_values,
                         const std::vector<std::string>& stage_settings) const;
  // The same call with the parameters as given, answered as the service answers it.
  base::Result<ApprovalResponse> Approve(const ApprovalObjectParams& p) const { return rpc_.Call<api::Approve>(p); }
  // An approval of the user's organisation.
  base::Result<Approvals> GetApprovalByID(std::uint64_t approval_id, const lib::auth::User& user) const;
  // Gives the stage these users; the acting user's organisation must hold them.
  base::Result<> EditApprovalStep(std::uint64_t approval_id, std::string_view guid,
                                  const std::vector<std::uint64_t>& user_ids, const lib::auth::User& user) const;

  // The browser entry of "/xhr/": only "RouteInitForm" is reachable; any other name logs
  // "Method not found " and answers an empty object. The user is always the session's.
  nlohmann::json Request(const lib::auth::User& user, std::string_view method, std::string_view raw_params) const;
  // The extra choices the stages of a route need at start (form.h).
  RouteInitAnswer RouteInitForm(const lib::auth::User& user, std::string_view raw_params) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
  FormSources sources_;
};

}  // namespace services::approval_object
