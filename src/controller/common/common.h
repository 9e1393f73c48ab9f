// The pages with which a visit begins and ends: the root, sign-in, sign-out and
// the usage page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "platform/record/record.h"

namespace controller::common {

// The sign-in form.
struct AuthReq {
  std::string Login;
  std::string Password;
  std::string VerificationCode;

  template <class = void>
  static constexpr auto Fields() {
    using Self = AuthReq;
    return record::Describe(TOLM_FIELD(Login).With("form", "login"), TOLM_FIELD(Password).With("form", "password"),
                            TOLM_FIELD(VerificationCode).With("form", "verification_code"));
  }
};

// Field messages and the captcha size of the sign-in page.
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kUntrusted = "UNTRUSTED";
inline constexpr double kCaptchaFontSize = 24;
inline constexpr int kCaptchaWidth = 210;
inline constexpr int kCaptchaHeight = 35;

// Where a successful sign-in goes: the "url" value (already decoded once by the
// query parser) when it is a local path of this application, else "/".
std::string RedirectTarget(std::string_view url_value);

// Whether a browser would open the text as a path on this host: it begins with
// one "/", is not "//" or "/\" (another host), and carries no control character,
// white space or broken escape.
bool IsLocalPath(std::string_view target);

// The four routes; the auth client signs in and out.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::common
