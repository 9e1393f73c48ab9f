/*
 * Checks the auth cookie's keyed hash and its pair of values: a hash covers key, salt and value
 * joined in that order, and a generated pair must validate and survive being read back from a
 * request.
 */
#include <gtest/gtest.h>

#include "lib/hash/hash.h"
#include "platform/http/http.h"
#include "services/auth/cookie/cookie.h"

namespace {

TEST(AuthCookie, HashAndPairs) {
  services::auth::cookie::Hash h("key");
  EXPECT_EQ(h.HashString("value", "salt"), lib::hash::FromString("keysaltvalue"));
  EXPECT_TRUE(h.CheckHash("value", lib::hash::FromString("keysaltvalue"), "salt"));
  EXPECT_FALSE(h.CheckHash("value", lib::hash::FromString("keysaltvalue").substr(1), "salt"));
  auto salt = services::auth::cookie::Hash::GetSalt();
  EXPECT_EQ(salt.size(), 10u);
  EXPECT_NE(h.Uniq(), h.Uniq());

  auto cookie = services::auth::cookie::Cookie::New({"", "key", ""});
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->MpopName(), "uid");
  auto pair = cookie->GenerateValues();
  EXPECT_TRUE(cookie->IsValid(pair));
  EXPECT_FALSE(cookie->IsValid({"", pair.Sdc}));
  // One extra character or an empty half has to invalidate the pair.
  EXPECT_FALSE(cookie->IsValid({pair.Mpop + "0", pair.Sdc}));

  http::Request r;
  // The pair arrives in two Cookie headers, behind an unrelated cookie and with one value quoted.
  r.header.Add("Cookie", "theme=dark; uid=" + pair.Mpop);
  r.header.Add("Cookie", "sid=\"" + pair.Sdc + "\"");
  auto read = cookie->Get(r);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Mpop, pair.Mpop);
}

}  // namespace
