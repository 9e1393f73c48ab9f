/*
 * Drives the route guards and the session middleware through a whole application, from request to
 * finished response. The table test puts a fixed user into the context, lets a guard judge
 * sign-in, right and subdivision, and compares the status with a redirect address or a body. The
 * fixture test swaps that stub for the real session middleware, then forges a cookie and blocks
 * the user to see the same guard turn the visitor away. Both take their guards from one scrambler,
 * so an identifier scrambled in a test can be read back by the guard.
 */
#include "middleware/authentication/authentication.h"

#include <gtest/gtest.h>

#include "diverere/app.h"
#include "lib/crypto/url/url.h"
#include "lib/rights/rights.h"
#include "services/auth_fixture.h"

namespace {

using diverere::Methods;

// The guards as start-up builds them: the catalogue's check and a scrambler of its own.
const lib::crypto::url::Scrambler& Ids() {
  // Static, so the test and the guards share one key; with different keys the subdivision
  // identifiers in the addresses would not unscramble.
  static const lib::crypto::url::Scrambler ids = lib::crypto::url::Scrambler::New("guard-test-key").value();
  return ids;
}

diverere::GuardFactory Guards() {
  return middleware::authentication::Guards({.checker = lib::rights::AccessChecker, .ids = Ids()});
}

// Calls the router directly, so no socket takes part.
http::Response Serve(const diverere::App& app, http::Request r) {
  http::Response w;
  app.Router().ServeHTTP(w, r);
  return w;
}

http::Request Req(std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  // The target is copied, not moved, because the next lines still cut it up: /procedure/?page=2
  // gives the path /procedure/ and the raw query page=2. Without a question mark, find returns
  // npos and substr keeps the whole target as the path.
  r.target = target;
  r.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos) r.raw_query = target.substr(target.find('?') + 1);
  return r;
}

// Routes behind each kind of guard; the first middleware plays the session middleware with
// a fixed user (or none at all).
diverere::App GuardedApp(std::shared_ptr<const lib::auth::User> user, bool set_user = true) {
  diverere::App app{router::Router(), Guards()};
  // With set_user false the context is left untouched, which is not the same as holding an
  // anonymous user; the guards must refuse both.
  app.Use([user, set_user](diverere::Context& c) {
    if (set_user) middleware::authentication::SetCurrentUser(c, user);
  });
  // The handler sees the user the guard let through.
  auto ok = [](diverere::Context& c, const lib::auth::User& u) { c.Write(u.IsAuth() ? "ok" : "anonymous"); };
  app.Add(middleware::authentication::SignedIn(Methods::kGet, "/", ok));
  app.Add(middleware::authentication::SignedIn(Methods::kPost, "/", ok));
  app.Add(middleware::authentication::Page(Methods::kGet, "/procedure/", "procedure", ok));
  app.Add(middleware::authentication::Page(Methods::kPost, "/procedure/", "procedure", ok));
  app.Add(middleware::authentication::Page(Methods::kGet, "/contracts/", "contracts", ok));
  app.Add(middleware::authentication::Page(Methods::kGet, "/unknown/", "no/such/label", ok));
  // The last argument names the route parameter that holds a scrambled subdivision, which must be
  // among the user's Childs on top of the right.
  app.Add(middleware::authentication::Page(Methods::kGet, "/users/:UserID/:SubdivisionID/", "configurator/users/edit",
                                           ok, "SubdivisionID"));
  app.Add(middleware::authentication::JSON(Methods::kPost, "/xhr/procedure/", "procedure", ok));
  app.Add(middleware::authentication::JSON(Methods::kPost, "/xhr/contracts/", "contracts", ok));
  app.Add(middleware::authentication::JSON(Methods::kPost, "/xhr/users/:SubdivisionID/", "", ok, "SubdivisionID"));
  app.Prepare();
  return app;
}

TEST(Guards, Table) {
  auto anonymous = std::make_shared<const lib::auth::User>();
  lib::auth::User u;
  u.UserID = 5;
  u.Rights = {5000, 5001, 7000, 7006};
  u.Childs = {20, 21};
  // The clerk gets a copy of u, so the edits below that turn u into the administrator do not reach
  // it.
  auto clerk = std::make_shared<const lib::auth::User>(u);
  u.IsAdmin = true;
  // With no rights left, whatever label the administrator passes is owed to IsAdmin alone.
  u.Rights.clear();
  u.Childs = {30};
  auto admin = std::make_shared<const lib::auth::User>(u);
  // The names are from the clerk's side, whose Childs are 20 and 21. For the administrator, whose
  // only entry is 30, they swap: 21 is refused and 30 is let through, so IsAdmin does not lift the
  // subdivision check.
  const std::string inside = Ids().EncryptURLUint(21), outside = Ids().EncryptURLUint(30);

  // Only a page GET carries its address to the sign-in page, escaped whole so that its own ? and =
  // stay inside the one url value; POST, HEAD and GET of / get the bare address. The JSON guard
  // refuses with status 200 and puts the reason in e, so a caller has to read the body.
  struct Case {
    std::string name;
    std::shared_ptr<const lib::auth::User> user;
    bool set_user;
    std::string method, target;
    int status;
    // Holds the Location header when the status is 302, and the exact body otherwise.
    std::string location_or_body;
  } cases[] = {
      {"no user, GET keeps the address", anonymous, true, "GET", "/procedure/?page=2", 302,
       "/login/?url=%2Fprocedure%2F%3Fpage%3D2"},
      {"no user, GET of /", anonymous, true, "GET", "/", 302, "/login/"},
      {"no user, POST", anonymous, true, "POST", "/procedure/", 302, "/login/"},
      {"no user, HEAD", anonymous, true, "HEAD", "/procedure/", 302, "/login/"},
      {"middleware did not run", nullptr, false, "GET", "/procedure/", 302, "/login/"},
      {"right held", clerk, true, "GET", "/procedure/", 200, "ok"},
      {"right missing", clerk, true, "GET", "/contracts/", 403, "403 Forbidden\n"},
      {"label outside the catalogue", clerk, true, "GET", "/unknown/", 403, "403 Forbidden\n"},
      {"administrator, unknown label", admin, true, "GET", "/unknown/", 200, "ok"},
      {"subdivision inside the subtree", clerk, true, "GET", "/users/1/" + inside + "/", 200, "ok"},
      {"subdivision outside the subtree", clerk, true, "GET", "/users/1/" + outside + "/", 403, "403 Forbidden\n"},
      {"administrator, subdivision outside", admin, true, "GET", "/users/1/" + inside + "/", 403, "403 Forbidden\n"},
      {"administrator, own subdivision", admin, true, "GET", "/users/1/" + outside + "/", 200, "ok"},
      {"subdivision not unscrambled", clerk, true, "GET", "/users/1/garbage/", 403, "403 Forbidden\n"},
      {"JSON, no user", anonymous, true, "POST", "/xhr/procedure/", 200,
       R"({"s":false,"e":"NOT_AUTHORISED"})"
       "\n"},
      {"JSON, middleware did not run", nullptr, false, "POST", "/xhr/procedure/", 200,
       R"({"s":false,"e":"NOT_AUTHORISED"})"
       "\n"},
      {"JSON, right missing", clerk, true, "POST", "/xhr/contracts/", 200,
       R"({"s":false,"e":"FORBIDDEN"})"
       "\n"},
      {"JSON, right held", clerk, true, "POST", "/xhr/procedure/", 200, "ok"},
      {"JSON, subdivision outside", admin, true, "POST", "/xhr/users/" + inside + "/", 200,
       R"({"s":false,"e":"FORBIDDEN"})"
       "\n"},
  };
  // The user is fixed inside the application's first middleware, so each case builds its own
  // application.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = GuardedApp(c.user, c.set_user);
    auto w = Serve(app, Req(c.method, c.target));
    EXPECT_EQ(w.Status(), c.status);
    if (c.status == 302) {
      EXPECT_EQ(w.Header().Get("Location"), c.location_or_body);
      // A stored redirect could keep sending the visitor to sign in after they had done so.
      EXPECT_EQ(w.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
    } else {
      EXPECT_EQ(w.Body(), c.location_or_body);
    }
    // Only page refusals get here, since the JSON ones answer 200.
    if (c.status == 403) {
      EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

// The session middleware against the real service: the signed-in user with rights and
// subtree reaches the handlers; a forged or blocked session is the anonymous user.
class SessionMiddleware : public authtest::AuthSuite {
 protected:
  // The handler writes the user it finds through seen, so the pointer's target must outlive the
  // application.
  diverere::App App(std::shared_ptr<const lib::auth::User>* seen) {
    diverere::App app{router::Router(), Guards()};
    app.Use(middleware::authentication::Auth(Client()));
    auto record = [seen](diverere::Context& c) {
      *seen = middleware::authentication::CurrentUser(c);
      c.Write("ok");
    };
    // A public route runs its handler for anonymous visitors too, which is how the test can look
    // at the user a guard would have stopped.
    app.Add(middleware::authentication::Public(Methods::kGet, "/open/", record));
    app.Add(middleware::authentication::Page(Methods::kGet, "/procedure/", "procedure",
                                             [record](diverere::Context& c, const lib::auth::User&) { record(c); }));
    app.Prepare();
    return app;
  }
};

TEST_F(SessionMiddleware, EveryRequestCarriesTheUser) {
  std::shared_ptr<const lib::auth::User> seen;
  auto app = App(&seen);
  auto cookies = SignIn("clerk");
  // Without cookies the later checks for an anonymous visitor would pass for the wrong reason, so
  // the test stops here.
  ASSERT_FALSE(cookies.empty());

  auto w = Serve(app, WithCookies(cookies, "GET", "/procedure/"));
  EXPECT_EQ(w.Status(), 200);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->UserID, Organisation().clerk);
  EXPECT_EQ(seen->SessionID, SessionOf(cookies));
  EXPECT_FALSE(seen->Rights.empty());
  EXPECT_EQ(seen->Childs.size(), 2u);

  // Forged "sid": anonymous, and the guard sends the visitor to sign in.
  std::string forged = "uid=" + SessionOf(cookies) + "; sid=" + std::string(64, '0');
  // Cleared first, or the user left from the signed-in request would satisfy the next assertion
  // even if the handler never ran.
  seen.reset();
  w = Serve(app, WithCookies(forged, "GET", "/open/"));
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->IsAuth());
  w = Serve(app, WithCookies(forged, "GET", "/procedure/"));
  EXPECT_EQ(w.Status(), 302);

  // Blocked after signing in: the next request is anonymous.
  ASSERT_TRUE(
      Pool().Exec("UPDATE passport.users SET is_blocked = true WHERE user_id = $1", db::Args(Organisation().clerk)));
  // The cookies are the ones that worked above and only the database row has changed, so the block
  // takes effect without a new sign-in.
  w = Serve(app, WithCookies(cookies, "GET", "/procedure/"));
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/login/?url=%2Fprocedure%2F");
  // Lifts the block so the clerk is not left shut out in the database. The checks just above are
  // EXPECT, so a failure there still reaches this line.
  ASSERT_TRUE(
      Pool().Exec("UPDATE passport.users SET is_blocked = false WHERE user_id = $1", db::Args(Organisation().clerk)));
}

}  // namespace
