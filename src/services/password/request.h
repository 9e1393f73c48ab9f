// Parameters of the password service's methods.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record/record.h"
#include "services/password/types.h"

namespace services::password::request {

// Holds the parameter records that Client fills and Server turns into SQL arguments. In each,
// Fields gives the members their short JSON keys, and IsValid tells whether the required values
// are present, without asking the database. Keys belong to one record only: the organisation is
// "w" in Change but "o" in GetPolicy. Both sides of a call must agree on them, so changing a key
// means rebuilding client and server together.
struct Change {
  static constexpr std::string_view kTypeName = "request.Change";
  std::string AppKey;
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  types::Password Password;

  // Password.IsValid() also compares the pair: Old "abc" with New "abc" is refused. The policy's
  // composition rules are not looked at here.
  bool IsValid() const { return !AppKey.empty() && OrganizationID != 0 && UserID != 0 && Password.IsValid(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = Change;
    return record::Describe(
        TOLM_FIELD(AppKey).Json("q"), TOLM_FIELD(OrganizationID).Json("w").With("form", "organization_id"),
        TOLM_FIELD(UserID).Json("e").With("form", "user_id"), TOLM_FIELD(Password).Json("r").With("form", "password"));
  }
};

struct Confirm {
  static constexpr std::string_view kTypeName = "request.Confirm";
  std::string AppKey;
  // The token_id that a reset put into the mailed link; this record carries no user or
  // organisation id beside it.
  std::string TokenID;
  std::string Password;

  bool IsValid() const { return !AppKey.empty() && !TokenID.empty() && !Password.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = Confirm;
    return record::Describe(TOLM_FIELD(AppKey).Json("a").Db("app_key"), TOLM_FIELD(TokenID).Json("t").Db("token_id"),
                            TOLM_FIELD(Password).Json("p").Db("password"));
  }
};

struct GetPolicy {
  static constexpr std::string_view kTypeName = "request.GetPolicy";
  std::uint64_t OrganizationID = 0;

  // 0 is the default and counts as not set.
  bool IsValid() const { return OrganizationID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using Self = GetPolicy;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"));
  }
};

struct ResetPassword {
  static constexpr std::string_view kTypeName = "request.ResetPassword";
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::uint64_t UserID = 0;
  std::uint64_t ChangerID = 0;

  // Every id is required: {5, 0, 7, 9} fails on SubdivisionID.
  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0 && UserID != 0 && ChangerID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using Self = ResetPassword;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(UserID).Json("u").Db("user_id"),
                            TOLM_FIELD(ChangerID).Json("c").Db("changer_id"));
  }
};

}  // namespace services::password::request
