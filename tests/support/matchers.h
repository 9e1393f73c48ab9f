// Matchers over results, so that a test never reads the error of a result it has not checked:
//   EXPECT_THAT(client.GetRole(1, 2), IsError("NOT_FOUND"));
//   EXPECT_THAT(saved, IsErrorCode(base::Code::kConflict));
//   ASSERT_THAT(answer, IsOk());
//   EXPECT_THAT(listened, IsErrorMatching(HasSubstr("in use")));
// A mismatch prints the error's code and text, or that the result holds a value.
//
// One matcher class whose only template is a one-line member: every result type a test checks
// adds that line and gmock's small glue, not a whole matcher implementation (the per-type code
// of gmock's MATCHER macros was a large part of the test build).
#pragma once

#include <gmock/gmock.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace testsupport {

// "<code name> \"<text>\"" of an error, for mismatch messages.
inline std::string Describe(const base::Error& e) {
  return std::string(base::CodeName(e.code())) + " \"" + e.Text() + "\"";
}

class ResultMatcher {
 public:
  using is_gtest_matcher = void;

  // Holds a value.
  ResultMatcher() = default;
  // Fails; with a code, with a text matcher, or both when given.
  ResultMatcher(std::optional<base::Code> code, std::optional<testing::Matcher<const std::string&>> text,
                std::string description)
      : fails_(true), code_(code), text_(std::move(text)), description_(std::move(description)) {}

  template <typename R>
  bool MatchAndExplain(const R& result, std::ostream* os) const {
    return Judge(result.has_value() ? nullptr : &result.error(), os);
  }

  void DescribeTo(std::ostream* os) const { *os << (fails_ ? description_ : std::string("holds a value")); }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "not (" << (fails_ ? description_ : "holds a value") << ")";
  }

 private:
  // `error` is null when the result holds a value.
  bool Judge(const base::Error* error, std::ostream* os) const {
    if (error == nullptr) {
      if (fails_ && os != nullptr) *os << "holds a value";
      return !fails_;
    }
    if (os != nullptr) *os << "fails with " << Describe(*error);
    if (!fails_) return false;
    if (code_ && error->code() != *code_) return false;
    return !text_ || text_->Matches(error->Text());
  }

  bool fails_ = false;
  std::optional<base::Code> code_;
  std::optional<testing::Matcher<const std::string&>> text_;
  std::string description_;
};

inline ResultMatcher IsOk() { return {}; }

inline ResultMatcher IsError(std::string_view text) {
  return {std::nullopt, testing::Matcher<const std::string&>(testing::Eq(std::string(text))),
          "fails with the text \"" + std::string(text) + "\""};
}

inline ResultMatcher IsErrorCode(base::Code code) {
  return {code, std::nullopt, "fails with the code " + std::string(base::CodeName(code))};
}

// Both at once: the wire text and the code the caller branches on.
inline ResultMatcher IsErrorWith(base::Code code, std::string_view text) {
  return {code, testing::Matcher<const std::string&>(testing::Eq(std::string(text))),
          "fails with " + std::string(base::CodeName(code)) + " \"" + std::string(text) + "\""};
}

// The error's text against another matcher: IsErrorMatching(HasSubstr("in use")).
template <typename M>
ResultMatcher IsErrorMatching(M&& text_matcher) {
  testing::Matcher<const std::string&> text =
      testing::SafeMatcherCast<const std::string&>(std::forward<M>(text_matcher));
  std::string description = "fails with a text that " + testing::DescribeMatcher<const std::string&>(text);
  return {std::nullopt, std::move(text), std::move(description)};
}

}  // namespace testsupport
