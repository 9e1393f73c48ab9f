// The records of the password service that other packages share: the organisation's
// policy, its composition rules and the old/new pair of a change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/record/record.h"

namespace services::password::types {

inline constexpr std::string_view kIncompatibleConstraints = "Incompatible type for Constraints";

// The composite column password.constraints: minimum length and the least numbers of
// letters, digits, upper-case letters and other characters. Error is the form's message
// (a count typed out of range) and never travels.
struct Constraints {
  std::uint8_t Min = 0;
  std::uint8_t Letters = 0;
  std::uint8_t Number = 0;
  std::uint8_t Upper = 0;
  std::uint8_t Special = 0;
  std::string Error;

  bool IsValid() const { return Min >= 4; }
  // The column value: the JSON text of the five keys.
  std::string Value() const;
  // From a column holding that JSON; NULL or other text fails with "Incompatible type for
  // Constraints" and leaves the record unchanged.
  base::Result<> Scan(std::optional<std::string_view> source);

  friend bool operator==(const Constraints&, const Constraints&) = default;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Constraints;
    return record::Describe(TOLM_FIELD(Min).Json("min"), TOLM_FIELD(Letters).Json("letters"),
                            TOLM_FIELD(Number).Json("number"), TOLM_FIELD(Upper).Json("upper"),
                            TOLM_FIELD(Special).Json("special"), TOLM_FIELD(Error).NoJson());
  }
};

// One row of password.policy. Interval columns travel as the database's own text.
struct Policy {
  static constexpr std::string_view kTypeName = "types.Policy";
  std::uint64_t OrganizationID = 0;
  std::string TokenLifetime;
  bool LockOnErrors = false;
  std::string LockInterval;
  std::uint8_t MaxLoginAttempts = 0;
  std::uint8_t MaxUsedPasswords = 0;
  std::string PasswordLifetime;
  types::Constraints Constraints;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    return OrganizationID != 0 && MaxLoginAttempts >= 2 && MaxUsedPasswords >= 2 && ChangerID != 0 &&
           Constraints.IsValid();
  }
  template <class = void>
  static constexpr auto Fields() {
    using Self = Policy;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("q").Db("organization_id"),
                            TOLM_FIELD(TokenLifetime).Json("w").Db("token_lifetime"),
                            TOLM_FIELD(LockOnErrors).Json("e").OmitEmpty().Db("lock_on_errors"),
                            TOLM_FIELD(LockInterval).Json("r").Db("lock_interval"),
                            TOLM_FIELD(MaxLoginAttempts).Json("t").Db("max_login_attempts"),
                            TOLM_FIELD(MaxUsedPasswords).Json("y").Db("max_used_passwords"),
                            TOLM_FIELD(PasswordLifetime).Json("u").Db("password_lifetime"),
                            TOLM_FIELD(Constraints).Json("i").Db("constraints"),
                            TOLM_FIELD(ChangerID).Json("o").OmitEmpty().Db("changer_id"));
  }
};

// The pair of a change; Error is the form's message and never travels.
struct Password {
  std::string Old;
  std::string New;
  std::string Error;

  bool IsValid() const { return !Old.empty() && Old != New; }
  template <class = void>
  static constexpr auto Fields() {
    using Self = Password;
    return record::Describe(TOLM_FIELD(Old).Json("o"), TOLM_FIELD(New).Json("n"), TOLM_FIELD(Error).NoJson());
  }
};

}  // namespace services::password::types
