// A commission member's user data, kept as JSON text with the member.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/commission/commission.h"
#include "platform/record/json.h"
#include "support/matchers.h"

namespace {

using testsupport::IsOk;

// Parses a member's stored JSON text into its user record and serialises that record again. The
// written text is parsed before comparison, so key order does not matter.
TEST(CommissionMember, UserDataReadsFromItsTextAndWritesOnlyFilledKeys) {
  lib::commission::Member m;
  m.UserMeta = R"({"q": 9, "o": "Анна", "p": "Кузнецова", "j": true})";
  ASSERT_THAT(m.Unmarshal(), IsOk());
  EXPECT_EQ(m.User.UserID, 9u);
  EXPECT_EQ(m.User.UserFirstname, "Анна");
  EXPECT_TRUE(m.User.IsShef);
  EXPECT_EQ(nlohmann::json::parse(record::MarshalString(m.User)),
            (nlohmann::json{{"q", 9}, {"o", "Анна"}, {"p", "Кузнецова"}, {"j", true}}));
  // A default user still writes q as 0, while its unset names and false flag are left out.
  EXPECT_EQ(nlohmann::json::parse(record::MarshalString(lib::commission::User{})), (nlohmann::json{{"q", 0}}));

  // Text that is not JSON must come back as a failed result.
  m.UserMeta = "not json";
  EXPECT_FALSE(m.Unmarshal());
}

}  // namespace
