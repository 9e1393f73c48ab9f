// Answers of the auth service and the stored session record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/record/record.h"
#include "services/auth/cookie/cookie.h"

namespace services::auth::response {

struct Login {
  std::optional<cookie::CookieValue> CookieValue;  // absent unless signed in
  bool Untrusted = false;                          // a verification code is needed
  std::string VerificationCode;                    // the code to show
  template <class = void>
  static constexpr auto Fields() {
    using Self = Login;
    return record::Describe(TOLM_FIELD(CookieValue).Json("c").OmitEmpty(), TOLM_FIELD(Untrusted).Json("u").OmitEmpty(),
                            TOLM_FIELD(VerificationCode).Json("v").OmitEmpty());
  }
};

// The value stored under a session id, and the row auth.sign_in answers. Generation is
// that of the user's sign-in record when the session was opened; the session ends when the
// record's moves on. Sessions stored before generations were counted read as 0.
struct Session {
  std::uint64_t UserID = 0;
  std::uint64_t Generation = 0;
  std::string Error;             // never serialised
  std::string VerificationCode;  // never serialised
  template <class = void>
  static constexpr auto Fields() {
    using Self = Session;
    return record::Describe(TOLM_FIELD(UserID).Json("u").Db("user_id"),
                            TOLM_FIELD(Generation).Json("g").OmitEmpty().Db("session_generation"),
                            TOLM_FIELD(Error).NoJson().Db("error"), TOLM_FIELD(VerificationCode).NoJson().Db("vc"));
  }
};

}  // namespace services::auth::response
