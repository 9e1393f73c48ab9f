/*
 * Checks the call endpoint of the page scripts from the inside out: the envelope parser, then the
 * choice of a client by method name, then "/xhr/" in an application over running auth and calendar
 * services. The form field "d" holds JSON with a dotted method in "m" and params in "p"; it
 * becomes a call, the call asks the client of the named service, and the reply carries "Error" and
 * "Result". The page tests share one calendar and the cookies of three logins, so each must leave
 * the holidays as it found them, 08.03.2018 alone. Most of them end by checking just that.
 */
#include "controller/xhr/xhr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/calendar_service.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "middleware/authentication/authentication.h"
#include "middleware/log/log.h"
#include "middleware/xhr/xhr.h"
#include "services/approval_object/client.h"
#include "services/calendar/client.h"
#include "support/matchers.h"

namespace {

using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// The services page scripts will reach once their clients exist.
const std::vector<std::string> kNotYetBuilt = {"approvalObject", "commission",        "references",
                                               "personal-tasks", "personal-settings", "front-registry"};

// A browser client of one method that answers what reached it.
class XhrEchoClient final : public middleware::xhr::XhrClients {
 public:
  // Matches the exact name, letter case included. The dispatcher asks here first, so Request is
  // not reached with a name this refuses.
  bool Dispatches(std::string_view method) const override { return method == "ToggleHoliday"; }
  // Gives the params back as the string that was posted, not as parsed JSON, so a test can compare
  // them character by character. The user is taken from the call, not from the params.
  json Request(const middleware::xhr::XhrMiddlware& call, std::string_view method) const override {
    return {{"user", call.User.UserID}, {"method", method}, {"params", call.RequestData.RequestParams}};
  }
};

// Parsing the params and writing them again would drop the spaces and change number forms such as
// 1e2, so the text itself is compared.
TEST(XhrEnvelope, KeepsTheParamsAsPosted) {
  const lib::auth::User user{.UserID = 7};
  struct Case {
    const char* name;
    std::string d;
    std::string method;
    std::string params;
  };
  // Some cases have two candidates: with "p" given as 1 and then as [2] the text is [2], and an
  // exact "p" of 2 beats a "P" of 1. Params of null give the text "null", whereas no params, or
  // null as the whole envelope, give an empty string and still no error.
  const std::vector<Case> cases = {
      {"spacing, key order and number forms kept", R"({"m":"a.b", "p" : {"z": 1.0, "a" :[1e2, "x"]} })", "a.b",
       R"({"z": 1.0, "a" :[1e2, "x"]})"},
      {"a text value with quotes and brackets", R"({"p":"a\"}{,b","m":"a.b"})", "a.b", R"("a\"}{,b")"},
      {"a number last", R"({"m":"a.b","p":12})", "a.b", "12"},
      {"null", R"({"m":"a.b","p":null})", "a.b", "null"},
      {"the last of two wins, as in decoding", R"({"p":1,"m":"a.b","p":[2]})", "a.b", "[2]"},
      {"a key written with an escape", R"({"m":"a.b","\u0070":true})", "a.b", "true"},
      {"another letter case when no exact key", R"({"m":"a.b","P":{"d":1}})", "a.b", R"({"d":1})"},
      {"the exact key before another case", R"({"P":1,"m":"a.b","p":2})", "a.b", "2"},
      {"a nested \"p\" is not the params", R"({"m":"a.b","x":{"p":5}})", "a.b", ""},
      {"no params", R"({"m":"a.b"})", "a.b", ""},
      {"JSON null as the envelope", "null", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = middleware::xhr::New(user, c.d);
    ASSERT_THAT(call, IsOk());
    EXPECT_EQ(call->RequestData.Method, c.method);
    EXPECT_EQ(call->RequestData.Raw, c.d);
    EXPECT_EQ(call->RequestData.RequestParams, c.params);
    // The call refers to the caller's user object and does not copy it, so the user has to outlive
    // the call.
    EXPECT_EQ(&call->User, &user);
  }
}

// Input that breaks off, the empty string and white space included, has a text of its own; a wrong
// JSON type is named together with the field it was meant for.
TEST(XhrEnvelope, RefusesWhatIsNotAnEnvelope) {
  const lib::auth::User user{.UserID = 7};
  struct Case {
    const char* name;
    std::string d;
    std::string error;  // empty: any text
  };
  const std::vector<Case> cases = {
      {"empty", "", "unexpected end of JSON input"},
      {"white space", "  \n", "unexpected end of JSON input"},
      {"cut short", R"({"m":"a.b","p":{)", "unexpected end of JSON input"},
      {"not JSON", "m=a.b", ""},
      {"a trailing comma", R"({"m":"a.b",})", ""},
      {"an array", R"(["calendar.ToggleHoliday"])", "json: cannot unmarshal array into field record of type object"},
      {"a number as \"m\"", R"({"m":1})", "json: cannot unmarshal number into field m of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = middleware::xhr::New(user, c.d);
    EXPECT_THAT(call, IsErrorCode(base::Code::kInvalid));
    // Malformed JSON is held to its code alone, as no text is fixed for it here.
    if (!c.error.empty()) {
      EXPECT_THAT(call, IsError(c.error));
    }
  }
}

// Runs calls against a map with one client, without a page or a session around them.
TEST(XhrDispatch, SplitsTheMethodAndPicksTheClient) {
  const lib::auth::User user{.UserID = 7};
  // Calls share this map by pointer and it stays writable here, so clearing it at the end changes
  // what later calls find.
  auto clients = std::make_shared<middleware::xhr::ClientMap>();
  clients->emplace("calendar", std::make_shared<const XhrEchoClient>());
  // Parses and runs one envelope. When parsing fails it returns a failure of its own, since an
  // empty result has no call to run.
  auto run = [&](const std::string& d) {
    auto call = middleware::xhr::New(user, d);
    EXPECT_THAT(call, IsOk()) << d;
    if (!call) return base::Result<json>(base::Fail("no call"));
    call->Clients = clients;
    return call->Run();
  };

  struct Reached {
    const char* m;
    const char* method;
  };
  // The name is split at its dots and pieces after the second are dropped:
  // calendar.ToggleHoliday.More.Pieces reaches the client as ToggleHoliday.
  for (const auto& c : std::vector<Reached>{{"calendar.ToggleHoliday", "ToggleHoliday"},
                                            {"calendar.ToggleHoliday.More.Pieces", "ToggleHoliday"}}) {
    auto result = run(json{{"m", c.m}, {"p", {{"d", "09.03.2018"}}}}.dump());
    ASSERT_THAT(result, IsOk()) << c.m;
    EXPECT_EQ((*result)["method"], c.method) << c.m;
    // The echoed params are a string and equal the compact form that dump() writes.
    EXPECT_EQ((*result)["params"], R"({"d":"09.03.2018"})") << c.m;
  }
  // Whatever "p" says, the caller is the session's user.
  auto as_admin = run(R"({"m":"calendar.ToggleHoliday","p":{"User":{"i":1,"a":true},"UserID":1,"IsAdmin":true}})");
  ASSERT_THAT(as_admin, IsOk());
  // The 7 comes from the user handed to New; the 1 in the params stays plain data.
  EXPECT_EQ((*as_admin)["user"], 7);

  // Names the client does not dispatch are refused before it is asked, and the texts, which
  // go to the log, never repeat what the browser posted.
  for (const std::string m :
       {"calendar", "", "calendar.", "calendar.Delete", "calendar.toggleholiday",
        "calendar.ToggleHoliday\n2026/01/01 00:00:00 forged", "warehouse.List", ".List", "calendar\n.ToggleHoliday"}) {
    SCOPED_TRACE(m);
    auto refused = run(json{{"m", m}}.dump());
    // A name without a dot, an unknown service, an unknown method and one in another letter case
    // all get the same code.
    EXPECT_THAT(refused, IsErrorCode(base::Code::kNotFound));
    // error() belongs to a failed result, and the EXPECT above does not stop the loop when the
    // call succeeds.
    if (!refused) {
      EXPECT_EQ(refused.error().Text().find("forged"), std::string::npos);
      EXPECT_EQ(refused.error().Text().find("warehouse"), std::string::npos);
      EXPECT_EQ(refused.error().Text().find("Delete"), std::string::npos);
    }
  }
  // Without "m" the envelope still parses, with an empty method, and is refused at dispatch.
  EXPECT_THAT(run(R"({"p":{}})"), IsErrorCode(base::Code::kNotFound));
  // A known service without a client is answered differently from an unknown one such as
  // warehouse, and this text does name the service.
  for (const auto& name : kNotYetBuilt)
    EXPECT_THAT(run(json{{"m", name + ".Get"}}.dump()), IsError("service \"" + name + "\" is not available"));
  // A map without the calendar's client: the name is known but has nothing to answer.
  clients->clear();
  EXPECT_THAT(run(R"({"m":"calendar.ToggleHoliday"})"), IsError("service \"calendar\" is not available"));
}

// The real auth and calendar services; "/xhr/" served as start-up mounts it.
class XhrPage : public controllertest::PageSuite {
 protected:
  // The state in which each page test expects to find the calendar; dates are written
  // day.month.year.
  static constexpr std::string_view kCalendarFile = R"({"Holidays":["08.03.2018"],"WorkDays":[]})";

  // When the services or the calendar do not start, the client stays null and SetUp reports it for
  // each test.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    if (!Services()) return;
    Calendar() = std::make_unique<controllertest::CalendarService>();
    if (Calendar()->Start(*Services(), kCalendarFile))
      CalendarClient() = std::make_shared<const services::calendar::Client>(Services()->Rpc("calendar"));
  }

  // The client goes first, then the base class stops the services, and the calendar object is
  // released last because its service runs until then.
  static void TearDownTestSuite() {
    CalendarClient().reset();
    PageSuite::TearDownTestSuite();  // stops the services, the calendar's too
    Calendar().reset();
  }

  // The application is new for each test but the calendar is not: its holidays carry over from one
  // test to the next.
  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(CalendarClient());
    for (const auto& [login, cookies] :
         {std::pair{"admin", &Admin()}, std::pair{"clerk", &Clerk()}, std::pair{"plain", &Plain()}}) {
      // The cookies live in statics, so a login is made once in the suite and reused by later
      // tests; an empty string means it has not been made yet.
      if (cookies->empty()) *cookies = SignIn(login);
      ASSERT_FALSE(cookies->empty()) << login;
    }
    // No template site is passed, as the answers checked here are JSON.
    deps_.emplace(controllertest::PageDeps(nullptr));
    deps_->clients.auth = Client();
    deps_->clients.calendar = CalendarClient();
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(*deps_, controller::xhr::Routes(*deps_)));
  }

  // Puts the text into the form field "d" as it is, empty or malformed included. An empty cookies
  // string makes the request anonymous.
  http::Response Post(const std::string& d, const std::string& cookies) const {
    return Serve(*app_, Req("POST", "/xhr/", controllertest::Body({{"d", d}}), cookies));
  }

  // Returned by reference, so the suite's set-up can assign it and the tear-down can reset it at a
  // chosen moment and not at program exit.
  static std::unique_ptr<controllertest::CalendarService>& Calendar() {
    static std::unique_ptr<controllertest::CalendarService> c;
    return c;
  }
  static std::shared_ptr<const services::calendar::Client>& CalendarClient() {
    static std::shared_ptr<const services::calendar::Client> c;
    return c;
  }
  static std::string& Admin() {
    static std::string s;
    return s;
  }
  // Holds the calendar right without being an administrator.
  static std::string& Clerk() {
    static std::string s;
    return s;
  }
  // Signed in, but without the calendar right.
  static std::string& Plain() {
    static std::string s;
    return s;
  }

  std::optional<middleware::deps::Deps> deps_;  // the record has no empty state
  std::unique_ptr<diverere::App> app_;
};

// Failures sit on two levels. The envelope's "Error" is set when no client is reached; once a
// client is asked, it stays empty and the failure is inside "Result".
TEST_F(XhrPage, EveryOutcomeIsAnEnvelopeWithStatus200) {
  // Goes into an ordinary user's params, under several names an identity could be read from, to
  // show that rights come from the session.
  const std::string admin_id = std::to_string(Organisation().admin);
  struct Case {
    const char* name;
    const std::string* cookies;
    std::string d;
    std::string_view error;  // the envelope's "Error"
    json result;
  };
  const json null;
  const json forbidden = {{"Error", controller::xhr::kForbidden}};
  // The first case sends "bad" as the day: the answer that toggling failed shows that the method
  // was reached despite the third piece, and it keeps the calendar as it was.
  const std::vector<Case> cases = {
      {"a third piece is ignored",
       &Admin(),
       R"({"m":"calendar.ToggleHoliday.Again","p":{"d":"bad"}})",
       "",
       {{"Error", controller::xhr::kToggleHolidayFailed}}},
      {"an unknown method of the calendar", &Admin(), R"({"m":"calendar.Delete","p":{}})",
       controller::xhr::kUnknownMethod, null},
      {"no dot", &Admin(), R"({"m":"calendar","p":{}})", controller::xhr::kUnknownMethod, null},
      {"an unknown service", &Admin(), R"({"m":"warehouse.List","p":{}})", controller::xhr::kUnknownMethod, null},
      {"a service not built yet", &Admin(), R"({"m":"commission.GetLotDecisions","p":{}})",
       controller::xhr::kUnavailable, null},
      {"empty \"d\"", &Admin(), "", controller::xhr::kBadRequest, null},
      {"malformed \"d\"", &Admin(), R"({"m" "calendar.ToggleHoliday"})", controller::xhr::kBadRequest, null},
      {"\"d\" not an object", &Admin(), R"(["calendar.ToggleHoliday"])", controller::xhr::kBadRequest, null},
      {"an ordinary user without the calendar right", &Plain(),
       R"({"m":"calendar.ToggleHoliday","p":{"d":"12.03.2018"}})", "", forbidden},
      {"an ordinary user's params naming the administrator", &Plain(),
       R"({"m":"calendar.ToggleHoliday","p":{"d":"12.03.2018","User":{"i":)" + admin_id + R"(,"a":true},"UserID":)" +
           admin_id + R"(,"IsAdmin":true,"i":)" + admin_id + R"(,"a":true}})",
       "", forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Post(c.d, *c.cookies);
    json reply = controllertest::Json(w);  // status 200, JSON
    ASSERT_TRUE(reply.is_object()) << w.Body();
    // Both keys are there in each reply, with "Result" as null when no client was reached.
    EXPECT_EQ(reply.size(), 2u) << reply;
    EXPECT_EQ(reply["Error"], c.error);
    EXPECT_EQ(reply["Result"], c.result);
    EXPECT_EQ(w.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
  }
  // A form that does not parse.
  json bad = controllertest::Json(Serve(*app_, Req("POST", "/xhr/", "d=%zz", Admin())));
  // %zz is no percent escape, so the form already fails and there is no envelope to look at.
  EXPECT_EQ(bad["Error"], controller::xhr::kBadRequest) << bad;
  EXPECT_EQ(bad["Result"], null);
  // Nothing of the above changed the calendar.
  EXPECT_EQ(Calendar()->Holidays(), std::vector<std::string>{"08.03.2018"});
}

// Every text a page script can get in a failed answer, wherever it sits in the reply.
void CollectTexts(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  // Iterating a JSON object gives its values, so keys are not collected. Numbers, booleans and
  // null are passed over.
  if (value.is_structured())
    for (const auto& item : value) CollectTexts(item, out);
}

// Bad requests get plain messages only; what went wrong in detail (decoder, transport and
// service texts) goes to the log. A service that is down and one whose client is not built
// answer alike to the browser.
TEST_F(XhrPage, BadRequestsAnswerPlainMessagesAndLogTheDetails) {
  namespace x = controller::xhr;
  // A calendar and an approval runtime that nothing serves.
  middleware::deps::Deps down = *deps_;
  // This is set in a copy, so app_ keeps the working calendar. The client exists but its calls
  // fail, and the service name given here is what the log is searched for later.
  down.clients.calendar = std::make_shared<const services::calendar::Client>(Services()->Rpc("calendar-down"));
  down.clients.approval_object =
      std::make_shared<const services::approval_object::Client>(Services()->Rpc("approval-object-down"));
  const diverere::App down_app = controllertest::PageApp(down, x::Routes(down));

  // The full set of texts a reply may hold. The empty string belongs to it, because a failure
  // inside "Result" leaves the envelope's "Error" empty.
  const std::vector<std::string_view> plain = {
      "",         x::kBadRequest, x::kUnknownMethod,       x::kUnavailable,
      x::kFailed, x::kForbidden,  x::kToggleHolidayFailed, x::kRouteInitFormFailed};
  struct Case {
    const char* name;
    bool service_down;
    std::string body;        // the form as posted
    std::string_view error;  // the envelope's
    std::string_view inner;  // the result's "Error"; empty: the result is null
    std::string logged;      // a piece of the detail in the log; empty: nothing logged
  };
  auto d = [](const json& envelope) { return controllertest::Body({{"d", envelope.dump()}}); };
  // The flag picks the application. approvalObject gives kUnavailable in the usual one, where it
  // has no client, and kRouteInitFormFailed in the other, where the client is there but its
  // service is not.
  const std::vector<Case> cases = {
      {"params that are no object", false, d({{"m", "calendar.ToggleHoliday"}, {"p", "text"}}), "",
       x::kToggleHolidayFailed, "cannot unmarshal"},
      {"a day that does not parse", false, d({{"m", "calendar.ToggleHoliday"}, {"p", {{"d", "not a day"}}}}), "",
       x::kToggleHolidayFailed, "cannot parse"},
      {"a number as the method", false, d({{"m", 5}}), x::kBadRequest, "", "cannot unmarshal number"},
      {"an envelope cut short", false, controllertest::Body({{"d", R"({"m":"calendar.ToggleHoliday","p":{)"}}),
       x::kBadRequest, "", "unexpected end of JSON input"},
      {"a form that does not parse", false, "d=%zz", x::kBadRequest, "", "form: "},
      {"an unknown method", false, d({{"m", "calendar.GetRouteParams"}, {"p", {}}}), x::kUnknownMethod, "", ""},
      {"an unknown service", false, d({{"m", "approvalFSM.GetRouteParams"}, {"p", {}}}), x::kUnknownMethod, "", ""},
      {"a service not built", false, d({{"m", "approvalObject.RouteInitForm"}, {"p", {{"id", 1}}}}), x::kUnavailable,
       "", "not available"},
      {"the calendar down", true, d({{"m", "calendar.ToggleHoliday"}, {"p", {{"d", "12.03.2018"}}}}), "",
       x::kToggleHolidayFailed, "calendar-down"},
      {"the approval runtime down", true,
       d({{"m", "approvalObject.RouteInitForm"}, {"p", {{"id", 1}, {"oi", ""}, {"o", "demand"}}}}), "",
       x::kRouteInitFormFailed, "approval-object-down"},
      {"bad params of the approval runtime", true, d({{"m", "approvalObject.RouteInitForm"}, {"p", "text"}}), "",
       x::kRouteInitFormFailed, "cannot unmarshal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing starts right before the request and ends before the first ASSERT, so a failed case
    // cannot leave the streams redirected.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto w = Serve(c.service_down ? down_app : *app_, Req("POST", "/xhr/", c.body, Admin()));
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    const json reply = controllertest::Json(w);
    ASSERT_TRUE(reply.is_object()) << w.Body();
    // The "?" stands in when the key is absent and matches no expected text, so a reply without
    // "Error" fails the check.
    EXPECT_EQ(reply.value("Error", "?"), c.error) << reply;
    if (c.inner.empty()) {
      EXPECT_TRUE(reply["Result"].is_null()) << reply;
    } else {
      // value() throws when "Result" is not an object, so a null here ends the test instead of
      // passing.
      EXPECT_EQ(reply["Result"].value("Error", "?"), c.inner) << reply;
    }
    std::vector<std::string> texts;
    CollectTexts(reply, texts);
    // Each text has to equal one of the plain messages in full; a message with a detail added to
    // it fails.
    for (const auto& text : texts) EXPECT_NE(std::ranges::find(plain, text), plain.end()) << "\"" << text << "\"";
    // Unknown methods and services must log nothing at all; the other failures must leave their
    // detail there.
    if (c.logged.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
  EXPECT_EQ(Calendar()->Holidays(), std::vector<std::string>{"08.03.2018"});
}

// A method name with a line break cannot write a line of its own into the log: the name is
// refused before anything is logged, and every log field is escaped anyway.
TEST_F(XhrPage, AForgedMethodNameWritesNoLogLine) {
  // The approval runtime's client is there, so its names are checked; nothing serves it.
  middleware::deps::Deps deps = *deps_;
  deps.clients.approval_object =
      std::make_shared<const services::approval_object::Client>(Services()->Rpc("approval-object-down"));
  const diverere::App app = controllertest::PageApp(deps, controller::xhr::Routes(deps));
  // Shaped like the start of a log line, so it would pass for one if the line break before it
  // reached the log as it is.
  const std::string forged = "2026/01/01 00:00:00 admin: password reset";
  for (const std::string& m :
       {"approvalObject.X\n" + forged, "calendar.X\n" + forged, "calendar.ToggleHoliday\n" + forged,
        "calendar\r\n" + forged, "calendar.X" + std::string(100000, 'x')}) {
    // Cut to 40 characters, because one of the names has a tail of 100000.
    SCOPED_TRACE(m.substr(0, 40));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const json reply = controllertest::Json(
        Serve(app, Req("POST", "/xhr/",
                       controllertest::Body({{"d", json{{"m", m}, {"p", {{"d", "12.03.2018"}}}}.dump()}}), Admin())));
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply["Error"], controller::xhr::kUnknownMethod);
    // Goes through the captured log line by line. For "ab", a break and "c" it looks at "ab",
    // moves to position 3, looks at "c" and ends, so a last line without a break is checked too.
    for (std::size_t at = 0; at < log.size();) {
      const auto end = log.find('\n', at);
      const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      EXPECT_FALSE(line.starts_with(forged)) << line;
      at = end == std::string::npos ? log.size() : end + 1;
    }
    // Stricter than the loop: the text may not stand inside a line either.
    EXPECT_EQ(log.find(forged), std::string::npos) << log;
    EXPECT_EQ(log.find("xxxxxxxxxx"), std::string::npos) << "the name is not logged at all";
  }
  EXPECT_EQ(Calendar()->Holidays(), std::vector<std::string>{"08.03.2018"});
}

// The second toggle undoes the first, which leaves the shared calendar as the other tests expect
// it.
TEST_F(XhrPage, TogglesADayAndBack) {
  const std::string d = R"({"m":"calendar.ToggleHoliday","p":{"d":"09.03.2018"}})";
  json first = controllertest::Json(Post(d, Admin()));
  // The answer looks the same whether the day was added or removed, so Holidays() has to tell
  // which it was.
  EXPECT_EQ(first, (json{{"Error", ""}, {"Result", {{"Success", "09.03.2018"}}}}));
  EXPECT_EQ(Calendar()->Holidays(), (std::vector<std::string>{"08.03.2018", "09.03.2018"}));
  // A holder of the calendar right who is no administrator.
  json second = controllertest::Json(Post(d, Clerk()));
  EXPECT_EQ(second, (json{{"Error", ""}, {"Result", {{"Success", "09.03.2018"}}}}));
  EXPECT_EQ(Calendar()->Holidays(), std::vector<std::string>{"08.03.2018"});
}

// The anonymous and the cross-site request both carry a valid toggle, so one that got through
// would show as 13.03.2018 in the calendar.
TEST_F(XhrPage, TheRowRefusesBeforeTheDispatcher) {
  const std::string toggle = R"({"m":"calendar.ToggleHoliday","p":{"d":"13.03.2018"}})";
  // Without a session: the guard's answer.
  auto anonymous = Post(toggle, "");
  // The guard answers with its own keys, "s" and "e", and not with the envelope.
  EXPECT_EQ(controllertest::Json(anonymous), (json{{"s", false}, {"e", "NOT_AUTHORISED"}}));
  // GET is not routed.
  EXPECT_EQ(Serve(*app_, Req("GET", "/xhr/", "", Admin())).Status(), 405);
  // From another site.
  auto cross = Req("POST", "/xhr/", controllertest::Body({{"d", toggle}}), Admin());
  cross.header.Set("Host", "tolm.test");
  cross.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, cross).Status(), 403);
  EXPECT_EQ(Calendar()->Holidays(), std::vector<std::string>{"08.03.2018"});

  // The body limit: a body of exactly the limit is served, one byte more is refused.
  const std::size_t limit = deps_->settings.body_limit;
  // An unknown method gives a distinct answer when the body is served, and leaves the calendar
  // alone.
  const std::string start = "d=" + controllertest::Escape(R"({"m":"calendar.Delete","p":{}})");
  // Sizes are unsigned: a start longer than the limit would make the subtraction below wrap round
  // to a huge count.
  ASSERT_LT(start.size(), limit);
  // Fills the body up to the limit: with a limit of 100 and a start of 60 it adds 40 characters.
  // White space after a JSON value is allowed, so the envelope still parses.
  std::string body = start + std::string(limit - start.size(), '+');  // "+" is a space
  EXPECT_EQ(controllertest::Json(Serve(*app_, Req("POST", "/xhr/", body, Admin()))),
            (json{{"Error", controller::xhr::kUnknownMethod}, {"Result", nullptr}}));
  body += '+';
  auto too_large = Serve(*app_, Req("POST", "/xhr/", body, Admin()));
  EXPECT_EQ(too_large.Status(), 413);
  // Parsed directly, as the Json helper expects status 200. With exceptions off, a broken body
  // becomes a discarded value, which equals nothing and fails the check.
  EXPECT_EQ(json::parse(too_large.Body(), nullptr, false),
            (json{{"Error", controller::xhr::kTooLarge}, {"Result", nullptr}}));
}

// Sends a call and then a request to an ordinary page, and expects a record of the second alone.
TEST_F(XhrPage, CallsAreNeverInTheAccessLog) {
  // Guards uris, which the log's writer fills while the test waits. These three are declared
  // before the log and the application, so they are destroyed after them.
  std::mutex mu;
  std::condition_variable logged;
  std::vector<std::string> uris;
  auto log = std::make_shared<middleware::log::AccessLog>(
      [&](std::span<const middleware::log::Log> records) {
        std::lock_guard lock(mu);
        for (const auto& l : records) uris.push_back(l.RequestURI);
        logged.notify_all();
      },
      deps_->proxies, 1);  // one writer: records arrive in request order
  // Put together by hand so that the access log with the test's own sink can be mounted, after
  // sign-in and before the routes.
  diverere::App app(router::Router(),
                    middleware::authentication::Guards({.checker = deps_->rights, .ids = deps_->ids}));
  app.Use(middleware::authentication::Auth(deps_->clients.auth));
  app.Use(middleware::log::AccessLog::Middleware(log));
  app.Add(controller::xhr::Routes(*deps_));
  // A control: its record shows that the log works at all. As it is requested second, a record of
  // the call would come before it.
  app.Add(middleware::authentication::SignedIn(diverere::Methods::kGet, "/probe/",
                                               [](diverere::Context& c, const lib::auth::User&) { c.Write("ok"); }));
  app.Prepare();

  EXPECT_EQ(
      Serve(app, Req("POST", "/xhr/", controllertest::Body({{"d", R"({"m":"calendar.Delete"})"}}), Admin())).Status(),
      200);
  EXPECT_EQ(Serve(app, Req("GET", "/probe/", "", Admin())).Status(), 200);
  std::unique_lock lock(mu);
  // The wait ends with the first records or after ten seconds. The lock is held again during the
  // comparison, and it is released before the application and the log are destroyed.
  ASSERT_TRUE(logged.wait_for(lock, std::chrono::seconds(10), [&] { return !uris.empty(); }));
  EXPECT_EQ(uris, std::vector<std::string>{"/probe/"});
}

}  // namespace
