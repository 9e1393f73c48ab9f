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
    return record::Describe(
        record::F("Login", &Login::Login).Json("l"), record::F("Password", &Login::Password).Json("p"),
        record::F("VerificationCode", &Login::VerificationCode).Json("v").OmitEmpty(),
        record::F("IPAddress", &Login::IPAddress).Json("i"), record::F("AppKey", &Login::AppKey).Json("a"),
        record::F("CookieOptions", &Login::CookieOptions).Json("c"));
  }
};

struct GetAuthUser {
  static constexpr std::string_view kTypeName = "request.GetAuthUser";
  std::string SessionID;
  bool IsValid() const { return !SessionID.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("SessionID", &GetAuthUser::SessionID).Json("s"));
  }
};

struct Logout {
  static constexpr std::string_view kTypeName = "request.Logout";
  std::string SessionID;
  bool IsValid() const { return !SessionID.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("SessionID", &Logout::SessionID).Json("s"));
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
    return record::Describe(record::F("SessionID", &KeepSession::SessionID).Json("s"));
  }
};

}  // namespace services::auth::request
