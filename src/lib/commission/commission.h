// Standing commissions and their members, as the configurator keeps them and commission
// sessions freeze them.
#pragma once

#include <cstdint>
#include <string>

#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace lib::commission {

struct Commission {
  std::uint64_t ID = 0;
  std::string Name;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  bool Active = false;
  std::uint64_t QuorumPercent = 0;  // share of the vote weight that must be present
  bool QuorumChairman = false;      // a quorum also needs the chairman
  lib::sql::Date DateCreate;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Commission;
    // Column names differ from field names in places, such as Name with commission_name and
    // QuorumPercent with quorum_votes_percent, so a field can be renamed without touching its
    // column, but not the other way round.
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(Name).Db("commission_name"),
                            TOLM_FIELD(OrganizationID).Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Db("subdivision_id"), TOLM_FIELD(Active).Db("active"),
                            TOLM_FIELD(QuorumPercent).Db("quorum_votes_percent"),
                            TOLM_FIELD(QuorumChairman).Db("quorum_chairman"), TOLM_FIELD(DateCreate).Db("date_create"));
  }
};

// A member's user data as kept with the member.
struct User {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string SubdivisionName;
  std::string SubdivisionFullName;
  std::string Login;
  std::string Email;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string UserJobTitle;
  std::string UserPhone;
  bool IsShef = false;  // heads the subdivision

  template <class = void>
  static constexpr auto Fields() {
    using Self = User;
    // These short keys are the form kept in UserMeta, so changing one leaves text already stored
    // under the old key unread. UserID alone is not marked OmitEmpty: a user with only UserID 7
    // and Login "ivanov" is written as {"q":7,"y":"ivanov"}.
    return record::Describe(
        TOLM_FIELD(UserID).Json("q"), TOLM_FIELD(OrganizationID).Json("w").OmitEmpty(),
        TOLM_FIELD(SubdivisionID).Json("e").OmitEmpty(), TOLM_FIELD(SubdivisionName).Json("r").OmitEmpty(),
        TOLM_FIELD(SubdivisionFullName).Json("t").OmitEmpty(), TOLM_FIELD(Login).Json("y").OmitEmpty(),
        TOLM_FIELD(Email).Json("u").OmitEmpty(), TOLM_FIELD(UserFirstname).Json("o").OmitEmpty(),
        TOLM_FIELD(UserLastname).Json("p").OmitEmpty(), TOLM_FIELD(UserMiddlename).Json("a").OmitEmpty(),
        TOLM_FIELD(UserJobTitle).Json("s").OmitEmpty(), TOLM_FIELD(UserPhone).Json("d").OmitEmpty(),
        TOLM_FIELD(IsShef).Json("j").OmitEmpty());
  }
};

// Joins a member's stored settings with the state that exists during a session.
struct Member {
  std::uint64_t ID = 0;
  std::uint64_t CommissionID = 0;
  // The column's own copy of the id. User.UserID comes from the UserMeta text, and Unmarshal does
  // not change this one.
  std::uint64_t UserID = 0;
  // Unmarshal reads this text but does not write it, so a change made in User does not reach it by
  // itself.
  std::string UserMeta;  // JSON of User
  // Empty until Unmarshal has run. The type is qualified because the member has the same name.
  commission::User User;
  std::string Role;  // a label of the member-role enum
  bool CanVote = false;
  // Described without a column name, unlike the voting flags around it.
  float Votes = 0;  // vote weight
  bool ResolvingVote = false;
  bool Veto = false;
  bool CanBeChairman = false;
  // Set during a session only.
  bool ActiveInSession = false;
  // Separate from Veto, which has a column of its own.
  bool CanUseVeto = false;
  bool HasResolvingVote = false;
  bool UsedVeto = false;
  std::string BucketComment;

  // UserMeta into User.
  base::Result<> Unmarshal();

  template <class = void>
  static constexpr auto Fields() {
    using Self = Member;
    // Fields without Db have no column name here: User, Votes and the session state.
    return record::Describe(
        TOLM_FIELD(ID).Db("id"), TOLM_FIELD(CommissionID).Db("commission_id"), TOLM_FIELD(UserID).Db("user_id"),
        TOLM_FIELD(UserMeta).Db("user_meta"), TOLM_FIELD(User), TOLM_FIELD(Role).Db("role"),
        TOLM_FIELD(CanVote).Db("can_vote"), TOLM_FIELD(Votes), TOLM_FIELD(ResolvingVote).Db("resolving_vote"),
        TOLM_FIELD(Veto).Db("veto"), TOLM_FIELD(CanBeChairman).Db("can_be_chairman"), TOLM_FIELD(ActiveInSession),
        TOLM_FIELD(CanUseVeto), TOLM_FIELD(HasResolvingVote), TOLM_FIELD(UsedVeto), TOLM_FIELD(BucketComment));
  }
};

}  // namespace lib::commission
