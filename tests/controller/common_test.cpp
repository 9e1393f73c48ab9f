#include "controller/common/common.h"

#include <gtest/gtest.h>

#include "controller/pages.h"
#include "lib/rights/rights.h"
#include "lib/rpc/net.h"
#include "middleware/authentication/authentication.h"
#include "services/auth_fixture.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

using authtest::kPassword;
using controller::common::RedirectTarget;
using controllertest::Body;
using controllertest::Contains;
using controllertest::Req;
using controllertest::Serve;

// The value as the query parser hands it over, and where a successful sign-in goes.
TEST(SignInRedirect, OnlyLocalPathsOfThisApplication) {
  struct Case {
    std::string url, target;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/procedure/?page=2", "/procedure/?page=2"},
      {"/dashboard/", "/dashboard/"},
      // Escapes in the requested query are kept: they are part of the address.
      {"/search/?q=a%20b&x=%26y", "/search/?q=a%20b&x=%26y"},
      {"/поиск/?q=ы", "/поиск/?q=ы"},
      {"//evil.example/", "/"},
      {"/\\evil.example/", "/"},
      {"https://evil.example/", "/"},
      {"javascript:alert(1)", "/"},
      {"evil.example/", "/"},
      {"procedure/", "/"},
      // Browsers drop tabs and line breaks, which would leave "//evil.example".
      {"/\t/evil.example/", "/"},
      {"/\n/evil.example/", "/"},
      {"/\r/evil.example/", "/"},
      {std::string("/\0/evil.example/", 16), "/"},
      {"/ /evil.example/", "/"},
      {"/\x7f/", "/"},
      {"/a b/", "/"},
      {"/%2F/evil.example/", "/"},
      {"/%2f/evil.example/", "/"},
      {"/%5Cevil.example/", "/"},
      {"/bad%zz/", "/"},
      {"/cut%2", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.url));
    EXPECT_EQ(RedirectTarget(c.url), c.target);
  }
}

// With the auth service out of reach the sign-in page answers 503 and says so plainly; where
// the service should have been is for the log only.
TEST(SignInOutage, PlainMessageUnderItsStatus) {
  testsupport::Loopback services;
  // A port nothing listens on any more.
  auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  ASSERT_THAT(listened, testsupport::IsOk());
  const std::string address = (*listened)->Addr();
  (*listened)->Close();
  services.Locator().Set("auth", address);
  auto client = services::auth::Client::New("app-key", "cookie-key", services.Rpc("auth"));
  ASSERT_THAT(client, testsupport::IsOk());

  auto deps = controllertest::PageDeps(controllertest::PagesSite());
  deps.clients.auth = *client;
  auto app = controllertest::PageApp(deps, controller::common::Routes(deps));
  const std::string name_of_login = deps.binder.Hash("login127.0.0.1");
  const std::string name_of_password = deps.binder.Hash("password127.0.0.1");

  testing::internal::CaptureStderr();
  auto w = Serve(app, Req("POST", "/login/", Body({{name_of_login, "admin"}, {name_of_password, "secret"}})));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.Status(), 503);
  EXPECT_TRUE(Contains(w.Body(), "Не удалось войти: Сервис временно недоступен")) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"login-form\""));
  EXPECT_FALSE(Contains(w.Body(), address)) << w.Body();
  EXPECT_FALSE(Contains(w.Body(), "refused")) << w.Body();
  EXPECT_TRUE(Contains(log, "POST /login/: unavailable: ")) << log;
  EXPECT_TRUE(Contains(log, address)) << log;
  EXPECT_TRUE(controllertest::SetCookies(w).empty());
}

class SignInPages : public authtest::AuthSuite {
 protected:
  static void SetUpTestSuite() {
    AuthSuite::SetUpTestSuite();
    site_ = controllertest::PagesSite();
  }
  static void TearDownTestSuite() {
    site_.reset();
    AuthSuite::TearDownTestSuite();
  }

  // The application as start-up mounts it, with one guarded page to come back to.
  static diverere::App App() {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    auto rows = controller::common::Routes(deps);
    rows.push_back(middleware::authentication::SignedIn(
        diverere::Methods::kGet, "/procedure/",
        [](diverere::Context& c, const lib::auth::User&) { c.Write("procedure page"); }));
    return controllertest::PageApp(deps, std::move(rows));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;

  // Input names carry the client's address (the tests come from 127.0.0.1).
  static std::string Name(std::string_view field, std::string_view address = "127.0.0.1") {
    return controllertest::InputName(std::string(field) + std::string(address));
  }

  static std::string SignInBody(std::string_view login, std::string_view password, std::string_view code = "") {
    return Body({{Name("login"), std::string(login)},
                 {Name("password"), std::string(password)},
                 {Name("verification_code"), std::string(code)}});
  }
};

TEST_F(SignInPages, FormIsShownAlsoToSignedInUsers) {
  auto app = App();
  for (const std::string& cookies : {std::string(), SignIn("admin")}) {
    auto w = Serve(app, Req("GET", "/login/", {}, cookies));
    EXPECT_EQ(w.Status(), 200);
    const std::string& page = w.Body();
    EXPECT_TRUE(Contains(page, "Вход в систему"));
    EXPECT_TRUE(Contains(page, "name=\"" + Name("login") + "\""));
    EXPECT_TRUE(Contains(page, "name=\"" + Name("password") + "\""));
    EXPECT_FALSE(Contains(page, "data-test=\"login-error\""));
    EXPECT_FALSE(Contains(page, "data-test=\"captcha\""));
  }
}

TEST_F(SignInPages, RefusalsShowOnThePage) {
  auto app = App();
  struct Case {
    std::string name, body, shown;
    bool field_message;
    int status = 200;
  } cases[] = {
      {"empty login and password", SignInBody("", ""), "Поле не должно быть пустым", true},
      // Names of another address bind nothing, so the form is empty.
      {"plain input names", Body({{"login", "admin"}, {"password", std::string(kPassword)}}),
       "Поле не должно быть пустым", true},
      {"names salted with another address",
       Body({{Name("login", "10.0.0.1"), "admin"}, {Name("password", "10.0.0.1"), std::string(kPassword)}}),
       "Поле не должно быть пустым", true},
      {"wrong password", SignInBody("outsider", "wrong"), "Неверный логин или пароль", false},
      // The database would compare only the part before U+0000; the parser's words stay in the log.
      {"right password, U+0000 and more", SignInBody("admin", std::string(kPassword) + std::string("\0x", 2)),
       "Неверные данные запроса", false, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Serve(app, Req("POST", "/login/", c.body));
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_TRUE(Contains(w.Body(), c.shown));
    EXPECT_FALSE(Contains(w.Body(), "vezede"));
    EXPECT_EQ(Contains(w.Body(), "invalid-feedback"), c.field_message);
    EXPECT_TRUE(controllertest::SetCookies(w).empty());
  }
  // The login typed is kept; the password never comes back.
  auto w = Serve(app, Req("POST", "/login/", SignInBody("outsider", "secret-typed")));
  EXPECT_TRUE(Contains(w.Body(), "value=\"outsider\""));
  EXPECT_FALSE(Contains(w.Body(), "secret-typed"));
}

TEST_F(SignInPages, SuccessReturnsToTheRequestedPage) {
  auto app = App();
  // The guard sends a visitor to sign in with the address asked for ...
  auto w = Serve(app, Req("GET", "/procedure/?page=2&q=a%20b"));
  ASSERT_EQ(w.Status(), 302);
  const std::string login = w.Header().Get("Location");
  EXPECT_EQ(login, "/login/?url=%2Fprocedure%2F%3Fpage%3D2%26q%3Da%2520b");
  // ... and the form, posted to that same address, leads back there with the session.
  w = Serve(app, Req("POST", login, SignInBody("admin", kPassword)));
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), "/procedure/?page=2&q=a%20b");
  const std::string cookies = controllertest::CookieHeader(w);
  ASSERT_EQ(controllertest::SetCookies(w).size(), 2u);
  w = Serve(app, Req("GET", "/procedure/?page=2&q=a%20b", {}, cookies));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Body(), "procedure page");

  // Anything but a local path leads to the root.
  for (const char* url :
       {"%2F%2Fevil.example%2F", "https%3A%2F%2Fevil.example%2F", "%2F%09%2Fevil.example", "%2F%5Cevil.example"}) {
    SCOPED_TRACE(url);
    w = Serve(app, Req("POST", std::string("/login/?url=") + url, SignInBody("admin", kPassword)));
    ASSERT_EQ(w.Status(), 302);
    EXPECT_EQ(w.Header().Get("Location"), "/");
  }
}

TEST_F(SignInPages, VerificationCodeIsAskedAsAPicture) {
  auto app = App();
  // A trusted address elsewhere: signing in from here needs the code.
  ASSERT_TRUE(Pool().Exec("UPDATE auth.users SET ip_addresses = '{10.1.1.1}' WHERE user_id = $1",
                          db::Args(Organisation().plain)));
  auto code_of = [&] {
    auto rows = Pool().Exec("SELECT verification_code FROM auth.login_attempts WHERE login_key = 'plain'");
    EXPECT_TRUE(rows && !rows->Empty());
    return rows && !rows->Empty() ? std::string((*rows)[0][0].value_or("")) : std::string();
  };

  auto w = Serve(app, Req("POST", "/login/", SignInBody("plain", kPassword)));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"login-untrusted\""));
  EXPECT_TRUE(Contains(w.Body(), "src=\"data:image/png;base64,iVBORw0KGgo"));  // a PNG
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + Name("verification_code") + "\""));
  EXPECT_TRUE(controllertest::SetCookies(w).empty());
  std::string code = code_of();
  ASSERT_FALSE(code.empty());

  // A wrong code asks again, with a new one.
  w = Serve(app, Req("POST", "/login/", SignInBody("plain", kPassword, "000000x")));
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"captcha\""));
  EXPECT_TRUE(controllertest::SetCookies(w).empty());
  code = code_of();

  w = Serve(app, Req("POST", "/login/?url=%2Fprocedure%2F", SignInBody("plain", kPassword, code)));
  EXPECT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), "/procedure/");
  EXPECT_EQ(controllertest::SetCookies(w).size(), 2u);
  ASSERT_TRUE(
      Pool().Exec("UPDATE auth.users SET ip_addresses = NULL WHERE user_id = $1", db::Args(Organisation().plain)));
}

TEST_F(SignInPages, SignOutEndsTheSession) {
  auto app = App();
  const std::string cookies = SignIn("clerk");
  ASSERT_FALSE(cookies.empty());
  for (const std::string& sent : {cookies, std::string()}) {
    auto w = Serve(app, Req("GET", "/logout/", {}, sent));
    EXPECT_EQ(w.Status(), 302);
    EXPECT_EQ(w.Header().Get("Location"), "/");
    auto set = controllertest::SetCookies(w);
    ASSERT_EQ(set.size(), 2u);
    for (const auto& c : set) EXPECT_TRUE(Contains(c, "=;")) << c;  // emptied
  }
  // The old pair no longer opens a page.
  auto w = Serve(app, Req("GET", "/procedure/", {}, cookies));
  EXPECT_EQ(w.Status(), 302);
}

TEST_F(SignInPages, RootAndUsagePage) {
  auto app = App();
  auto w = Serve(app, Req("GET", "/"));
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/login/");
  w = Serve(app, Req("GET", "/", {}, SignIn("clerk")));
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/dashboard/");

  w = Serve(app, Req("GET", "/usage/"));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "Как пользоваться системой"));
  EXPECT_TRUE(Contains(w.Body(), "href=\"/login/\""));
}

}  // namespace
