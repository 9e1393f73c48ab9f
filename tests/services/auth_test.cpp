#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "lib/hash/hash.h"
#include "lib/net/ip/ip.h"
#include "platform/record/json.h"
#include "services/auth/renewals.h"
#include "services/auth_fixture.h"

namespace {

using authtest::AuthSuite;
using authtest::kPassword;
using authtest::Org;

class AuthService : public AuthSuite {
 protected:
  base::Result<lib::auth::User> UserOf(const std::string& cookies) {
    http::Response w;
    return Client()->GetAuthUser(WithCookies(cookies), w);
  }
  // Clears a login's failure counter between cases.
  void Forget(std::string_view login) {
    ASSERT_TRUE(Pool().Exec("DELETE FROM auth.login_attempts WHERE login_key = lower($1)", db::Args(login)));
  }
};

TEST_F(AuthService, TwoSignInsGiveTwoUsableSessionsWithSafeCookies) {
  http::Response w1, w2;
  auto a = Client()->Login("Clerk", kPassword, "192.0.2.1", "", w1);
  auto b = Client()->Login("clerk", kPassword, "192.0.2.1", "", w2);
  ASSERT_TRUE(a && b) << (a ? b.error().Text() : a.error().Text());
  ASSERT_TRUE(a->CookieValue && b->CookieValue);
  EXPECT_NE(a->CookieValue->Mpop, b->CookieValue->Mpop);
  EXPECT_EQ(a->CookieValue->Mpop.size(), 64u);

  std::vector<std::string> set_cookies;
  for (const auto& [name, value] : w1.Header().All())
    if (name == "Set-Cookie") set_cookies.push_back(value);
  ASSERT_EQ(set_cookies.size(), 2u);
  EXPECT_TRUE(set_cookies[0].starts_with("uid=" + a->CookieValue->Mpop + ";"));
  EXPECT_TRUE(set_cookies[1].starts_with("sid=" + a->CookieValue->Sdc + ";"));
  for (const auto& c : set_cookies) {
    for (std::string_view attr : {"; Path=/", "; HttpOnly", "; Secure", "; SameSite=Lax"})
      EXPECT_NE(c.find(attr), std::string::npos) << c << " lacks " << attr;
    EXPECT_EQ(c.find("Expires"), std::string::npos) << c;
  }
  // "sid" is the keyed digest of the hash cookie's name salted with the session id.
  EXPECT_EQ(a->CookieValue->Sdc,
            lib::hash::FromString(std::string(authtest::kCookieKey) + a->CookieValue->Mpop + "sid"));

  for (const auto* cookies : {&w1, &w2}) {
    auto header = CookieHeader(*cookies);
    auto user = UserOf(header);
    ASSERT_TRUE(user) << user.error().Text();
    EXPECT_EQ(user->UserID, Organisation().clerk);
    EXPECT_EQ(user->SessionID, SessionOf(header));
  }
  // The stored value is exactly the session record.
  auto stored = Redis()->Get(a->CookieValue->Mpop);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, R"({"u":)" + std::to_string(Organisation().clerk) + "}");
  EXPECT_GT(Ttl(a->CookieValue->Mpop), 86000);
}

// A session lives one day from sign-in and one day again from every use; once expired, its
// cookie signs nobody in.
TEST_F(AuthService, SessionLivesADayFromItsLastUse) {
  constexpr long long kDay = 86400;
  auto cookies = SignIn("plain");
  ASSERT_FALSE(cookies.empty());
  const std::string sid = SessionOf(cookies);
  EXPECT_GT(Ttl(sid), kDay - 60) << "a day from sign-in";
  EXPECT_LE(Ttl(sid), kDay);

  // Most of the day has gone by; using the session gives it the whole day again.
  ASSERT_TRUE(RawRedis()->Do({"EXPIRE", sid, "100"}));
  ASSERT_LE(Ttl(sid), 100);
  ASSERT_THAT(UserOf(cookies), testsupport::IsOk());
  // The renewal goes out a moment after the use, with those of other uses.
  for (int i = 0; i < 500 && Ttl(sid) <= 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(Ttl(sid), kDay - 60) << "use renews the day";
  EXPECT_LE(Ttl(sid), kDay);

  // The day runs out.
  ASSERT_TRUE(RawRedis()->Do({"PEXPIRE", sid, "1"}));
  for (int i = 0; i < 500 && Ttl(sid) != -2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Ttl(sid), -2) << "the session is still stored";
  EXPECT_THAT(UserOf(cookies), testsupport::IsErrorWith(base::Code::kNotFound, "SESSION_NOT_FOUND"));
  EXPECT_EQ(Ttl(sid), -2) << "a refused session is not stored again";
}

// Uses are renewed together, after them: a renewal gives a session its day again and nothing
// else, so a session ended or moved on between its use and its renewal stays as it became.
TEST_F(AuthService, ARenewalKeepsWhatTheSessionBecameMeanwhile) {
  const std::string at = "renewal-" + std::to_string(::getpid()) + "-";
  const std::string used = at + "used", ended = at + "ended", moved = at + "moved";
  ASSERT_TRUE(RawRedis()->Do({"SETEX", used, "100", R"({"u":1,"g":0})"}));
  ASSERT_TRUE(RawRedis()->Do({"SETEX", ended, "100", R"({"u":1,"g":0})"}));
  ASSERT_TRUE(RawRedis()->Do({"SETEX", moved, "100", R"({"u":1,"g":0})"}));
  {
    // A gather longer than the test, so that only the stop sends the renewals.
    services::auth::Renewals renewals([] { return std::shared_ptr<lib::redis2::Client>(Redis()); }, 86400,
                                      std::chrono::minutes(10));
    for (const auto& id : {used, ended, moved, used}) renewals.Add(id);
    ASSERT_TRUE(RawRedis()->Do({"DEL", ended}));
    ASSERT_TRUE(RawRedis()->Do({"SETEX", moved, "100", R"({"u":1,"g":1})"}));
    EXPECT_LE(Ttl(used), 100) << "renewed before the gather ended";
  }
  EXPECT_GT(Ttl(used), 86400 - 60);
  EXPECT_EQ(Ttl(ended), -2) << "an ended session came back";
  EXPECT_GT(Ttl(moved), 86400 - 60);
  auto value = RawRedis()->Do({"GET", moved});
  ASSERT_THAT(value, testsupport::IsOk());
  EXPECT_EQ(value->str, R"({"u":1,"g":1})") << "the renewal wrote an older value back";
}

TEST_F(AuthService, LoadsRightsOverGroupsAndTheSubtree) {
  const Org& o = Organisation();
  struct Case {
    std::string login;
    std::uint64_t id;
    std::vector<std::uint64_t> rights;
    std::vector<std::uint64_t> childs;
    std::string type;
    bool head;
  } cases[] = {
      // own role {5000,5001} + group 1 {7000,7006} + group 2 {7000,7011}; the other organisation's role is ignored
      {"clerk", o.clerk, {5000, 5001, 7000, 7006, 7011}, {o.dept, o.team}, "structural_subdivision", false},
      {"plain", o.plain, {}, {o.team}, "structural_subdivision", false},
      {"admin", o.admin, {}, {o.head, o.dept, o.team, o.other}, "-", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    auto cookies = SignIn(c.login);
    ASSERT_FALSE(cookies.empty());
    auto user = UserOf(cookies);
    ASSERT_TRUE(user) << user.error().Text();
    EXPECT_EQ(user->UserID, c.id);
    EXPECT_EQ(user->Login, c.login);
    EXPECT_EQ(user->Rights, c.rights);
    auto childs = user->Childs;
    std::sort(childs.begin(), childs.end());
    EXPECT_EQ(childs, c.childs);
    EXPECT_EQ(user->SubdivisionType, c.type);
    EXPECT_EQ(user->IsHeadCompany, c.head);
    EXPECT_EQ(user->OrganizationID, o.org);
    EXPECT_EQ(user->TimezoneID, 3);
    EXPECT_TRUE(user->EmailIsNotConfirmed);
    EXPECT_FALSE(user->PasswordIsExpired());
  }
}

TEST_F(AuthService, BlockedUserIsRefusedOnTheNextRequestAndNotRenewed) {
  auto cookies = SignIn("outsider");
  ASSERT_FALSE(cookies.empty());
  std::string sid = SessionOf(cookies);
  // A use renews the session a moment after it; that renewal is in before the block.
  ASSERT_TRUE(RawRedis()->Do({"EXPIRE", sid, "100"}));
  ASSERT_TRUE(UserOf(cookies));
  for (int i = 0; i < 500 && Ttl(sid) <= 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(Ttl(sid), 100);
  ASSERT_TRUE(RawRedis()->Do({"EXPIRE", sid, "100"}));
  ASSERT_TRUE(
      Pool().Exec("UPDATE passport.users SET is_blocked = true WHERE user_id = $1", db::Args(Organisation().outsider)));
  auto refused = UserOf(cookies);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "NOT_FOUND");
  EXPECT_LE(Ttl(sid), 100);  // still there, not renewed
  EXPECT_GT(Ttl(sid), 0);

  // Nor can the blocked user sign in again; the refusal names the block only with the right password.
  http::Response w;
  auto again = Client()->Login("outsider", kPassword, "192.0.2.1", "", w);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "USER_BLOCKED");
  auto wrong = Client()->Login("outsider", "guess", "192.0.2.1", "", w);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "INVALID_LOGIN_OR_PASSWORD");
  ASSERT_TRUE(Pool().Exec("UPDATE passport.users SET is_blocked = false WHERE user_id = $1",
                          db::Args(Organisation().outsider)));
  Forget("outsider");
}

TEST_F(AuthService, BrokenSessionsAndForgedCookies) {
  // An undecodable value is deleted at its first use.
  auto cookies = SignIn("plain");
  std::string sid = SessionOf(cookies);
  ASSERT_TRUE(Redis()->SetEx(sid, "not json", 100));
  auto broken = UserOf(cookies);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "SESSION_DECODE_ERROR");
  EXPECT_THAT(Redis()->Get(sid), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  auto gone = UserOf(cookies);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "SESSION_NOT_FOUND");

  // A forged pair never reaches the service: a client whose service is unreachable still
  // answers "Invalid cookie", and the real one does the same.
  auto good = SignIn("plain");
  std::string good_sid = SessionOf(good);
  auto dead_locator = lib::discovery::locator::Locator::New();
  dead_locator->Init();
  dead_locator->Set("auth", "127.0.0.1:1");
  auto dead = services::auth::Client::New(std::string(authtest::kAppKey), std::string(authtest::kCookieKey),
                                          lib::rpc::client::New("auth", *dead_locator));
  ASSERT_TRUE(dead);
  std::string forged_sid = std::string(64, 'a');
  for (const std::string& header : {"uid=" + good_sid + "; sid=" + forged_sid, "uid=" + good_sid, std::string(),
                                    "sid=" + lib::hash::FromString(std::string(authtest::kCookieKey) + "sid")}) {
    SCOPED_TRACE(header);
    http::Response w;
    for (const auto& client : {Client(), *dead}) {
      auto user = client->GetAuthUser(WithCookies(header), w);
      ASSERT_FALSE(user);
      EXPECT_EQ(user.error().Text(), "Invalid cookie");
    }
  }
  // A pair signed with another key is forged too.
  auto other = services::auth::Client::New(std::string(authtest::kAppKey), "otherkey", Services()->Rpc("auth"));
  http::Response w;
  EXPECT_THAT(other->get()->GetAuthUser(WithCookies(good), w), testsupport::IsError("Invalid cookie"));
}

TEST_F(AuthService, LogoutEndsTheSessionAndAlwaysClearsCookies) {
  auto cookies = SignIn("plain");
  http::Response w;
  ASSERT_TRUE(Client()->Logout(WithCookies(cookies), w));
  EXPECT_THAT(Redis()->Get(SessionOf(cookies)), testsupport::IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  http::Response bare;
  ASSERT_TRUE(Client()->Logout(WithCookies(""), bare));
  for (const http::Response* r : {&w, &bare}) {
    int cleared = 0;
    for (const auto& [name, value] : r->Header().All()) {
      if (name != "Set-Cookie") continue;
      ++cleared;
      EXPECT_TRUE(value.starts_with("uid=;") || value.starts_with("sid=;")) << value;
      EXPECT_NE(value.find("; Expires="), std::string::npos) << value;
    }
    EXPECT_EQ(cleared, 2);
  }
}

TEST_F(AuthService, FailedAttemptsLeadToAVerificationCode) {
  Forget("clerk");
  http::Response w;
  // Unknown logins and wrong passwords are refused alike.
  auto unknown = Client()->Login("nobody-here", "x", "192.0.2.1", "", w);
  ASSERT_FALSE(unknown);
  for (int i = 0; i < 5; ++i) {
    auto wrong = Client()->Login("clerk", "wrong", "192.0.2.1", "", w);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Text(), unknown.error().Text());
  }
  EXPECT_EQ(unknown.error().Text(), "INVALID_LOGIN_OR_PASSWORD");

  // Past the policy's limit even the right password needs the code; no cookie is written.
  http::Response untrusted;
  auto first = Client()->Login("clerk", kPassword, "192.0.2.1", "", untrusted);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->Untrusted);
  EXPECT_FALSE(first->CookieValue);
  EXPECT_EQ(first->VerificationCode.size(), 6u);
  EXPECT_TRUE(CookieHeader(untrusted).empty());

  // A wrong code draws a new one; the old one is spent.
  auto second = Client()->Login("clerk", kPassword, "192.0.2.1", "000000x", untrusted);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Untrusted);
  auto stale = Client()->Login("clerk", kPassword, "192.0.2.1", first->VerificationCode, untrusted);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->Untrusted);

  http::Response signed_in;
  auto ok = Client()->Login("clerk", kPassword, "192.0.2.1", stale->VerificationCode, signed_in);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_FALSE(ok->Untrusted);
  ASSERT_TRUE(ok->CookieValue);
  EXPECT_TRUE(UserOf(CookieHeader(signed_in)));
  // Success clears the counter.
  EXPECT_FALSE(SignIn("clerk").empty());

  // A lower limit in the organisation's policy applies.
  ASSERT_TRUE(
      Pool().Exec("INSERT INTO password.policy (organization_id, max_login_attempts) VALUES ($1, 1) "
                  "ON CONFLICT (organization_id) DO UPDATE SET max_login_attempts = 1",
                  db::Args(Organisation().org)));
  ASSERT_FALSE(Client()->Login("clerk", "wrong", "192.0.2.1", "", w));
  auto limited = Client()->Login("clerk", kPassword, "192.0.2.1", "", w);
  ASSERT_TRUE(limited);
  EXPECT_TRUE(limited->Untrusted);
  ASSERT_TRUE(Pool().Exec("DELETE FROM password.policy WHERE organization_id = $1", db::Args(Organisation().org)));
  Forget("clerk");
}

// With lock_on_errors the policy's limit locks the account for lock_interval instead of
// asking for a code; only the right password learns of the lock.
TEST_F(AuthService, PolicyLocksTheAccountAfterFailedAttempts) {
  Forget("clerk");
  ASSERT_TRUE(
      Pool().Exec("INSERT INTO password.policy (organization_id, max_login_attempts, lock_on_errors, "
                  "lock_interval) VALUES ($1, 2, true, '1 hour') ON CONFLICT (organization_id) DO UPDATE "
                  "SET max_login_attempts = 2, lock_on_errors = true, lock_interval = '1 hour'",
                  db::Args(Organisation().org)));
  http::Response w;
  for (int i = 0; i < 2; ++i) {
    auto wrong = Client()->Login("clerk", "wrong", "192.0.2.1", "", w);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Text(), "INVALID_LOGIN_OR_PASSWORD");
  }
  auto locked = Client()->Login("clerk", kPassword, "192.0.2.1", "", w);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().Text(), "USER_LOCKED");
  auto still_wrong = Client()->Login("clerk", "wrong", "192.0.2.1", "", w);
  ASSERT_FALSE(still_wrong);
  EXPECT_EQ(still_wrong.error().Text(), "INVALID_LOGIN_OR_PASSWORD");

  // When the lock has run out the right password signs in and the count starts afresh.
  ASSERT_TRUE(
      Pool().Exec("UPDATE auth.login_attempts SET locked_until = now() - interval '1 second' "
                  "WHERE login_key = 'clerk'"));
  http::Response signed_in;
  auto ok = Client()->Login("clerk", kPassword, "192.0.2.1", "", signed_in);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_FALSE(ok->Untrusted);
  ASSERT_TRUE(ok->CookieValue);
  ASSERT_TRUE(Pool().Exec("DELETE FROM password.policy WHERE organization_id = $1", db::Args(Organisation().org)));
  Forget("clerk");
}

TEST_F(AuthService, RefusalsOfTheRequestAndTheKey) {
  http::Response w;
  auto bad_key = services::auth::Client::New("wrongkey", std::string(authtest::kCookieKey), Services()->Rpc("auth"));
  auto refused = (*bad_key)->Login("clerk", kPassword, "192.0.2.1", "", w);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "INVALID_APP_KEY");

  EXPECT_THAT(services::auth::Client::New("k", "", Services()->Rpc("auth")),
              testsupport::IsError("Empty options SdcKey"));
  lib::rpc::client::Stub<services::auth::api::Api> rpc(Services()->Rpc("auth"));
  services::auth::request::Login req{"clerk",     std::string(kPassword),         "",
                                     "192.0.2.1", std::string(authtest::kAppKey), {}};
  auto no_key = rpc.Call<services::auth::api::Login>(req);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().Text(), "Empty options SdcKey");

  req.IPAddress.clear();
  auto invalid = rpc.Call<services::auth::api::Login>(req);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "Invalid params: request.Login");

  // The database would compare only the part before U+0000.
  auto cut = Client()->Login("clerk", std::string(kPassword) + std::string("\0x", 2), "192.0.2.1", "", w);
  EXPECT_THAT(cut, testsupport::IsErrorWith(base::Code::kInvalid, "Invalid params: request.Login"));
  Forget("clerk");
}

// Trusted addresses: a sign-in from elsewhere needs the code, and a forged "X-Real-Ip"
// from a browser does not pass for a trusted address.
TEST_F(AuthService, TrustedAddressesAndAForgedRealIp) {
  ASSERT_TRUE(Pool().Exec("UPDATE auth.users SET ip_addresses = '{10.0.0.7}' WHERE user_id = $1",
                          db::Args(Organisation().plain)));
  http::Request forged = WithCookies("", "POST", "/login/");
  forged.remote_addr = "203.0.113.5:51000";
  forged.header.Add("X-Real-Ip", "10.0.0.7");
  const auto trusted = lib::net::ip::TrustedProxies::Parse(lib::net::ip::kDefaultTrustedProxies).value();
  EXPECT_EQ(lib::net::ip::Get(forged, trusted), "203.0.113.5");

  http::Response w;
  auto from_forged = Client()->Login("plain", kPassword, lib::net::ip::Get(forged, trusted), "", w);
  ASSERT_TRUE(from_forged);
  EXPECT_TRUE(from_forged->Untrusted);

  http::Request proxied = forged;
  proxied.remote_addr = "127.0.0.1:51000";
  EXPECT_EQ(lib::net::ip::Get(proxied, trusted), "10.0.0.7");
  Forget("plain");
  auto from_proxy = Client()->Login("plain", kPassword, lib::net::ip::Get(proxied, trusted), "", w);
  ASSERT_TRUE(from_proxy) << from_proxy.error().Text();
  EXPECT_FALSE(from_proxy->Untrusted);
  ASSERT_TRUE(
      Pool().Exec("UPDATE auth.users SET ip_addresses = NULL WHERE user_id = $1", db::Args(Organisation().plain)));
  Forget("plain");
}

}  // namespace
