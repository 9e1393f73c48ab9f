// When sessions end: the auth service beside the password and passport services, all on the
// scratch database of the auth fixture, each change made through its own service.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/redis2/queue.h"
#include "services/auth_fixture.h"
#include "services/passport/client.h"
#include "services/passport/server.h"
#include "services/password/client.h"
#include "services/password/server.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace {

using authtest::kPassword;
using testsupport::IsErrorWith;
using testsupport::IsOk;

constexpr std::string_view kNewPassword = "Fresh2pass1";

class SessionsEnd : public authtest::AuthSuite {
 protected:
  static void SetUpTestSuite() {
    AuthSuite::SetUpTestSuite();
    if (!Client() || !Redis()) return;
    // A queue of this suite only: the reset's mail lands here.
    MailQueue() = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("sendmail"), Redis());
    auto password = Services()->Serve("password", [](lib::rpc::Listener& l) {
      services::password::InitServer(Pool(), {[] { return MailQueue(); }, "https://tolm.test/"}, l, {});
    });
    auto passport =
        Services()->Serve("passport", [](lib::rpc::Listener& l) { services::passport::InitServer(Pool(), l, {}); });
    if (!password || !passport) return;
    Password() =
        std::make_shared<const services::password::Client>(std::string(authtest::kAppKey), Services()->Rpc("password"));
    Passport() = std::make_shared<const services::passport::Client>(Services()->Rpc("passport"));
  }

  static void TearDownTestSuite() {
    Password().reset();
    Passport().reset();
    if (RawRedis() && MailQueue()) (void)RawRedis()->Do({"DEL", MailQueue()->Key()});
    MailQueue().reset();
    AuthSuite::TearDownTestSuite();
  }

  void SetUp() override {
    AuthSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Password() && Passport());
  }

  base::Result<lib::auth::User> UserOf(const std::string& cookies) {
    http::Response w;
    return Client()->GetAuthUser(WithCookies(cookies), w);
  }

  // "plain" as the fixture made it: the first password, neither blocked nor deleted, no
  // failures counted.
  void Restore() {
    const std::uint64_t plain = Organisation().plain;
    ASSERT_TRUE(Pool().Exec("UPDATE passport.users SET is_blocked = false, is_deleted = false WHERE user_id = $1",
                            db::Args(plain)));
    ASSERT_TRUE(Pool().Exec("SELECT auth.set_password($1, $2, 0)", db::Args(plain, kPassword)));
    ASSERT_TRUE(Pool().Exec("DELETE FROM password.used_passwords WHERE user_id = $1", db::Args(plain)));
    ASSERT_TRUE(Pool().Exec("DELETE FROM auth.login_attempts WHERE login_key = 'plain'"));
  }

  static std::shared_ptr<lib::redis2::mq::Queue>& MailQueue() {
    static std::shared_ptr<lib::redis2::mq::Queue> q;
    return q;
  }
  static std::shared_ptr<const services::password::Client>& Password() {
    static std::shared_ptr<const services::password::Client> c;
    return c;
  }
  static std::shared_ptr<const services::passport::Client>& Passport() {
    static std::shared_ptr<const services::passport::Client> c;
    return c;
  }
};

// Two sessions of one user, then one change: which of them still signs the user in, and
// which password opens a new one.
TEST_F(SessionsEnd, PasswordChangesResetsAndBlocksEndSessions) {
  const authtest::Org& o = Organisation();
  const std::string token = "5e55ion-t0ken";
  struct Case {
    std::string name;
    std::function<void()> before;                 // ahead of both sign-ins
    std::function<void(const std::string&)> act;  // given the acting session's id
    bool own_kept;
    std::string password_after;
  } cases[] = {
      {"own change: the changing session goes on", [] {},
       [&](const std::string& own) {
         services::password::request::Change change;
         change.OrganizationID = o.org;
         change.UserID = o.plain;
         change.Password = {std::string(kPassword), std::string(kNewPassword), ""};
         auto changed = Password()->Change(change);
         ASSERT_THAT(changed, IsOk());
         ASSERT_TRUE(changed->IsValid);
         ASSERT_THAT(Client()->KeepSession(own), IsOk());
       },
       true, std::string(kNewPassword)},
      {"reset ends them all", [] {},
       [&](const std::string&) { ASSERT_THAT(Password()->ResetPassword(o.org, o.team, o.plain, o.admin), IsOk()); },
       false, std::string(kPassword)},
      {"new password by token ends those opened since the reset",
       [&] {
         ASSERT_TRUE(
             Pool().Exec("INSERT INTO password.tokens (token_digest, user_id, expires_at) "
                         "VALUES (encode(digest($1, 'sha256'), 'hex'), $2, now() + interval '1 hour')",
                         db::Args(token, o.plain)));
       },
       [&](const std::string&) {
         auto confirmed = Password()->Confirm(token, kNewPassword);
         ASSERT_THAT(confirmed, IsOk());
         ASSERT_TRUE(confirmed->IsValid);
       },
       false, std::string(kNewPassword)},
      {"block, then unblock: old sessions stay ended", [] {},
       [&](const std::string&) {
         ASSERT_THAT(Passport()->BlockUser(o.org, o.team, o.plain, o.admin), IsOk());
         ASSERT_THAT(Passport()->UnblockUser(o.org, o.team, o.plain, o.admin), IsOk());
       },
       false, std::string(kPassword)},
      {"delete, then restore: old sessions stay ended", [] {},
       [&](const std::string&) {
         ASSERT_THAT(Passport()->DeleteUser(o.org, o.team, o.plain, o.admin), IsOk());
         ASSERT_THAT(Passport()->RestoreUser(o.org, o.team, o.plain, o.admin), IsOk());
       },
       false, std::string(kPassword)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    c.before();
    const std::string own = SignIn("plain");
    const std::string other = SignIn("plain");
    ASSERT_FALSE(own.empty() || other.empty());
    ASSERT_THAT(UserOf(own), IsOk());
    ASSERT_THAT(UserOf(other), IsOk());

    c.act(SessionOf(own));
    if (HasFatalFailure()) return;

    if (c.own_kept) {
      auto user = UserOf(own);
      ASSERT_THAT(user, IsOk());
      EXPECT_EQ(user->UserID, o.plain);
    } else {
      EXPECT_THAT(UserOf(own), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
    }
    EXPECT_THAT(UserOf(other), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

    // A new sign-in is as good as ever.
    const std::string fresh = SignIn("plain", c.password_after);
    ASSERT_FALSE(fresh.empty());
    EXPECT_THAT(UserOf(fresh), IsOk());
  }
  Restore();
}

// The carry-over follows one change only: a session that changes the password twice keeps
// going, one that fell further behind does not.
TEST_F(SessionsEnd, CarryOverOnlyRightAfterTheChange) {
  const authtest::Org& o = Organisation();
  Restore();
  const std::string own = SignIn("plain");
  ASSERT_FALSE(own.empty());
  auto change = [&](std::string old_password, std::string new_password) {
    services::password::request::Change r;
    r.OrganizationID = o.org;
    r.UserID = o.plain;
    r.Password = {std::move(old_password), std::move(new_password), ""};
    auto changed = Password()->Change(r);
    ASSERT_THAT(changed, IsOk());
    ASSERT_TRUE(changed->IsValid);
  };
  change(std::string(kPassword), std::string(kNewPassword));
  ASSERT_THAT(Client()->KeepSession(SessionOf(own)), IsOk());
  // Carried over once, it is of the current generation and cannot be carried further.
  EXPECT_THAT(Client()->KeepSession(SessionOf(own)), IsErrorWith(base::Code::kNotFound, "SESSION_NOT_FOUND"));
  change(std::string(kNewPassword), "Second3pass");
  ASSERT_THAT(Client()->KeepSession(SessionOf(own)), IsOk());
  EXPECT_THAT(UserOf(own), IsOk());

  // Two changes before the carry-over: the session had fallen behind by more than one.
  change("Second3pass", "Third4pass");
  change("Third4pass", "Fourth5pass");
  EXPECT_THAT(Client()->KeepSession(SessionOf(own)), IsErrorWith(base::Code::kNotFound, "SESSION_NOT_FOUND"));
  EXPECT_THAT(UserOf(own), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  Restore();
}

}  // namespace
