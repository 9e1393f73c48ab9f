// Commission sessions: the session record with the commission frozen into it, its states and
// the actions each allows, the preparation check list, the members' votes and the exact vote
// weights (millionths) that quorum and counts are computed in.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/commission/commission.h"
#include "lib/procedure/entity.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace lib::commission {

// The actions of a session.
inline constexpr std::string_view kStartSession = "start_session";
inline constexpr std::string_view kEditSession = "edit_session";
inline constexpr std::string_view kEditCommission = "edit_commission";
inline constexpr std::string_view kEditProcess = "edit_process";
inline constexpr std::string_view kCancelSession = "cancel_session";
inline constexpr std::string_view kStopSession = "stop_session";
inline constexpr std::string_view kViewVotes = "view_votes";
inline constexpr std::string_view kVote = "vote";

// The procedure right that preparing and moving a session needs.
inline constexpr std::string_view kSessionStartRight = "commission_session_start";
// The chairman's role title.
inline constexpr std::string_view kChairman = "Председатель комиссии";

// A vote weight to six decimals, as an integer count of millionths, so that sums and the
// quorum comparison are exact. Travels as a JSON number.
struct Weight {
  std::int64_t millionths = 0;

  // A member's weight rounded to six decimals; NaN, infinities and magnitudes past 10^12 fail.
  static base::Result<Weight> OfFloat(double v);
  // Decimal text as numeric columns give it ("3.000000", "-0.5").
  static base::Result<Weight> Parse(std::string_view text);
  // The shortest decimal text ("3", "0.5", "1.000001").
  std::string Text() const;
  double Double() const { return static_cast<double>(millionths) / 1e6; }

  base::Result<> Scan(std::optional<std::string_view> v);
  friend bool operator==(const Weight&, const Weight&) = default;
};
void JsonEncode(::json::Writer& w, const Weight& v);
base::Result<> JsonDecode(const nlohmann::json& j, Weight& v);

struct SessionState {
  std::int16_t StateID = 0;
  std::string StateName;
  std::vector<std::string> AllowedActions;

  // A number: the title and actions from the state table (none for another number).
  static SessionState Of(std::int64_t id);
  base::Result<> Scan(std::optional<std::string_view> v);
  bool Allows(std::string_view action) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SessionState;
    return record::Describe(TOLM_FIELD(StateID), TOLM_FIELD(StateName), TOLM_FIELD(AllowedActions).NullEmpty());
  }
};

// The commission as frozen into one session; the stored functions read its members.
struct CommissionInstance {
  std::uint64_t ID = 0;
  commission::Commission Commission;
  std::vector<Member> Members;
  bool Quorum = false;
  double TotalVotes = 0;
  double ActiveVotes = 0;

  // JSON text; empty text reads as an empty instance.
  base::Result<> Scan(std::optional<std::string_view> v);

  template <class = void>
  static constexpr auto Fields() {
    using Self = CommissionInstance;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Commission), TOLM_FIELD(Members).NullEmpty(), TOLM_FIELD(Quorum),
                            TOLM_FIELD(TotalVotes), TOLM_FIELD(ActiveVotes));
  }
};
TOLM_RECORD_JSON(CommissionInstance);

struct CheckList {
  std::string ParamId;
  std::string ParamName;
  bool Complete = false;
  bool Required = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CheckList;
    return record::Describe(TOLM_FIELD(ParamId).Json("i"), TOLM_FIELD(ParamName).Json("n"),
                            TOLM_FIELD(Complete).Json("c"), TOLM_FIELD(Required).Json("r"));
  }
};

// A session's check list: info, members, decisions, in this order.
struct SCheckList {
  std::vector<CheckList> Items;
  base::Result<> Scan(std::optional<std::string_view> v);
  // Every required item complete; an empty list is ready.
  bool Ready() const;
};
void JsonEncode(::json::Writer& w, const SCheckList& v);
base::Result<> JsonDecode(const nlohmann::json& j, SCheckList& v);

// The three items of a new session, none complete.
SCheckList CheckListItems();

// The lots whose voting is not complete, from the array column: "{}" reads as the single id 0,
// a piece that is not a number as 0.
struct LotStates {
  std::vector<std::uint64_t> Items;
  base::Result<> Scan(std::optional<std::string_view> v);
};
void JsonEncode(::json::Writer& w, const LotStates& v);
base::Result<> JsonDecode(const nlohmann::json& j, LotStates& v);

struct Session {
  std::uint64_t SessionID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::uint64_t ProcedureID = 0;
  bool Active = false;
  SessionState State;
  std::string SessionPlace;
  lib::sql::Date DateStart;
  lib::sql::Date DateTill;
  lib::sql::Date DateEnd;
  std::uint64_t SessionForm = 0;  // 1 in person, 2 in absentia
  std::uint64_t CommissionID = 0;
  commission::CommissionInstance CommissionInstance;
  SCheckList CheckList;
  LotStates LotsIncomplete;

  // Whether the user may take the action now: the editing and moving actions need
  // "commission_session_start" on the procedure as read for that user.
  bool CanActNow(const lib::auth::User& user, const lib::procedure::ApprovalEntity& procedure,
                 std::string_view action) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Session;
    return record::Describe(
        TOLM_FIELD(SessionID).Json("i").Db("session_id"), TOLM_FIELD(OrganizationID).Json("oi").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("si").Db("subdivision_id"),
        TOLM_FIELD(ProcedureID).Json("pi").Db("procedure_id"), TOLM_FIELD(Active).Json("a").Db("active"),
        TOLM_FIELD(State).Json("st").Db("state"), TOLM_FIELD(SessionPlace).Json("sp").Db("session_place"),
        TOLM_FIELD(DateStart).Json("ds").Db("session_date_start"),
        TOLM_FIELD(DateTill).Json("dt").Db("session_date_till"), TOLM_FIELD(DateEnd).Json("de").Db("session_date_end"),
        TOLM_FIELD(SessionForm).Json("f").Db("session_form"), TOLM_FIELD(CommissionID).Json("cidt"),
        TOLM_FIELD(CommissionInstance).Json("c").Db("commission"), TOLM_FIELD(CheckList).Json("cl").Db("checklist"),
        TOLM_FIELD(LotsIncomplete).Json("lc").Db("lots_working"));
  }
};
TOLM_RECORD_JSON(Session);

// One member's vote on a session decision.
struct MemberVote {
  std::uint64_t VoteID = 0;
  std::string VoteType;
  std::uint64_t DecisionId = 0;
  std::uint64_t UserId = 0;
  commission::User UserMeta;
  std::uint64_t SessionId = 0;
  std::uint64_t EntityId = 0;
  std::string Entity;
  Weight VoteCount;
  bool VoteVeto = false;
  bool VoteResolving = false;
  std::string UserComment;
  std::string Role;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MemberVote;
    return record::Describe(
        TOLM_FIELD(VoteID).Db("id"), TOLM_FIELD(VoteType).Db("vote"), TOLM_FIELD(DecisionId).Db("decision_id"),
        TOLM_FIELD(UserId).Db("user_id"), TOLM_FIELD(UserMeta), TOLM_FIELD(SessionId).Db("session_id"),
        TOLM_FIELD(EntityId).Db("entity_id"), TOLM_FIELD(Entity).Db("entity"), TOLM_FIELD(VoteCount).Db("vote_count"),
        TOLM_FIELD(VoteVeto).Db("vote_veto"), TOLM_FIELD(VoteResolving).Db("vote_resolving"),
        TOLM_FIELD(UserComment).Db("user_comment"), TOLM_FIELD(Role).Db("role"));
  }
};

// The session forms as select options.
struct SessionTypeOpt {
  std::string Name;
  std::uint64_t Value = 0;
};
const std::vector<SessionTypeOpt>& SessionTypeOpts();

// The quorum of an instance from its members' weights and presence: the totals are set and
// Quorum decided; a zero total weight fails with kZeroSum and leaves the instance as it was.
inline constexpr std::string_view kZeroSum =
    "Нулевая сумма голосов в комиссии. Необходимо указать количество голосов в настройке комиссии и пересоздать "
    "заседание или выбрать другую комиссию.";
base::Result<> ComputeQuorum(CommissionInstance& instance);

}  // namespace lib::commission
