// Records of the approval runtime: the call and answer of "Approve", the workflow rows a move
// reads, and the JSON kept in history rows.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/entity.h"
#include "platform/record/record.h"
#include "services/approval/approval/lib/types.h"
#include "services/auth/user.h"

namespace services::approval_object {

// Fixed stage identifiers and the actions of a call.
inline constexpr std::string_view kStartBlock = "started-block";
inline constexpr std::string_view kAcceptBlock = "accepted-block";
inline constexpr std::string_view kStart = "approval-start";
inline constexpr std::string_view kNext = "approval-next";
inline constexpr std::string_view kNextComment = "approval-next-comment";
inline constexpr std::string_view kFail = "approval-fail";
inline constexpr std::string_view kWithdraw = "approval-withdraw";

// Outcome codes of history rows and approvals.
enum class Decision : std::uint8_t {
  kWaiting = 0,
  kApproved = 1,
  kApprovedWithRemarks = 2,
  kDeclined = 3,
  kNotReached = 4,
  kWithdrawn = 5,
};

// The label of a code; empty for a code that has none.
std::string_view DecisionLabel(std::uint64_t code);
// The code an action writes: 999 for a start; 0 for an action that is none of the five.
std::uint64_t EventToDbState(std::string_view action);

// Bounds on what one decision may carry.
inline constexpr std::size_t kMaxFormValues = 200;
inline constexpr std::size_t kMaxCommentChars = 10'000;

// The stage-form value record is the route store's.
using ApprovalFormValues = services::approval::approval::lib::ApprovalFormValues;

// The parameters of "Approve" and the read methods.
struct ApprovalObjectParams {
  static constexpr std::string_view kTypeName = "approvalFSM.ApprovalObjectParams";
  std::map<std::string, nlohmann::json> Params;
  std::uint64_t Id = 0;
  std::string Object;
  services::auth::User User;
  std::string Action;
  std::string Comment;
  std::string Route_id;
  std::string Guid;
  std::uint64_t ApprovalId = 0;
  bool Urgent = false;
  std::vector<ApprovalFormValues> FormValues;
  std::vector<std::string> StageSettings;
  std::optional<lib::procedure::ApprovalEntity> ObjectData;  // the document, when the page sent it

  bool IsValid() const { return true; }
  static constexpr auto Fields() {
    using record::F;
    using P = ApprovalObjectParams;
    return record::Describe(
        F("Params", &P::Params).Json("conditions"), F("Id", &P::Id).Json("id"), F("Object", &P::Object).Json("object"),
        F("User", &P::User).Json("user"), F("Action", &P::Action).Json("action"),
        F("Comment", &P::Comment).Json("comment"), F("Route_id", &P::Route_id).Json("route"),
        F("Guid", &P::Guid).Json("guid"), F("ApprovalId", &P::ApprovalId).Json("approval_id").OmitEmpty(),
        F("Urgent", &P::Urgent).Json("urgent"), F("FormValues", &P::FormValues).Json("fv"),
        F("StageSettings", &P::StageSettings).Json("ss"), F("ObjectData", &P::ObjectData).Json("od").OmitEmpty());
  }
};

struct ApprovalResponse {
  static constexpr std::string_view kTypeName = "approvalFSM.ApprovalResponse";
  // Null but after a start that resumed a declined approval.
  std::optional<std::map<std::string, nlohmann::json>> Result;
  static constexpr auto Fields() { return record::Describe(record::F("Result", &ApprovalResponse::Result)); }
};

// One link of an approval's workflow as a move reads it (guid and target trimmed).
struct ApprovalMap {
  std::string Guid;
  std::uint64_t Deadline = 0;  // work days
  std::string Entity;
  std::uint64_t Routes_id = 0;
  std::string Name;
  std::string Object_id;
  std::string Target;
  std::uint64_t Approval_id = 0;
  std::string Type;
  std::string MetaInfo;
  static constexpr auto Fields() {
    using record::F;
    using M = ApprovalMap;
    return record::Describe(F("Guid", &M::Guid), F("Deadline", &M::Deadline), F("Entity", &M::Entity),
                            F("Routes_id", &M::Routes_id), F("Name", &M::Name), F("Object_id", &M::Object_id),
                            F("Target", &M::Target), F("Approval_id", &M::Approval_id), F("Type", &M::Type),
                            F("MetaInfo", &M::MetaInfo));
  }
};

// The part of the acting user that history rows keep: no rights, no subdivision tree.
struct HistoryUser {
  std::uint64_t UserID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string SubdivisionName;
  static HistoryUser Of(const services::auth::User& u) {
    return {u.UserID,         u.UserFirstname, u.UserLastname,   u.UserMiddlename,
            u.OrganizationID, u.SubdivisionID, u.SubdivisionName};
  }
  static constexpr auto Fields() {
    using record::F;
    using U = HistoryUser;
    return record::Describe(
        F("UserID", &U::UserID).Json("i"), F("UserFirstname", &U::UserFirstname).Json("f"),
        F("UserLastname", &U::UserLastname).Json("l"), F("UserMiddlename", &U::UserMiddlename).Json("m"),
        F("OrganizationID", &U::OrganizationID).Json("o"), F("SubdivisionID", &U::SubdivisionID).Json("s"),
        F("SubdivisionName", &U::SubdivisionName).Json("n"));
  }
};

// meta_info of a history row.
struct ApprovalHistoryMeta {
  HistoryUser User;
  std::string StageName;
  std::string Comment;
  std::vector<ApprovalFormValues> FormValues;
  static constexpr auto Fields() {
    using record::F;
    using H = ApprovalHistoryMeta;
    return record::Describe(F("User", &H::User).Json("user"), F("StageName", &H::StageName), F("Comment", &H::Comment),
                            F("FormValues", &H::FormValues));
  }
};

// The running approval of a document, as a decision reads it under its lock.
struct Approvals {
  std::uint64_t Id = 0;
  std::string Object;
  std::uint64_t Object_id = 0;
  std::uint64_t Route_id = 0;
  std::uint64_t Finished = 0;
  std::vector<std::string> Current_states_a;
  bool Urgent = false;
  static constexpr auto Fields() {
    using record::F;
    using A = Approvals;
    return record::Describe(F("Id", &A::Id), F("Object", &A::Object), F("Object_id", &A::Object_id),
                            F("Route_id", &A::Route_id), F("Finished", &A::Finished),
                            F("Current_states_a", &A::Current_states_a), F("Urgent", &A::Urgent));
  }
};

}  // namespace services::approval_object
