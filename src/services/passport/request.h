// Params records of the passport service's methods.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/keys.h"
#include "platform/record/record.h"

namespace services::passport::request {

// One user of an organisation's subdivision.
struct GetUser : lib::auth::UserKey {
  // GetUser adds only this name. Its ids come from the UserKey base, and Server::GetUser passes
  // them to the query as organisation, subdivision and user.
  static constexpr std::string_view kTypeName = "request.GetUser";
};

struct GetUserEmail : GetUser {
  // Declared again because the base is GetUser: without this line the inherited name
  // "request.GetUser" would stand for both records. The two structs below need theirs for the same
  // reason.
  static constexpr std::string_view kTypeName = "request.GetUserEmail";
};
struct GetUserPassport : GetUser {
  static constexpr std::string_view kTypeName = "request.GetUserPassport";
};
struct GetUserTrustedIP : GetUser {
  static constexpr std::string_view kTypeName = "request.GetUserTrustedIP";
};

// Looks users up across a whole organisation, so unlike GetUser it carries no subdivision.
struct GetUsers {
  static constexpr std::string_view kTypeName = "request.GetUsers";

  // May be empty: IsValid accepts that, and Server::GetUsers then answers with an empty list
  // without running a query.
  std::vector<std::uint64_t> UserID;
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return OrganizationID != 0; }

  // Being a template, the body is instantiated only where it is called, when the class is
  // complete. Self names the class for TOLM_FIELD. The Json letters are the wire keys and must
  // stay unique within one record.
  template <class = void>
  static constexpr auto Fields() {
    using Self = GetUsers;
    return record::Describe(TOLM_FIELD(UserID).Json("u"), TOLM_FIELD(OrganizationID).Json("o"));
  }
};

// An action on one user by a changer. The changer key is left out when 0.
struct UserAction {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::uint64_t ChangerID = 0;

  // All four ids are required, so a record without a changer is refused even though Fields allows
  // its key to be left out.
  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserAction;
    return record::Describe(TOLM_FIELD(UserID).Json("i").Db("user_id"),
                            TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

struct BlockUser : UserAction {
  static constexpr std::string_view kTypeName = "request.BlockUser";
};
struct UnblockUser : UserAction {
  static constexpr std::string_view kTypeName = "request.UnblockUser";
};
struct ConfirmEmail : UserAction {
  static constexpr std::string_view kTypeName = "request.ConfirmEmail";
};

// Deletion and restoring always write the changer.
struct UserRemoval : UserAction {
  // Hides UserAction::Fields for the structs derived from here. Keys and columns are the same, but
  // without OmitEmpty "c" is written even when it is 0. A field added to UserAction has to be
  // listed here too; IsValid is still the inherited one.
  template <class = void>
  static constexpr auto Fields() {
    using Self = UserRemoval;
    return record::Describe(
        TOLM_FIELD(UserID).Json("i").Db("user_id"), TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"), TOLM_FIELD(ChangerID).Json("c").Db("changer_id"));
  }
};

struct DeleteUser : UserRemoval {
  static constexpr std::string_view kTypeName = "request.DeleteUser";
};
struct RestoreUser : UserRemoval {
  static constexpr std::string_view kTypeName = "request.RestoreUser";
};

// At most this many trusted addresses per user.
inline constexpr std::size_t kMaxTrustedIP = 64;

// Carries the complete new list, not a change to it: the stored array is overwritten, so an
// address that is not sent again is dropped.
struct UpdateUserTrustedIP {
  static constexpr std::string_view kTypeName = "request.UpdateUserTrustedIP";

  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::vector<std::string> TrustedIP;
  std::uint64_t ChangerID = 0;

  // Every entry must be an IPv4 or IPv6 address as sign-in compares them (no ranges, no
  // spaces), so a stray entry can neither break the stored list nor lock the user out.
  bool IsValid() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateUserTrustedIP;
    return record::Describe(TOLM_FIELD(UserID).Json("i").Db("user_id"),
                            TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(TrustedIP).Json("a").NullEmpty().Db("ip_addresses"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

// A subdivision of an organisation, under the keys the subdivisions service reads it by too.
using lib::auth::SubdivisionKey;

// This struct and the four below differ only in name; their ids come from SubdivisionKey.
struct GetAddresses : SubdivisionKey {
  static constexpr std::string_view kTypeName = "request.GetAddresses";
};
struct GetBankingInfo : SubdivisionKey {
  static constexpr std::string_view kTypeName = "request.GetBankingInfo";
};
struct GetCodes : SubdivisionKey {
  static constexpr std::string_view kTypeName = "request.GetCodes";
};
struct GetCommonInfo : SubdivisionKey {
  static constexpr std::string_view kTypeName = "request.GetCommonInfo";
};
struct GetPhones : SubdivisionKey {
  static constexpr std::string_view kTypeName = "request.GetPhones";
};

struct DeletePhone {
  static constexpr std::string_view kTypeName = "request.DeletePhone";

  std::uint64_t PhoneID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return PhoneID != 0 && OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeletePhone;
    // "q", "w" and "e" mean the same as in types::Phone, but "r" is the changer here and the title
    // there.
    return record::Describe(
        TOLM_FIELD(PhoneID).Json("q").Db("phone_id"), TOLM_FIELD(OrganizationID).Json("w").Db("organization_id"),
        TOLM_FIELD(SubdivisionID).Json("e").Db("subdivision_id"), TOLM_FIELD(ChangerID).Json("r").Db("changer_id"));
  }
};

}  // namespace services::passport::request
