// The password pages: the signed-in user's own change (a JSON form shown in a
// dialog), a new password by a reset token, and the organisation's policy.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "lib/vezede/vezede.h"
#include "platform/record/record.h"
#include "services/password/client.h"

namespace controller::password {

// The token page's form.
struct ConfirmPassword {
  std::string Password;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConfirmPassword;
    return record::Describe(TOLM_FIELD(Password).With("form", "password"));
  }
};

// Passes when the bound old/new pair carries no message of its mapper; the
// message is that one. One per request: it remembers the last message.
class PasswordChangeValidator final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return message_; }

 private:
  mutable std::string message_;
};

// The composition rules need every count typed in range (the mapper's message) and a
// minimum length of at least 4 ("Min >= 4"). One per request: it remembers the last message.
class PolicyValidator final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return message_; }

 private:
  mutable std::string message_;
};

// The policy's periods as people write them: "3 месяца", "90 дней", "1 день 12 часов". The
// database's own interval text ("3 mons", "1 day 12:00:00") reads the same way in Russian on the
// page, and a typed period gets the database's unit names; other words pass unchanged, so
// the database's own syntax is still accepted and a wrong period is still refused there.
std::string IntervalForPeople(std::string_view stored);
std::string IntervalForDatabase(std::string_view typed);

// The JSON form's texts.
inline constexpr std::string_view kChangeTitle = "Смена пароля";
inline constexpr std::string_view kChangeButton = "Сменить";

// The routes: "/password/edit-policy/", "/password/change/", "/password/confirm/:TokenID/".
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::password
