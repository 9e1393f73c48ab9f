// Parameters of the auth service's methods.
#pragma once

#include <string>
#include <string_view>

#include "platform/record/record.h"
#include "services/auth/cookie/cookie.h"

namespace services::auth::request {

struct Login {
  static constexpr std::string_view kTypeName = "request.Login";
  std::string Login;
  std::string Password;
  std::string VerificationCode;  // empty when the user typed none
  std::string IPAddress;         // the client address
  std::string AppKey;
  cookie::CookieOptions CookieOptions;

  bool IsValid() const { return !Login.empty() && !Password.empty() && !AppKey.empty() && !IPAddress.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = struct Login;
    return record::Describe(TOLM_FIELD(Login).Json("l"), TOLM_FIELD(Password).Json("p"),
                            TOLM_FIELD(VerificationCode).Json("v").OmitEmpty(), TOLM_FIELD(IPAddress).Json("i"),
                            TOLM_FIELD(AppKey).Json("a"), TOLM_FIELD(CookieOptions).Json("c"));
  }
};

struct GetAuthUser {
  static constexpr std::string_view kTypeName = "request.GetAuthUser";
  std::string SessionID;
  bool IsValid() const { return !SessionID.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = GetAuthUser;
    return record::Describe(TOLM_FIELD(SessionID).Json("s"));
  }
};

struct Logout {
  static constexpr std::string_view kTypeName = "request.Logout";
  std::string SessionID;
  bool IsValid() const { return !SessionID.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = Logout;
    return record::Describe(TOLM_FIELD(SessionID).Json("s"));
  }
};

// The session that has just changed its user's password, to be carried over to the new
// generation; every other session of the user stays ended.
struct KeepSession {
  static constexpr std::string_view kTypeName = "request.KeepSession";
  std::string SessionID;
  bool IsValid() const { return !SessionID.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = KeepSession;
    return record::Describe(TOLM_FIELD(SessionID).Json("s"));
  }
};

}  // namespace services::auth::request
