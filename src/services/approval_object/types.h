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
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &ApprovalResponse::Result));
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
  static HistoryUser Of(const lib::auth::User& u) {
    return {u.UserID,         u.UserFirstname, u.UserLastname,   u.UserMiddlename,
            u.OrganizationID, u.SubdivisionID, u.SubdivisionName};
  }
  template <class = void>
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
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using H = ApprovalHistoryMeta;
    return record::Describe(F("User", &H::User).Json("user"), F("StageName", &H::StageName), F("Comment", &H::Comment),
                            F("FormValues", &H::FormValues));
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
    using record::F;
    using A = Approvals;
    return record::Describe(
        F("Id", &A::Id).Db("id"), F("Object", &A::Object).Db("object"), F("Object_id", &A::Object_id).Db("object_id"),
        F("Route_id", &A::Route_id).Db("route_id"), F("Meta_info", &A::Meta_info).Db("meta_info"),
        F("Date_create", &A::Date_create).Db("date_create"), F("Finished", &A::Finished).Db("finished"),
        F("Current", &A::Current).Db("current"), F("Date_finished", &A::Date_finished).Db("date_finished"),
        F("Current_states", &A::Current_states).Db("current_states"), F("Current_states_a", &A::Current_states_a),
        F("ApprovalComment", &A::ApprovalComment).Db("approval_comment"), F("Urgent", &A::Urgent).Db("urgent"));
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
    using record::F;
    return record::Describe(F("ID", &GetRouteParams::ID).Json("id"),
                            F("OrganizationID", &GetRouteParams::OrganizationID).Json("oid"));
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
    using record::F;
    using S = SetStepParams;
    return record::Describe(F("ID", &S::ID).Json("id"), F("GUID", &S::GUID).Json("guid"),
                            F("UserIDs", &S::UserIDs).Json("u"), F("User", &S::User).Json("user"));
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
    using record::F;
    return record::Describe(F("Events", &Event::Events), F("Workflow", &Event::Workflow), F("Order", &Event::Order));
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
    using record::F;
    using D = DecisionHistoryMeta;
    return record::Describe(F("User", &D::User).Json("u"), F("StageName", &D::StageName), F("Comment", &D::Comment),
                            F("Users", &D::Users).NullEmpty(), F("Entity", &D::Entity),
                            F("FormValues", &D::FormValues).NullEmpty());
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
    using record::F;
    using H = Approval_history;
    return record::Describe(F("Id", &H::Id).Db("id"), F("Approval_id", &H::Approval_id).Db("approval_id"),
                            F("Guid", &H::Guid).Db("guid"), F("Deadline", &H::Deadline).Db("deadline"),
                            F("Routes_id", &H::Routes_id).Db("routes_id"), F("User_id", &H::User_id).Db("user_id"),
                            F("Meta_info", &H::Meta_info).Db("meta_info"), F("State", &H::State).Db("state"),
                            F("Date_decision", &H::Date_decision).Db("date_decision"), F("StateName", &H::StateName),
                            F("Meta", &H::Meta), F("Current", &H::Current), F("Urgent", &H::Urgent).Db("urgent"),
                            F("Connections", &H::Connections).NullEmpty(),
                            F("InvolvedUsers", &H::InvolvedUsers).NullEmpty());
  }
};

// A nullable text, written as {"String", "Valid"}.
struct NullString {
  std::string String;
  bool Valid = false;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("String", &NullString::String), F("Valid", &NullString::Valid));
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
    using record::F;
    using R = ApprovalResult;
    return record::Describe(F("Id", &R::Id), F("Current", &R::Current), F("Meta_info", &R::Meta_info),
                            F("User_id", &R::User_id), F("Guid", &R::Guid), F("Finished", &R::Finished),
                            F("Date_finished", &R::Date_finished), F("State", &R::State));
  }
};

// Who started an approval ("u", as the start stored it) and on which route.
struct HistoryMeta {
  nlohmann::json User;
  std::string RouteName;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &HistoryMeta::User).Json("u"),
                            F("RouteName", &HistoryMeta::RouteName).Json("routes_name"));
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
    using record::F;
    using C = ApprovalContext;
    return record::Describe(F("RouteId", &C::RouteId), F("Meta", &C::Meta), F("DateCreate", &C::DateCreate),
                            F("DateFinished", &C::DateFinished), F("ResultText", &C::ResultText),
                            F("ApprovalComment", &C::ApprovalComment), F("Urgent", &C::Urgent),
                            F("MetaInfo", &C::MetaInfo));
  }
};

// One approval with its lines.
struct ApprovalsArchive {
  static constexpr std::string_view kTypeName = "approvalFSM.ApprovalsArchive";
  ApprovalContext ArchiveApproval;
  std::vector<Approval_history> History;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ArchiveApproval", &ApprovalsArchive::ArchiveApproval),
                            F("History", &ApprovalsArchive::History).NullEmpty());
  }
};
}  // namespace services::approval_object
