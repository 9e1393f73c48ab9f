// Matchers over results, so that a test never reads the error of a result it has not checked:
//   EXPECT_THAT(client.GetRole(1, 2), IsError("NOT_FOUND"));
//   EXPECT_THAT(saved, IsErrorCode(base::Code::kConflict));
//   ASSERT_THAT(answer, IsOk());
//   EXPECT_THAT(listened, IsErrorMatching(HasSubstr("in use")));
// A mismatch prints the error's code and text, or that the result holds a value.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace testsupport {

// "<code name> \"<text>\"" of an error, for mismatch messages.
inline std::string Describe(const base::Error& e) {
  return std::string(base::CodeName(e.code())) + " \"" + e.Text() + "\"";
}

MATCHER(IsOk, "holds a value") {
  if (arg.has_value()) return true;
  *result_listener << "fails with " << Describe(arg.error());
  return false;
}

MATCHER_P(IsError, text, "fails with the text \"" + std::string(std::string_view(text)) + "\"") {
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  *result_listener << "fails with " << Describe(arg.error());
  return arg.error().Text() == std::string_view(text);
}

MATCHER_P(IsErrorCode, code, "fails with the code " + std::string(base::CodeName(code))) {
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  *result_listener << "fails with " << Describe(arg.error());
  return arg.error().code() == code;
}

// The error's text against another matcher: IsErrorMatching(HasSubstr("in use")).
MATCHER_P(IsErrorMatching, text_matcher,
          "fails with a text that " + testing::DescribeMatcher<std::string>(text_matcher)) {
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  *result_listener << "fails with " << Describe(arg.error());
  return testing::Matches(text_matcher)(arg.error().Text());
}

// Both at once: the wire text and the code the caller branches on.
MATCHER_P2(IsErrorWith, code, text,
           "fails with " + std::string(base::CodeName(code)) + " \"" + std::string(std::string_view(text)) + "\"") {
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  *result_listener << "fails with " << Describe(arg.error());
  return arg.error().code() == code && arg.error().Text() == std::string_view(text);
}

}  // namespace testsupport
