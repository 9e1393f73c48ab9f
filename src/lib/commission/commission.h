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
    using record::F;
    return record::Describe(F("ID", &Commission::ID).Db("id"), F("Name", &Commission::Name).Db("commission_name"),
                            F("OrganizationID", &Commission::OrganizationID).Db("organization_id"),
                            F("SubdivisionID", &Commission::SubdivisionID).Db("subdivision_id"),
                            F("Active", &Commission::Active).Db("active"),
                            F("QuorumPercent", &Commission::QuorumPercent).Db("quorum_votes_percent"),
                            F("QuorumChairman", &Commission::QuorumChairman).Db("quorum_chairman"),
                            F("DateCreate", &Commission::DateCreate).Db("date_create"));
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
    using record::F;
    return record::Describe(
        F("UserID", &User::UserID).Json("q"), F("OrganizationID", &User::OrganizationID).Json("w").OmitEmpty(),
        F("SubdivisionID", &User::SubdivisionID).Json("e").OmitEmpty(),
        F("SubdivisionName", &User::SubdivisionName).Json("r").OmitEmpty(),
        F("SubdivisionFullName", &User::SubdivisionFullName).Json("t").OmitEmpty(),
        F("Login", &User::Login).Json("y").OmitEmpty(), F("Email", &User::Email).Json("u").OmitEmpty(),
        F("UserFirstname", &User::UserFirstname).Json("o").OmitEmpty(),
        F("UserLastname", &User::UserLastname).Json("p").OmitEmpty(),
        F("UserMiddlename", &User::UserMiddlename).Json("a").OmitEmpty(),
        F("UserJobTitle", &User::UserJobTitle).Json("s").OmitEmpty(),
        F("UserPhone", &User::UserPhone).Json("d").OmitEmpty(), F("IsShef", &User::IsShef).Json("j").OmitEmpty());
  }
};

struct Member {
  std::uint64_t ID = 0;
  std::uint64_t CommissionID = 0;
  std::uint64_t UserID = 0;
  std::string UserMeta;  // JSON of User
  commission::User User;
  std::string Role;  // a label of the member-role enum
  bool CanVote = false;
  float Votes = 0;  // vote weight
  bool ResolvingVote = false;
  bool Veto = false;
  bool CanBeChairman = false;
  // Set during a session only.
  bool ActiveInSession = false;
  bool CanUseVeto = false;
  bool HasResolvingVote = false;
  bool UsedVeto = false;
  std::string BucketComment;

  // UserMeta into User.
  base::Result<> Unmarshal();

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("ID", &Member::ID).Db("id"), F("CommissionID", &Member::CommissionID).Db("commission_id"),
        F("UserID", &Member::UserID).Db("user_id"), F("UserMeta", &Member::UserMeta).Db("user_meta"),
        F("User", &Member::User), F("Role", &Member::Role).Db("role"), F("CanVote", &Member::CanVote).Db("can_vote"),
        F("Votes", &Member::Votes), F("ResolvingVote", &Member::ResolvingVote).Db("resolving_vote"),
        F("Veto", &Member::Veto).Db("veto"), F("CanBeChairman", &Member::CanBeChairman).Db("can_be_chairman"),
        F("ActiveInSession", &Member::ActiveInSession), F("CanUseVeto", &Member::CanUseVeto),
        F("HasResolvingVote", &Member::HasResolvingVote), F("UsedVeto", &Member::UsedVeto),
        F("BucketComment", &Member::BucketComment));
  }
};

}  // namespace lib::commission
