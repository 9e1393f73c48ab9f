/*
 * Drives the password pages in-process: a request built by hand passes the session middleware and
 * the page's handler, which calls the password service running beside auth over the suite's
 * database. The tests then check the reply and, where something should have changed, the stored
 * row or a fresh sign-in. Services, client and templates are set up once and shared, while every
 * test builds its own application from them. Input names are salted with the session, or with the
 * client's address when there is none, so the tests compute them instead of spelling them out.
 * Passwords and the policy outlive a single request, so the order of steps within a test matters.
 * The conversion of periods between Russian and the database's spelling is tested separately,
 * without any service.
 */
#include "controller/password/password.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/deps/deps.h"
#include "controller/vezede/mappers.h"
#include "services/password/server.h"

namespace {

namespace types = services::password::types;
using authtest::kPassword;
using controllertest::Body;
using controllertest::Contains;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;

// The auth and password services of one organisation; pages served as start-up mounts them.
class PasswordPages : public controllertest::PageSuite {
 protected:
  // The base suite goes first because AddService can only add to services that are already
  // running. A password service that does not start is not reported here: the client stays null
  // and SetUp fails each test on it.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::PagesSite();
    auto service = AddService("password", [](lib::rpc::Listener& l) {
      services::password::InitServer(Pool(), {[] { return nullptr; }, "https://tolm.test/"}, l, {});
    });
    if (service)
      PasswordClient() = std::make_shared<const services::password::Client>(std::string(authtest::kAppKey), service);
  }

  // Undoes SetUpTestSuite in reverse order. Both pointers are static, so without the resets they
  // would hold the client and the templates until the process exits.
  static void TearDownTestSuite() {
    PasswordClient().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // Turns a password service that failed to start into a failure of the test, before any page can
  // use the null client.
  void SetUp() override {
    PageSuite::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so it has to
    // be checked here; otherwise a skipped test would go on to the assertion below.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(PasswordClient());
  }

  // The pages' dependencies with start-up's mappers of the password records.
  static middleware::deps::Deps PasswordDeps() {
    // Built anew on each call and returned by value, so a test can swap one client without
    // touching the dependencies of another.
    auto deps = controllertest::PageDeps(site_);
    deps.binder.Register<types::Password>(&controller::vezede::PasswordChange<types::Password>);
    deps.binder.Register<types::Constraints>(&controller::vezede::PasswordRules<types::Constraints>);
    deps.clients.auth = Client();
    deps.clients.password = PasswordClient();
    return deps;
  }

  // The same dependencies feed both the session middleware and the handlers.
  // ChangeEndsTheOtherSessions builds its second application by hand precisely to give the two
  // different ones.
  static diverere::App App() {
    auto deps = PasswordDeps();
    return controllertest::PageApp(deps, controller::password::Routes(deps));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;

  // Posts the change dialog's three inputs as the page script does.
  static nlohmann::json PostChange(const diverere::App& app, const std::string& cookies, std::string_view old_password,
                                   std::string_view new_password, std::string_view confirmation) {
    // Only "password" plus the session is hashed; the suffixes o, n and c are appended to the
    // result. Cookies of another session would therefore give names that this session's form does
    // not have.
    const std::string name = controllertest::InputName("password" + authtest::AuthSuite::SessionOf(cookies));
    return Json(Serve(app, Req("POST", "/password/change/",
                               Body({{name + "o", std::string(old_password)},
                                     {name + "n", std::string(new_password)},
                                     {name + "c", std::string(confirmation)}}),
                               cookies)));
  }

  // Returns a reference to the static pointer, so the suite's set-up can assign through it and its
  // teardown can reset it.
  static std::shared_ptr<const services::password::Client>& PasswordClient() {
    static std::shared_ptr<const services::password::Client> c;
    return c;
  }
};

TEST_F(PasswordPages, ChangeDialogForm) {
  auto app = App();
  // Without a session the dialog still answers as JSON with status 200, which Json checks; the
  // refusal is carried in "s" and "e".
  auto reply = Json(Serve(app, Req("GET", "/password/change/")));
  EXPECT_EQ(reply, nlohmann::json::parse(R"({"s":false,"e":"NOT_AUTHORISED"})"));

  const std::string cookies = SignIn("outsider");
  reply = Json(Serve(app, Req("GET", "/password/change/", {}, cookies)));
  EXPECT_EQ(reply["s"], true);
  EXPECT_EQ(reply["t"], "Смена пароля");
  EXPECT_EQ(reply["b"], "Сменить");
  ASSERT_EQ(reply["e"].size(), 1u);
  const auto& element = reply["e"][0];
  EXPECT_EQ(element["t"], "cpassword");
  EXPECT_EQ(element["l"], "");
  // The same name that PostChange works out for itself, so this ties the form sent out to the
  // inputs the later tests post.
  EXPECT_EQ(element["n"], controllertest::InputName("password" + SessionOf(cookies)));
  // A fresh dialog has no "er" key; ChangeOutcomes reads the message there when an input is
  // refused.
  EXPECT_FALSE(element.contains("er"));

  // The browser opening the address itself lands on a page with the menu that opens the dialog.
  auto visit = Req("GET", "/password/change/", {}, cookies);
  // This header is the only difference from the request above, and it turns the JSON answer into a
  // redirect.
  visit.header.Set("Sec-Fetch-Mode", "navigate");
  const auto w = Serve(app, std::move(visit));
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/");
}

// The cases share one user and one session and must run in this order. Each accepted change sets
// the old password of the next case, and the last refusal needs Alpha12345 to have been used two
// changes earlier.
TEST_F(PasswordPages, ChangeOutcomes) {
  auto app = App();
  const std::string cookies = SignIn("plain");
  ASSERT_FALSE(cookies.empty());
  struct Case {
    // A null reply means the dialog comes back with element_error at its input; otherwise the
    // answer is compared whole. In the weak case Min:5 is what "abc" lacks, 8 - 3 = 5, and
    // Number:1 is the missing digit.
    std::string name, old_password, new_password, confirmation;
    nlohmann::json reply;  // the whole answer, or only the element's message
    std::string element_error;
  } cases[] = {
      {"old missing", "", "Alpha12345", "Alpha12345", nullptr, "Должен быть указан старый пароль"},
      {"new missing", std::string(kPassword), "", "", nullptr, "Должен быть указан новый пароль"},
      {"same as old", std::string(kPassword), std::string(kPassword), std::string(kPassword), nullptr,
       "Старый и новый пароль совпадают"},
      {"confirmation differs", std::string(kPassword), "Alpha12345", "Alpha1234", nullptr,
       "Подтверждение не совпадает"},
      {"old password wrong",
       "not mine",
       "Alpha12345",
       "Alpha12345",
       {{"s", false}, {"e", "Не правильно указан пароль"}, {"d", ""}},
       ""},
      // Three characters for a minimum of eight, and no digit.
      {"weak for the policy",
       std::string(kPassword),
       "abc",
       "abc",
       {{"s", false},
        {"e", "Ошибка:&response.Change{IsValid:false, Min:5, Letters:0, Number:1, Upper:0, Special:0}"},
        {"d", ""}},
       ""},
      {"accepted", std::string(kPassword), "Alpha12345", "Alpha12345", {{"s", true}, {"r", ""}}, ""},
      {"next one", "Alpha12345", "Bravo12345", "Bravo12345", {{"s", true}, {"r", ""}}, ""},
      {"back to a recent one",
       "Bravo12345",
       "Alpha12345",
       "Alpha12345",
       {{"s", false}, {"e", "Пароль был использован"}, {"d", ""}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = PostChange(app, cookies, c.old_password, c.new_password, c.confirmation);
    if (!c.reply.is_null()) {
      EXPECT_EQ(reply, c.reply);
      continue;
    }
    EXPECT_EQ(reply["s"], true);
    ASSERT_EQ(reply["e"].size(), 1u);
    EXPECT_EQ(reply["e"][0]["er"], c.element_error);
    // The typed passwords do not travel back.
    EXPECT_EQ(reply["e"][0]["v"], nlohmann::json::parse(R"({"o":"","n":""})"));
  }
  // The sign-in that opened this test no longer works. Bravo12345 does, because the refused return
  // to Alpha12345 left the last accepted password in place.
  EXPECT_TRUE(SignIn("plain").empty());
  EXPECT_FALSE(SignIn("plain", "Bravo12345").empty());
}

TEST_F(PasswordPages, ConfirmationByToken) {
  auto app = App();
  // The table holds the hex SHA-256 digest of the token, while the address below carries the token
  // itself, so the page must hash what it receives to find the row.
  ASSERT_TRUE(
      Pool().Exec("INSERT INTO password.tokens (token_digest, user_id, expires_at) "
                  "VALUES (encode(digest('tok3n', 'sha256'), 'hex'), $1, now() + interval '1 hour')",
                  db::Args(Organisation().outsider)));
  const std::string name = controllertest::InputName("password127.0.0.1");
  const std::string page = "/password/confirm/tok3n/";

  // No session needed.
  auto w = Serve(app, Req("GET", page));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + name + "\""));

  // The weak message begins with "&amp;" because it is rendered into an HTML page; the change
  // dialog returns the same kind of text unescaped in JSON.
  struct Case {
    std::string name, password, shown;
  } refused[] = {
      {"empty", "", "Поле не должно быть пустым"},
      {"weak", "abc", "&amp;response.Confirm{IsValid:false, Min:5, Letters:0, Number:1, Upper:0, Special:0}"},
  };
  // Refusals must not use up the token, since the accepted post after this loop relies on the same
  // one.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    w = Serve(app, Req("POST", page, Body({{name, c.password}})));
    EXPECT_EQ(w.Status(), 200);
    EXPECT_TRUE(Contains(w.Body(), c.shown)) << w.Body();
  }

  // Success redirects, whereas a refusal renders the page again with status 200, so the status
  // alone tells the two apart.
  w = Serve(app, Req("POST", page, Body({{name, "Charlie123"}})));
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/login/");
  EXPECT_FALSE(SignIn("outsider", "Charlie123").empty());

  // The token is spent.
  w = Serve(app, Req("POST", page, Body({{name, "Delta12345"}})));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "Ссылка недействительна"));
}

TEST_F(PasswordPages, PolicyPage) {
  auto app = App();
  const std::uint64_t org = Organisation().org;
  // This user is signed in, so 403 shows a missing right and not a missing session.
  auto w = Serve(app, Req("GET", "/password/edit-policy/", {}, SignIn("clerk")));
  EXPECT_EQ(w.Status(), 403);

  const std::string cookies = SignIn("admin");
  w = Serve(app, Req("GET", "/password/edit-policy/", {}, cookies));
  ASSERT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "Парольная политика"));
  const std::string sid = SessionOf(cookies);
  // Salts a field name with this session. The "[min]" style suffixes are appended after hashing,
  // so h receives only the part before the bracket.
  auto h = [&](std::string_view field) { return controllertest::InputName(std::string(field) + sid); };
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + h("constraints") + "[min]\" value=\"8\""));

  // Posts a whole policy in which only four values vary; the rest stay valid, so a refusal can be
  // traced to the argument a case changed.
  auto post = [&](std::string attempts, std::string used, std::string min, std::string lifetime) {
    return Serve(app, Req("POST", "/password/edit-policy/",
                          Body({{h("token_lifetime"), "2 days"},
                                {h("lock_on_errors"), "1"},
                                {h("lock_interval"), "1 hour"},
                                {h("max_login_attempts"), attempts},
                                {h("max_used_passwords"), used},
                                {h("password_lifetime"), lifetime},
                                {h("constraints") + "[min]", min},
                                {h("constraints") + "[letters]", "2"},
                                {h("constraints") + "[number]", "1"},
                                {h("constraints") + "[upper]", "1"},
                                {h("constraints") + "[special]", "0"},
                                // Not bound: the organisation and the changer come from the session.
                                {h("organization_id"), "999"},
                                {h("changer_id"), "999"}}),
                          cookies));
  };
  // Reads the row back as text in the order attempts, used, minimum, lifetime, changer. Each value
  // is followed by a space, hence the trailing space in the expected strings.
  auto stored = [&] {
    auto rows = Pool().Exec(
        "SELECT max_login_attempts::text, max_used_passwords::text, (constraints).min::text, "
        "password_lifetime::text, changer_id::text FROM password.policy WHERE organization_id = $1",
        db::Args(org));
    EXPECT_TRUE(rows && rows->Size() == 1);
    std::string out;
    for (std::size_t i = 0; rows && i < (*rows)[0].Size(); ++i)
      out += std::string((*rows)[0][i].value_or("null")) + " ";
    return out;
  };
  const std::string before = stored();

  // Each case breaks one limit and keeps the other values valid. The expected text is matched in
  // the HTML, so ">=" appears as "&gt;=".
  struct Case {
    std::string name, attempts, used, min, shown;
  } refused[] = {
      // The service would take 4 remembered passwords; the page asks for 5 at least.
      {"four remembered passwords", "6", "4", "10", "От 5 до 255"},
      {"attempts below 5", "4", "7", "10", "От 5 до 255"},
      {"minimum length 3", "6", "7", "3", "Min &gt;= 4"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    w = post(c.attempts, c.used, c.min, "30 days");
    EXPECT_EQ(w.Status(), 200);
    EXPECT_TRUE(Contains(w.Body(), c.shown));
    // Compares the row with its state before the loop, so a refusal that saved even some of the
    // fields would show.
    EXPECT_EQ(stored(), before);
  }

  // A malformed interval fails in the database; the 500 page says so plainly, and the
  // database's message goes to the log only.
  testing::internal::CaptureStdout();
  // Both streams are captured around this one request and released before the first expectation;
  // gtest prints failures to stdout, and they would be swallowed otherwise. Only stderr is kept
  // for checking.
  testing::internal::CaptureStderr();
  w = post("6", "7", "10", "soon");
  testing::internal::GetCapturedStdout();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.Status(), 500);
  EXPECT_TRUE(Contains(w.Body(), "Ошибка сервера"));
  EXPECT_TRUE(Contains(w.Body(), "Внутренняя ошибка")) << w.Body();
  // The word "interval" stands for the database's message: it must be absent from the page and
  // present in the log.
  EXPECT_FALSE(Contains(w.Body(), "interval")) << w.Body();
  EXPECT_TRUE(Contains(log, "interval")) << log;
  EXPECT_EQ(stored(), before);

  w = post("6", "7", "10", "30 days");
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), "/password/edit-policy/");
  // The last value is the admin's own id and not the posted 999, which shows that the changer is
  // taken from the session.
  EXPECT_EQ(stored(), "6 7 10 30 days " + std::to_string(Organisation().admin) + " ");

  // Periods typed in Russian are stored as the database's intervals and shown in Russian again.
  w = post("6", "7", "10", "3 месяца");
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(stored(), "6 7 10 3 mons " + std::to_string(Organisation().admin) + " ");
  // Reads all three periods back through the form. The token lifetime was posted as "2 days" and
  // the lock interval as "1 hour", so English input is shown in Russian too.
  w = Serve(app, Req("GET", "/password/edit-policy/", {}, cookies));
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + h("password_lifetime") + "\" value=\"3 месяца\""));
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + h("token_lifetime") + "\" value=\"2 дня\""));
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + h("lock_interval") + "\" value=\"1 час\""));
  EXPECT_FALSE(Contains(w.Body(), "mons"));
}

TEST(PolicyPeriods, ReadInRussianBothWays) {
  // Covers the Russian plural forms: 1 and 21 take "день", while 11 and 90 take "дней". Zero parts
  // of a clock time are dropped, so 12:00:05 has no minutes, but an entirely zero interval still
  // reads "0 минут" and an empty one stays empty.
  struct Case {
    std::string stored, shown;
  } shown[] = {
      {"3 mons", "3 месяца"},
      {"1 day", "1 день"},
      {"90 days", "90 дней"},
      {"21 days", "21 день"},
      {"1 year 2 mons 11 days", "1 год 2 месяца 11 дней"},
      {"5 years", "5 лет"},
      {"00:30:00", "30 минут"},
      {"1 day 12:00:05", "1 день 12 часов 5 секунд"},
      {"00:00:00", "0 минут"},
      {"", ""},
  };
  for (const auto& c : shown) EXPECT_EQ(controller::password::IntervalForPeople(c.stored), c.shown) << c.stored;

  // Letter case and abbreviations are accepted, and the unit comes out plural whatever the count,
  // as in "1 years". Text already in the database's form passes unchanged, and so does an unknown
  // word, which leaves its refusal to the database, as with "soon" in PolicyPage.
  struct Typed {
    std::string typed, database;
  } typed[] = {
      {"3 месяца", "3 mons"},  {"90 Дней", "90 days"},     {"1 год 2 мес.", "1 years 2 mons"},
      {"2 недели", "2 weeks"}, {"30 минут", "30 minutes"}, {"12 ч", "12 hours"},
      {"3 mons", "3 mons"},    {"00:30:00", "00:30:00"},   {"скоро", "скоро"},
  };
  for (const auto& c : typed) EXPECT_EQ(controller::password::IntervalForDatabase(c.typed), c.database) << c.typed;
}

// The own change ends the user's other sessions; the one it was made in goes on.
TEST_F(PasswordPages, ChangeEndsTheOtherSessions) {
  auto app = App();
  const std::uint64_t plain = Organisation().plain;
  // Gives the user a known password and an empty history, so the result does not depend on what
  // other tests changed or on passwords remembered from them.
  ASSERT_TRUE(Pool().Exec("SELECT auth.set_password($1, $2, 0)", db::Args(plain, kPassword)));
  ASSERT_TRUE(Pool().Exec("DELETE FROM password.used_passwords WHERE user_id = $1", db::Args(plain)));
  const std::string own = SignIn("plain");
  const std::string other = SignIn("plain");
  ASSERT_FALSE(own.empty() || other.empty());
  // Uses the dialog's "s" as the test of a live session, since the dialog refuses a request
  // without one.
  auto signed_in = [&](const std::string& cookies) {
    return Json(Serve(app, Req("GET", "/password/change/", {}, cookies)))["s"] == true;
  };
  ASSERT_TRUE(signed_in(own) && signed_in(other));

  EXPECT_EQ(PostChange(app, own, kPassword, "Echo123456", "Echo123456"), nlohmann::json::parse(R"({"s":true,"r":""})"));
  EXPECT_TRUE(signed_in(own));
  EXPECT_FALSE(signed_in(other));
  EXPECT_EQ(Json(Serve(app, Req("GET", "/password/change/", {}, other))),
            nlohmann::json::parse(R"({"s":false,"e":"NOT_AUTHORISED"})"));

  // Should the auth service not carry the session over, the page sends the user to sign in
  // with the new password.
  auto locator = lib::discovery::locator::Locator::New();
  locator->Init();
  // Points the auth client at an address where no auth service of this suite listens, so its calls
  // fail.
  locator->Set("auth", "127.0.0.1:1");
  auto deps = PasswordDeps();
  // Only the handlers get the dead client. The middleware keeps the working one, so the request is
  // still recognised as signed in and fails no earlier than the handler's own call to auth.
  auto unreachable = deps;
  auto dead = services::auth::Client::New(std::string(authtest::kAppKey), std::string(authtest::kCookieKey),
                                          lib::rpc::client::New("auth", *locator));
  ASSERT_THAT(dead, testsupport::IsOk());
  unreachable.clients.auth = *dead;
  auto cut_off = controllertest::PageApp(deps, controller::password::Routes(unreachable));
  EXPECT_EQ(PostChange(cut_off, own, "Echo123456", "Foxtrot123", "Foxtrot123"),
            nlohmann::json::parse(R"({"s":true,"r":"/login/"})"));
  // The change itself went through, as the sign-in with the new password shows; what was lost is
  // the session, and that is why the reply leads to the login page.
  EXPECT_FALSE(signed_in(own));
  EXPECT_FALSE(SignIn("plain", "Foxtrot123").empty());

  // Puts the known password back for other tests that sign in as this user.
  ASSERT_TRUE(Pool().Exec("SELECT auth.set_password($1, $2, 0)", db::Args(plain, kPassword)));
}

// A count is stored as typed or refused at its field, never cut to what fits.
TEST_F(PasswordPages, PolicyCountsOutOfRangeAreRefused) {
  auto app = App();
  const std::uint64_t org = Organisation().org;
  const std::string cookies = SignIn("admin");
  ASSERT_FALSE(cookies.empty());
  const std::string sid = SessionOf(cookies);
  auto h = [&](std::string_view field) { return controllertest::InputName(std::string(field) + sid); };
  // The column is joined into the statement as text, so it must come from the table below. A field
  // of the composite column needs the parentheses, as in "(constraints).min".
  auto stored = [&](const std::string& column) {
    auto rows =
        Pool().Exec("SELECT " + column + "::text FROM password.policy WHERE organization_id = $1", db::Args(org));
    EXPECT_TRUE(rows && rows->Size() == 1);
    return rows && rows->Size() == 1 ? std::string((*rows)[0][0].value_or("null")) : std::string();
  };
  // A valid policy with one input replaced.
  auto post = [&](const std::string& input, const std::string& typed) {
    // Every value here is acceptable, with 6 and 7 inside the 5 to 255 range, so the replaced
    // input alone decides the outcome.
    std::vector<std::pair<std::string, std::string>> values{
        {h("token_lifetime"), "1 day"},        {h("lock_interval"), "30 minutes"},
        {h("max_login_attempts"), "6"},        {h("max_used_passwords"), "7"},
        {h("password_lifetime"), "90 days"},   {h("constraints") + "[min]", "8"},
        {h("constraints") + "[letters]", "1"}, {h("constraints") + "[number]", "1"},
        {h("constraints") + "[upper]", "0"},   {h("constraints") + "[special]", "0"},
    };
    // Matches the complete input name, suffix included. A name that is not in the list would
    // replace nothing, and the valid policy would be posted as it stands.
    for (auto& [name, value] : values)
      if (name == input) value = typed;
    std::string body;
    for (const auto& [name, value] : values)
      body += (body.empty() ? "" : "&") + lib::vezede::QueryEscape(name) + "=" + lib::vezede::QueryEscape(value);
    return Serve(app, Req("POST", "/password/edit-policy/", body, cookies));
  };

  // Exactly one of kept and shown is filled, and an empty shown selects the branch that expects
  // storage. The values sit at the edges: 4 and 5, 255 and 256. Cut to eight bits, 256 would be
  // stored as 0, and 99999999999 does not fit 32 bits either.
  struct Case {
    std::string input, column, typed;
    std::string kept;   // the column afterwards when stored
    std::string shown;  // the message at the field when refused
  } cases[] = {
      {h("max_used_passwords"), "max_used_passwords", "4", "", "От 5 до 255"},
      {h("max_used_passwords"), "max_used_passwords", "5", "5", ""},
      {h("max_used_passwords"), "max_used_passwords", "255", "255", ""},
      {h("max_used_passwords"), "max_used_passwords", "256", "", "От 5 до 255"},
      {h("max_used_passwords"), "max_used_passwords", "99999999999", "", "От 5 до 255"},
      {h("max_used_passwords"), "max_used_passwords", "-1", "", "От 5 до 255"},
      {h("max_used_passwords"), "max_used_passwords", "abc", "", "От 5 до 255"},
      {h("max_login_attempts"), "max_login_attempts", "9", "9", ""},
      {h("max_login_attempts"), "max_login_attempts", "256", "", "От 5 до 255"},
      {h("max_login_attempts"), "max_login_attempts", "-1", "", "От 5 до 255"},
      {h("constraints") + "[letters]", "(constraints).letters", "255", "255", ""},
      {h("constraints") + "[letters]", "(constraints).letters", "256", "", "Букв: от 0 до 255"},
      {h("constraints") + "[special]", "(constraints).special", "-1", "", "Спецсимволов: от 0 до 255"},
      {h("constraints") + "[min]", "(constraints).min", "99999999999", "", "Длина: от 0 до 255"},
      {h("constraints") + "[upper]", "(constraints).upper", "abc", "", "Заглавных букв: от 0 до 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column + " typed " + c.typed);
    // Read anew for each case because accepted values stay: after 255 is stored, the refused 256
    // must leave 255 and not the value from before the loop.
    const std::string before = stored(c.column);
    auto w = post(c.input, c.typed);
    if (c.shown.empty()) {
      EXPECT_EQ(w.Status(), 302) << w.Body();
      EXPECT_EQ(stored(c.column), c.kept);
      continue;
    }
    EXPECT_EQ(w.Status(), 200);
    EXPECT_TRUE(Contains(w.Body(), c.shown)) << w.Body();
    EXPECT_EQ(stored(c.column), before);
    // A count is shown back as typed.
    if (!c.input.ends_with("]")) {
      // Inputs of the constraints, whose names end in a bracket, are left out of this check.
      EXPECT_TRUE(Contains(w.Body(), "name=\"" + c.input + "\" value=\"" + c.typed + "\""));
    }
  }
}

}  // namespace
