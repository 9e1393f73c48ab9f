// The service "approval-object": decisions along an approval's own copy of a route, the end
// of an approval by decline or withdrawal, the rights refresh and the business events that
// follow each committed change.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "lib/business_events/business_events.h"
#include "lib/business_events/delayed.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "lib/sql/sqltypes.h"
#include "platform/db/db.h"
#include "services/approval_object/api.h"
#include "services/approval_object/types.h"
#include "services/calendar/client.h"

namespace services::approval_object {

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
};

class Server {
 public:
  explicit Server(Handles h);

  base::Result<ApprovalResponse> Approve(const ApprovalObjectParams& p) const;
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
  void UpdateObjects(std::uint64_t approval_id) const;
  // Fires a business event about the call's document; turns "gpz" into "gpz_item" in p.
  void SendEvent(std::string_view event, ApprovalObjectParams& p, std::string_view stage_name,
                 nlohmann::json context) const;

 private:
  struct Effects;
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
