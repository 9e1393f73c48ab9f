// The message that tells a user how to set a new password after a reset, in the format the
// mail sender reads from the "sendmail" queue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/record/record.h"

namespace services::password {

inline constexpr std::string_view kMailQueue = "sendmail";
inline constexpr std::string_view kMailType = "password";
// The "general" setting with the address users open the system at.
inline constexpr std::string_view kPublicUrlKey = "public-url";
inline constexpr std::string_view kDefaultPublicUrl = "http://localhost:8080";

// One queued mail: recipients, subject, body, HTML flag, kind, embedded image paths.
struct MailMessage {
  std::vector<std::string> To;
  std::string Subject;
  std::string Body;
  bool IsHTML = false;
  std::string Type;
  std::vector<std::string> Embeded;  // never null in the JSON

  template <class = void>
  static constexpr auto Fields() {
    using Self = MailMessage;
    return record::Describe(TOLM_FIELD(To).Json("t"), TOLM_FIELD(Subject).Json("s"), TOLM_FIELD(Body).Json("b"),
                            TOLM_FIELD(IsHTML).Json("i").OmitEmpty(), TOLM_FIELD(Type).Json("T"),
                            TOLM_FIELD(Embeded).Json("e"));
  }
};

// What a reset hands to the mail.
struct ResetLetter {
  std::string email;
  std::string login;
  std::string name;  // first and middle name, may be empty
  std::string token;
  std::string expires_at;  // "dd.mm.yyyy hh:mm" UTC
};

// The address of the page that takes the token: base (trailing slashes dropped) +
// "/password/confirm/" + token + "/".
std::string ConfirmLink(std::string_view public_url, std::string_view token);

// The plain-text mail with the confirmation link.
MailMessage ResetMail(const ResetLetter& letter, std::string_view public_url);

}  // namespace services::password
