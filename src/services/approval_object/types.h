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

#include "lib/sql/sqltypes.h"
#include "lib/procedure/entity.h"
#include "platform/record/record.h"
#include "services/approval/approval/lib/types.h"
#include "lib/auth/user.h"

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
  lib::auth::User User;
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
  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalObjectParams;
    return record::Describe(TOLM_FIELD(Params).Json("conditions"), TOLM_FIELD(Id).Json("id"),
                            TOLM_FIELD(Object).Json("object"), TOLM_FIELD(User).Json("user"),
                            TOLM_FIELD(Action).Json("action"), TOLM_FIELD(Comment).Json("comment"),
                            TOLM_FIELD(Route_id).Json("route"), TOLM_FIELD(Guid).Json("guid"),
                            TOLM_FIELD(ApprovalId).Json("approval_id").OmitEmpty(), TOLM_FIELD(Urgent).Json("urgent"),
                            TOLM_FIELD(FormValues).Json("fv"), TOLM_FIELD(StageSettings).Json("ss"),
                            TOLM_FIELD(ObjectData).Json("od").OmitEmpty());
  }
};

struct ApprovalResponse {
  static constexpr std::string_view kTypeName = "approvalFSM.ApprovalResponse";
  // Null but after a start that resumed a declined approval.
  std::optional<std::map<std::string, nlohmann::json>> Result;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalResponse;
    return record::Describe(TOLM_FIELD(Result));
  }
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
  services::approval::approval::lib::RouteStageMeta MetaInfo;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalMap;
    return record::Describe(TOLM_FIELD(Guid), TOLM_FIELD(Deadline), TOLM_FIELD(Entity), TOLM_FIELD(Routes_id),
                            TOLM_FIELD(Name), TOLM_FIELD(Object_id), TOLM_FIELD(Target), TOLM_FIELD(Approval_id),
                            TOLM_FIELD(Type), TOLM_FIELD(MetaInfo));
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
  static HistoryUser Of(const lib::auth::User& u) {
    return {u.UserID,         u.UserFirstname, u.UserLastname,   u.UserMiddlename,
            u.OrganizationID, u.SubdivisionID, u.SubdivisionName};
  }
  template <class = void>
  static constexpr auto Fields() {
    using Self = HistoryUser;
    return record::Describe(TOLM_FIELD(UserID).Json("i"), TOLM_FIELD(UserFirstname).Json("f"),
                            TOLM_FIELD(UserLastname).Json("l"), TOLM_FIELD(UserMiddlename).Json("m"),
                            TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
                            TOLM_FIELD(SubdivisionName).Json("n"));
  }
};

// meta_info of a history row.
struct ApprovalHistoryMeta {
  HistoryUser User;
  std::string StageName;
  std::string Comment;
  std::vector<ApprovalFormValues> FormValues;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalHistoryMeta;
    return record::Describe(TOLM_FIELD(User).Json("user"), TOLM_FIELD(StageName), TOLM_FIELD(Comment),
                            TOLM_FIELD(FormValues));
  }
};

// A row of approval.approvals; a decision reads the running one under its lock.
struct Approvals {
  std::uint64_t Id = 0;
  std::string Object;
  std::uint64_t Object_id = 0;
  std::uint64_t Route_id = 0;
  std::string Meta_info;
  lib::sql::Date Date_create;
  std::uint64_t Finished = 0;
  std::string Current;
  lib::sql::Date Date_finished;
  std::string Current_states;  // the array as the database writes it, braces removed
  std::vector<std::string> Current_states_a;
  std::string ApprovalComment;
  bool Urgent = false;
  static constexpr std::string_view kTypeName = "approvalFSM.Approvals";
  template <class = void>
  static constexpr auto Fields() {
    using Self = Approvals;
    return record::Describe(TOLM_FIELD(Id).Db("id"), TOLM_FIELD(Object).Db("object"),
                            TOLM_FIELD(Object_id).Db("object_id"), TOLM_FIELD(Route_id).Db("route_id"),
                            TOLM_FIELD(Meta_info).Db("meta_info"), TOLM_FIELD(Date_create).Db("date_create"),
                            TOLM_FIELD(Finished).Db("finished"), TOLM_FIELD(Current).Db("current"),
                            TOLM_FIELD(Date_finished).Db("date_finished"),
                            TOLM_FIELD(Current_states).Db("current_states"), TOLM_FIELD(Current_states_a),
                            TOLM_FIELD(ApprovalComment).Db("approval_comment"), TOLM_FIELD(Urgent).Db("urgent"));
  }
};

// The parameters of the route readers and of "GetApprovalByID".
struct GetRouteParams {
  static constexpr std::string_view kTypeName = "approvalFSM.GetRouteParams";
  std::uint64_t ID = 0;
  std::uint64_t OrganizationID = 0;
  bool IsValid() const { return ID != 0 && OrganizationID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using Self = GetRouteParams;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(OrganizationID).Json("oid"));
  }
};

// Most users one stage may be given at once.
inline constexpr std::size_t kMaxStepUsers = 199;

// The parameters of "EditApprovalStep": the approval, the stage and its new users, and the
// acting user, whose organisation the new users must belong to.
struct SetStepParams {
  static constexpr std::string_view kTypeName = "approvalFSM.SetStepParams";
  std::uint64_t ID = 0;
  std::string GUID;
  std::vector<std::uint64_t> UserIDs;
  lib::auth::User User;
  bool IsValid() const { return ID != 0 && !GUID.empty() && !UserIDs.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = SetStepParams;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(GUID).Json("guid"), TOLM_FIELD(UserIDs).Json("u"),
                            TOLM_FIELD(User).Json("user"));
  }
};

// The actions a user may take now, with the workflow rows they apply to.
struct Event {
  static constexpr std::string_view kTypeName = "approvalFSM.Event";
  std::map<std::string, std::string> Events;
  std::vector<ApprovalMap> Workflow;
  std::vector<std::string> Order;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Event;
    return record::Describe(TOLM_FIELD(Events), TOLM_FIELD(Workflow), TOLM_FIELD(Order));
  }
};

// A history row's meta_info as the views read it. The runtime keeps the decider under
// "user", so "u" is null for its own rows.
struct DecisionHistoryMeta {
  std::optional<lib::auth::User> User;
  std::string StageName;
  std::string Comment;
  std::vector<lib::auth::User> Users;
  std::string Entity;
  std::vector<ApprovalFormValues> FormValues;
  template <class = void>
  static constexpr auto Fields() {
    using Self = DecisionHistoryMeta;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(StageName), TOLM_FIELD(Comment),
                            TOLM_FIELD(Users).NullEmpty(), TOLM_FIELD(Entity), TOLM_FIELD(FormValues).NullEmpty());
  }
};

// A history line as the queries and the view answer it.
struct Approval_history {
  std::uint64_t Id = 0;
  std::uint64_t Approval_id = 0;
  std::string Guid;
  lib::sql::Date Deadline;
  std::uint64_t Routes_id = 0;
  std::uint64_t User_id = 0;
  std::string Meta_info;
  std::int64_t State = 0;
  lib::sql::Date Date_decision;
  std::string StateName;
  DecisionHistoryMeta Meta;
  bool Current = false;
  bool Urgent = false;
  std::vector<std::string> Connections;
  std::vector<std::uint64_t> InvolvedUsers;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Approval_history;
    return record::Describe(
        TOLM_FIELD(Id).Db("id"), TOLM_FIELD(Approval_id).Db("approval_id"), TOLM_FIELD(Guid).Db("guid"),
        TOLM_FIELD(Deadline).Db("deadline"), TOLM_FIELD(Routes_id).Db("routes_id"), TOLM_FIELD(User_id).Db("user_id"),
        TOLM_FIELD(Meta_info).Db("meta_info"), TOLM_FIELD(State).Db("state"),
        TOLM_FIELD(Date_decision).Db("date_decision"), TOLM_FIELD(StateName), TOLM_FIELD(Meta), TOLM_FIELD(Current),
        TOLM_FIELD(Urgent).Db("urgent"), TOLM_FIELD(Connections).NullEmpty(), TOLM_FIELD(InvolvedUsers).NullEmpty());
  }
};

// A nullable text, written as {"String", "Valid"}.
struct NullString {
  std::string String;
  bool Valid = false;
  template <class = void>
  static constexpr auto Fields() {
    using Self = NullString;
    return record::Describe(TOLM_FIELD(String), TOLM_FIELD(Valid));
  }
};

// The state of a document's latest approval.
struct ApprovalResult {
  static constexpr std::string_view kTypeName = "approvalFSM.ApprovalResult";
  std::uint64_t Id = 0;
  std::string Current;
  NullString Meta_info;
  std::uint64_t User_id = 0;
  std::string Guid;
  std::uint64_t Finished = 0;
  lib::sql::Date Date_finished;
  std::string State;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalResult;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Current), TOLM_FIELD(Meta_info), TOLM_FIELD(User_id),
                            TOLM_FIELD(Guid), TOLM_FIELD(Finished), TOLM_FIELD(Date_finished), TOLM_FIELD(State));
  }
};

// Who started an approval ("u", as the start stored it) and on which route.
struct HistoryMeta {
  nlohmann::json User;
  std::string RouteName;
  template <class = void>
  static constexpr auto Fields() {
    using Self = HistoryMeta;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(RouteName).Json("routes_name"));
  }
};

// The summary of one approval.
struct ApprovalContext {
  std::uint64_t RouteId = 0;
  HistoryMeta Meta;
  lib::sql::Date DateCreate;
  lib::sql::Date DateFinished;
  std::string ResultText;
  std::string ApprovalComment;
  bool Urgent = false;
  services::approval::approval::lib::RouteStageMeta MetaInfo;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalContext;
    return record::Describe(TOLM_FIELD(RouteId), TOLM_FIELD(Meta), TOLM_FIELD(DateCreate), TOLM_FIELD(DateFinished),
                            TOLM_FIELD(ResultText), TOLM_FIELD(ApprovalComment), TOLM_FIELD(Urgent),
                            TOLM_FIELD(MetaInfo));
  }
};

// One approval with its lines.
struct ApprovalsArchive {
  static constexpr std::string_view kTypeName = "approvalFSM.ApprovalsArchive";
  ApprovalContext ArchiveApproval;
  std::vector<Approval_history> History;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalsArchive;
    return record::Describe(TOLM_FIELD(ArchiveApproval), TOLM_FIELD(History).NullEmpty());
  }
};
}  // namespace services::approval_object
