// The error value of the whole system: a text that callers compare ("NOT_FOUND")
// and, for errors made with errors::New, the call stack of their creation.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string stack = {})
      : message_(std::move(message)), stack_(std::move(stack)) {}

  const std::string& Text() const { return message_; }
  const std::string& Stack() const { return stack_; }
  bool Is(std::string_view text) const { return message_ == text; }

  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
  std::string stack_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline constexpr std::string_view kNotFound = "NOT_FOUND";

}  // namespace base
