/*
 * Pins how an error gets its code from its text, when an explicit code takes over, and what
 * equality compares. One table sends each text through the free function, the Error constructor
 * and a failed Result, so the three routes must agree. The later tests supply the code themselves
 * and check that the text is then carried along without being interpreted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/base/error.h"
#include "support/matchers.h"

namespace {

using base::Code;
using testsupport::IsErrorWith;

TEST(Error, KnownWireTextsKeepTheirCode) {
  struct Case {
    std::string text;
    Code code;
  };
  // Matching is exact about case and spaces, so "NOT_FOUND " with its trailing space falls to
  // kInternal. "Invalid params:" needs something after it: with " request.Login" it is kInvalid,
  // alone it is kInternal.
  const Case cases[] = {
      {"NOT_FOUND", Code::kNotFound},
      {"SESSION_NOT_FOUND", Code::kNotFound},
      {"FORBIDDEN", Code::kForbidden},
      {"NOT_AUTHORISED", Code::kForbidden},
      {"INVALID_PASSWORD", Code::kInvalid},
      {"INVALID_VERIFICATION_CODE", Code::kInvalid},
      {"SESSION_DECODE_ERROR", Code::kInvalid},
      {"USED_PASSWORD", Code::kConflict},
      {"ALREADY_EXISTS", Code::kConflict},
      {"USER_LOCKED", Code::kForbidden},
      {"TOKEN_EXPIRED", Code::kInvalid},
      {"Invalid params: request.Login", Code::kInvalid},
      {"NF: Auth.Nothing", Code::kNotFound},
      {"Invalid params:", Code::kInternal},
      {"NO_SUBSCRIBERS", Code::kUnavailable},
      {"i/o timeout", Code::kUnavailable},
      // Anything else, a near miss included, is internal.
      {"not_found", Code::kInternal},
      {"NOT_FOUND ", Code::kInternal},
      {"", Code::kInternal},
      {"boom", Code::kInternal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::CodeOfText(c.text), c.code) << c.text;
    EXPECT_EQ(base::Error(c.text).code(), c.code) << c.text;
    base::Result<int> failed = base::Fail(c.text);
    EXPECT_THAT(failed, IsErrorWith(c.code, c.text));
  }
}

TEST(Error, AnExplicitCodeWinsOverTheText) {
  base::Error e(Code::kConflict, "NOT_FOUND", "stack");
  EXPECT_EQ(e.code(), Code::kConflict);
  EXPECT_TRUE(e.Is(Code::kConflict));
  EXPECT_FALSE(e.Is(Code::kNotFound));
  EXPECT_EQ(e.Text(), "NOT_FOUND");
  EXPECT_EQ(e.Stack(), "stack");
  base::Result<> failed = base::Fail(Code::kUnavailable, "redis: nil");
  EXPECT_THAT(failed, IsErrorWith(Code::kUnavailable, "redis: nil"));
  EXPECT_EQ(base::Error().code(), Code::kInternal);
}

TEST(Error, EqualityIsCodeAndTextNotStack) {
  EXPECT_EQ(base::Error(Code::kInvalid, "x", "a"), base::Error(Code::kInvalid, "x", "b"));
  EXPECT_NE(base::Error(Code::kInvalid, "x"), base::Error(Code::kConflict, "x"));
  EXPECT_NE(base::Error(Code::kInvalid, "x"), base::Error(Code::kInvalid, "y"));
  // Equality ignores where the code came from: one derived from the text equals the same code
  // given explicitly.
  EXPECT_EQ(base::Error("FORBIDDEN"), base::Error(Code::kForbidden, "FORBIDDEN"));
}

}  // namespace
