// The error value of the whole system. An error carries a code, chosen by what the caller
// does next (show "not found", show the form again, refuse, retry later, report), beside
// the exact text that travels on the wire and that pages and services answer ("NOT_FOUND",
// "USED_PASSWORD"), and for errors made with lib::errors::New the call stack of their creation.
// Callers branch on the code; the text is for the peer and the log.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {

enum class Code {
  kInternal,     // a fault of ours or of a store: logged, answered as a server error
  kNotFound,     // the thing asked for does not exist (or is not the caller's to see)
  kInvalid,      // the input is wrong; asking again with other input may succeed
  kForbidden,    // the caller may not do this
  kConflict,     // the state of the data forbids it now (taken name, used password, stale edit)
  kUnavailable,  // a peer or store did not answer; the same call may succeed later
};

// The code's own name ("not found"), for logs and test messages.
std::string_view CodeName(Code code);

// The code the system gives a wire text when nothing else says: the texts of the table in
// error.cpp keep their code wherever they are read back (a service's answer, a stored
// failure); every other text is internal.
Code CodeOfText(std::string_view text);

class Error {
 public:
  Error() = default;
  // A text from the wire or a lower layer: its code comes from the table of known texts.
  explicit Error(std::string text, std::string stack = {})
      : code_(CodeOfText(text)), text_(std::move(text)), stack_(std::move(stack)) {}
  Error(Code code, std::string text, std::string stack = {})
      : code_(code), text_(std::move(text)), stack_(std::move(stack)) {}

  Code code() const { return code_; }
  const std::string& Text() const { return text_; }
  const std::string& Stack() const { return stack_; }
  bool Is(Code code) const { return code_ == code; }

  // Equal errors have the same code and text; stacks do not count.
  friend bool operator==(const Error& a, const Error& b) { return a.code_ == b.code_ && a.text_ == b.text_; }

 private:
  Code code_ = Code::kInternal;
  std::string text_;
  std::string stack_;
};

// A value or an error; dropping one unread does not compile.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

inline std::unexpected<Error> Fail(Code code, std::string text) {
  return std::unexpected<Error>(Error(code, std::move(text)));
}
// An error whose code follows from its text (the table of known texts, else internal).
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// Wire texts shared across the system; a service's own texts live beside the service and
// join the table in error.cpp when callers must branch on them.
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kForbidden = "FORBIDDEN";
inline constexpr std::string_view kNotAuthorised = "NOT_AUTHORISED";

}  // namespace base
