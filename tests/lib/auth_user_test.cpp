/*
 * Checks how lib::auth::User travels as JSON and how it decides access. The first test writes a
 * user with record::MarshalString, inspects the keys, and decodes the text of a filled one into a
 * second user. The other calls HasAccess with no checker and then with lib::rights::AccessChecker,
 * for an ordinary user and an administrator with the same rights.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/rights/rights.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace {

TEST(AuthUser, JsonKeysAndTheSessionIdNeverTravels) {
  lib::auth::User empty;
  empty.SessionID = "secret-session";
  auto text = record::MarshalString(empty);
  auto j = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  // There is no "r" key for a user without rights; it appears below once Rights is filled.
  EXPECT_EQ(keys, (std::vector<std::string>{"e", "f", "g", "i", "n", "o", "p", "s", "y"}));
  EXPECT_EQ(text.find("secret-session"), std::string::npos);

  lib::auth::User full;
  full.UserID = 7;
  full.IsAdmin = true;
  full.EmailIsNotConfirmed = true;
  full.Rights = {5000, 5001};
  full.Childs = {3, 4};
  full.TimezoneID = 2;
  full.Phone = "+7";
  auto back_text = record::MarshalString(full);
  lib::auth::User back;
  ASSERT_TRUE(record::Decode(nlohmann::json::parse(back_text), back));
  EXPECT_EQ(back.Rights, full.Rights);
  EXPECT_EQ(back.Childs, full.Childs);
  EXPECT_TRUE(back.IsAdmin && back.EmailIsNotConfirmed);
  EXPECT_EQ(back.TimezoneID, 2);
  EXPECT_NE(back_text.find(R"("r":[5000,5001])"), std::string::npos);
}

TEST(AuthUser, AccessFailsClosedWithoutAChecker) {
  lib::auth::User user;
  user.UserID = 1;
  user.Rights = {5000, 5001};
  lib::auth::User admin = user;
  admin.IsAdmin = true;
  EXPECT_FALSE(user.HasAccess(nullptr, "procedure"));
  // Without a checker even the empty label is refused, though AccessChecker grants it in the first
  // row below; an administrator passes with no checker at all.
  EXPECT_FALSE(user.HasAccess(nullptr, ""));
  EXPECT_TRUE(admin.HasAccess(nullptr, "no/such/label"));
  struct {
    std::string_view label;
    bool user, admin;
  } cases[] = {{"", true, true},
               {"procedure", true, true},
               {"procedure/edit", true, true},
               {"contracts", false, true},
               {"no/such/label", false, true}};
  // An unknown label is refused to the ordinary user, just like "contracts", which rights 5000 and
  // 5001 do not open.
  for (const auto& c : cases) {
    EXPECT_EQ(user.HasAccess(lib::rights::AccessChecker, c.label), c.user) << c.label;
    EXPECT_EQ(admin.HasAccess(lib::rights::AccessChecker, c.label), c.admin) << c.label;
  }
}

}  // namespace
