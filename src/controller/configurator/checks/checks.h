// Checks the catalog forms share: texts bounded in characters, addresses without control
// characters, and a field message for a posted value holding U+0000, which the form reader
// refuses before any field sees it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/jvezede/jvezede.h"
#include "lib/vezede/vezede.h"
#include "platform/http/http.h"

namespace controller::configurator::checks {

inline constexpr std::string_view kNulMessage = "Поле содержит недопустимый символ U+0000";
inline constexpr std::string_view kControlMessage = "Адрес не должен содержать переводов строки и управляющих символов";

// "Не более <max> символов".
std::string TooLong(std::size_t max);

// At most max characters of UTF-8, with the message of TooLong.
lib::vezede::ValidatorPtr MaxChars(std::size_t max);
// The text form is at most max bytes of UTF-8: a Cyrillic letter counts twice.
class MaxBytes final : public lib::vezede::Validator {
 public:
  MaxBytes(std::string message, std::size_t max) : message_(std::move(message)), max_(max) {}
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return message_; }

 private:
  std::string message_;
  std::size_t max_;
};

// No control character (helper::HasControl) in the text form.
lib::vezede::ValidatorPtr NoControl(std::string message = std::string(kControlMessage));

// The input names of a form-encoded body whose value holds an escaped U+0000; none for any
// other body.
std::vector<std::string> NulInputs(const http::Request& r);

// Sets the message on every element of the reply posted under one of the inputs (an input
// of a list element starts with the element's name and "["); true when one was set.
bool MarkInputs(lib::jvezede::Form& reply, const std::vector<std::string>& inputs, std::string_view message);

// Field messages by field name, for checks that need more than the field's own value.
using Messages = std::map<std::string, std::string, std::less<>>;

// Sets each message on the reply element of its field of the form.
void SetMessages(lib::jvezede::Form& reply, const lib::jvezede::JVezede& form, const Messages& messages);

}  // namespace controller::configurator::checks
