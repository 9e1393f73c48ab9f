// The service "approval-object": decisions along an approval's own copy of a route, the end
// of an approval by decline or withdrawal, the rights refresh and the business events that
// follow each committed change.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/event_log/event_log.h"
#include "components/fsm_conditions/deps.h"
#include "lib/business_events/business_events.h"
#include "lib/business_events/delayed.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "lib/sql/pq.h"
#include "lib/sql/sqltypes.h"
#include "platform/db/db.h"
#include "platform/record/json.h"
#include "services/approval_object/api.h"
#include "services/approval_object/copy.h"
#include "services/approval_object/types.h"
#include "services/calendar/client.h"

namespace services::approval_object {

namespace detail {

// The error with the text of the answer it becomes put before its own.
inline std::unexpected<base::Error> Failed(const base::Error& e, std::string_view prefix) {
  return base::Fail(e.code(), std::string(prefix) + e.Text());
}
// The same for a database failure, read as the system's error first.
inline std::unexpected<base::Error> DbFailed(const base::Error& e, std::string_view prefix) {
  return Failed(lib::sql::Error(e), prefix);
}
// A record as the JSON value an event carries.
inline nlohmann::json AsJson(const auto& record) { return nlohmann::json::parse(record::MarshalString(record)); }

}  // namespace detail

// The alias of the field-library field that carries a decision's comment in stage forms.
inline constexpr std::string_view kDefaultCommentField = "Iiy5tOLJdTqnz5tpsC5I";

struct Handles {
  db::Pool pool;
  std::shared_ptr<const calendar::Client> calendar;
  std::optional<lib::business_events::Firer> firer;  // "business-events"; none: no events
  // Runs the rights refreshes after the call; none, or full: the caller refreshes.
  std::shared_ptr<lib::business_events::DelayedExecutor> executor;
  std::string comment_field = std::string(kDefaultCommentField);
  // The moment deadlines are counted from; tests fix it.
  std::function<lib::sql::Date()> now;
  // The catalogue that stage conditions name, guards bound; none: a stage with conditions
  // fails the start.
  std::shared_ptr<const components::event_lib::Conditions> conditions;
  // The guards' handles, asked by the plan-position route filter.
  std::shared_ptr<const components::fsm_conditions::Deps> guards;
  // Unset until their subsystems exist: a role stage then has no users, and a role stage of a
  // document container cannot find the container's owner.
  WorkGroupUsers work_group;
  components::fsm_conditions::TopParentReader top_parent;
};

class Server {
 public:
  explicit Server(Handles h);

  base::Result<ApprovalResponse> Approve(const ApprovalObjectParams& p) const;
  // Route label to route id of the routes the user's organisation may use for the document.
  base::Result<std::map<std::string, std::uint64_t>> ListRoutes(const ApprovalObjectParams& p) const;
  base::Result<api::rl::Route> GetRouteByID(const api::rl::GetRouteParams& p) const;
  base::Result<std::vector<api::rl::RouteStepSetting>> GetRouteStepSettings(const api::rl::GetRouteParams& p) const;
  // The read methods (queries.cpp, view.cpp) and the editing of a stage's users (edit.cpp).
  base::Result<ApprovalResult> GetCurrentState(const ApprovalObjectParams& p) const;
  base::Result<std::vector<ApprovalsArchive>> GetApprovalHistory(const ApprovalObjectParams& p) const;
  base::Result<ApprovalsArchive> CurrentApprovalWorkflow(const ApprovalObjectParams& p) const;
  base::Result<Event> ListEvents(const ApprovalObjectParams& p) const;
  base::Result<Approvals> GetApprovalByID(const GetRouteParams& p) const;
  base::Result<lib::rpc::NoResult> EditApprovalStep(const SetStepParams& p) const;
  lib::rpc::server::Bindings<api::Api> Methods() const;

  // Whether the user started the approval (recorded on its start row).
  base::Result<bool> UserCanWithdraw(std::uint64_t approval_id, std::uint64_t user_id) const;
  // Hands the document's approval state to its kind's rights function; failures are logged.
  // A kind whose function is not installed has nothing to refresh.
  void UpdateObjects(std::uint64_t approval_id) const;
  // The same inside a start's transaction, where a failure fails the start.
  base::Result<> UpdateObjectsIn(db::Conn& tx, std::uint64_t approval_id) const;
  // Fires a business event about the call's document; turns "gpz" into "gpz_item" in p.
  void SendEvent(std::string_view event, ApprovalObjectParams& p, std::string_view stage_name,
                 nlohmann::json context) const;

 private:
  // What a change does once it is committed: refreshes, log entries and events, in order.
  struct Effects {
    std::vector<std::function<void()>> after;
  };
  // The start: a resumption, or a new approval committed with its first move.
  base::Result<ApprovalResponse> Start(ApprovalObjectParams& p) const;
  // true when a declined approval of the document on the route was reopened.
  base::Result<bool> ContinueIfPossible(db::Conn& tx, ApprovalObjectParams& p, std::uint32_t route, Effects& fx) const;
  // The route's copy for the document.
  base::Result<std::vector<WorkflowItem>> SetupWF(db::Conn& tx, const ApprovalObjectParams& p, std::uint32_t route,
                                                  const StageChoices& choices) const;
  base::Result<> Decide(db::Conn& tx, ApprovalObjectParams& p, Effects& fx) const;
  base::Result<> ApproveNext(db::Conn& tx, ApprovalObjectParams& p, const Approvals& a, Effects& fx) const;
  base::Result<> StopApproval(db::Conn& tx, ApprovalObjectParams& p, const Approvals& a, Effects& fx) const;
  base::Result<bool> MayDecide(db::Conn& tx, const ApprovalObjectParams& p, const Approvals& a) const;
  void RefreshLater(std::uint64_t approval_id) const;
  void Log(const ApprovalObjectParams& p, std::string_view comment, const components::event_log::Rows& rows,
           bool pointer) const;

  // A handle of the shared pool for one call.
  db::Pool Db() const { return h_.pool; }

  Handles h_;
  mutable components::event_log::Store log_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::approval_object
