/*
 * Posts calls to "/bridge/<service>/" through a page app and checks what the relay forwards,
 * answers and refuses. BridgePeer can take a service's place in the locator and records what
 * arrives, so a test compares the exact text sent or shows, with a probe of its own, that nothing
 * came before it. BridgeRelay covers the transport and the refusals made ahead of it; BridgeScope
 * covers whose data a call may name, with real services and two organisations in the database.
 * Both keep suite-wide state in static functions and rebuild deps_ for each test. The locator is
 * shared by a suite's tests, so an address set there stays until it is set again.
 */
#include "controller/bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller/calendar_service.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/redis2/queue.h"
#include "lib/rpc/net.h"
#include "lib/rpc/stream.h"
#include "services/approval/init/init.h"
#include "services/approval_object/server.h"
#include "services/passport/server.h"
#include "services/password/server.h"
#include "services/users/server.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace {

using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testing::HasSubstr;
using testsupport::IsOk;

// A stand-in service on a free loopback port. Of each connection it reads the first JSON
// value, writes the scripted bytes back and, unless it hangs up at once, waits until the
// other side closes; then it records what it read.
class BridgePeer {
 public:
  // If listening fails, the expectation marks the test as failed and the peer stays without
  // listener or thread; Addr and the destructor both cope with that state.
  explicit BridgePeer(std::string reply, bool hang_up = false) : reply_(std::move(reply)), hang_up_(hang_up) {
    auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    EXPECT_THAT(listened, IsOk());
    if (!listened) return;
    listener_ = std::move(*listened);
    // Started in the body and not in the initialiser list: Loop uses the mutex, the condition and
    // the record, which are declared after thread_ and would not exist yet.
    thread_ = std::thread([this] { Loop(); });
  }
  // The thread holds this object's address, so the peer must stay where it was made.
  BridgePeer(const BridgePeer&) = delete;
  BridgePeer& operator=(const BridgePeer&) = delete;
  ~BridgePeer() {
    // Closing comes before joining: it makes the pending Accept fail, which is the only way out of
    // Loop. In the other order the join would wait forever.
    if (listener_) listener_->Close();
    if (thread_.joinable()) thread_.join();
  }

  std::string Addr() const { return listener_ ? listener_->Addr() : "127.0.0.1:1"; }

  // What the connections sent, in order, once `count` of them have ended (waits at most 10 s).
  // A connection the other side left open is marked so.
  std::vector<std::string> Received(std::size_t count) {
    std::unique_lock lock(mu_);
    // The predicate also covers connections that ended before this call. After the time runs out
    // the list may be shorter than count, and it may be longer when more arrived; comparing the
    // whole list catches both.
    ended_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  void Loop() {
    while (true) {
      // Connections are served one after another, so the record keeps the order in which they were
      // accepted. The probe relies on this: a relay connection made earlier would stand before it.
      auto conn = listener_->Accept();
      if (!conn) return;
      // One deadline covers both reading the call and waiting for the close, so a connection left
      // open cannot hold the thread for longer than this.
      conn->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      lib::rpc::ValueReader reader(*conn);
      auto value = reader.Next();
      // A failed read is recorded as text. It then differs from the expected call, and the test
      // output shows the cause.
      std::string got = value ? std::string(*value) : "read failed: " + value.error().Text();
      // An empty reply plays a service that never answers. A failed write is ignored, since the
      // other side may already have gone and only what it sent matters.
      if (!reply_.empty()) (void)conn->WriteAll(reply_);
      if (!hang_up_) {
        char buffer[4096];
        while (true) {
          auto n = conn->Read(buffer, sizeof buffer);
          // Anything after the first value is read and dropped; the loop is here to find out how
          // the connection ends.
          if (n) continue;
          // A close by the other side and an expired deadline both end the loop as errors, and
          // only the text tells them apart. The mark makes the record unequal to the call sent.
          if (n.error().Text().find("i/o timeout") != std::string::npos) got += " (left open)";
          break;
        }
      }
      (void)conn->Close();
      // The lock is taken only for the record, after the connection is closed, so Received can
      // wait without holding up the reading, and what it returns belongs to finished connections.
      std::lock_guard lock(mu_);
      received_.push_back(std::move(got));
      ended_.notify_all();
    }
  }

  // Constant from construction on, so the thread reads it without the lock.
  const std::string reply_;
  const bool hang_up_;
  std::unique_ptr<lib::rpc::TcpListener> listener_;
  std::thread thread_;
  // Guards received_, which the thread appends to and the test reads.
  std::mutex mu_;
  std::condition_variable ended_;
  std::vector<std::string> received_;
};

// A connection of the test's own to the peer: when it is the first the peer saw, nothing
// else reached it before.
constexpr std::string_view kProbe = R"({"probe":1})";
// The connection lives until the end of this function, and the peer records the probe once it has
// closed. A failed assertion leaves only this function, not the calling test.
void ProbePeer(const BridgePeer& peer) {
  auto conn = lib::rpc::Dial(peer.Addr());
  ASSERT_THAT(conn, IsOk());
  ASSERT_THAT(conn->WriteAll(kProbe), IsOk());
}

// The real auth and calendar services; the relay served as start-up mounts it, over the
// loopback's locator.
class BridgeRelay : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    if (!Services()) return;
    Calendar() = std::make_unique<controllertest::CalendarService>();
    // The holiday list is given as day, month, year; the first test asks for the same day as
    // 2018-03-08.
    Started() = Calendar()->Start(*Services(), R"({"Holidays":["08.03.2018"],"WorkDays":[]})");
  }

  static void TearDownTestSuite() {
    PageSuite::TearDownTestSuite();  // stops the services, the calendar's too
    Calendar().reset();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Started());
    // The pairs hold pointers to the static cookie strings, so signing in here fills the suite's
    // cache. The clerk is needed for the case of a signed-in user who is no administrator.
    for (const auto& [login, cookies] : {std::pair{"admin", &Admin()}, std::pair{"clerk", &Clerk()}}) {
      if (cookies->empty()) *cookies = SignIn(login);
      ASSERT_FALSE(cookies->empty()) << login;
    }
    deps_.emplace(controllertest::PageDeps(nullptr));
    deps_->clients.auth = Client();
    // The relay gets a pointer to the live locator, so an address that a test sets later is used
    // by the next Post.
    deps_->locator = &Services()->Locator();
  }

  http::Response Post(const std::string& service, const std::string& body, const std::string& cookies,
                      controller::bridge::Options options = {}) {
    // The app is built for each call, because the options with the reply limit and the timeout are
    // fixed when the routes are made.
    diverere::App app = controllertest::PageApp(*deps_, controller::bridge::Routes(*deps_, options));
    return Serve(app, Req("POST", "/bridge/" + service + "/", body, cookies));
  }

  static std::unique_ptr<controllertest::CalendarService>& Calendar() {
    static std::unique_ptr<controllertest::CalendarService> c;
    return c;
  }
  static bool& Started() {
    static bool started = false;
    return started;
  }
  static std::string& Admin() {
    static std::string s;
    return s;
  }
  static std::string& Clerk() {
    static std::string s;
    return s;
  }

  std::optional<middleware::deps::Deps> deps_;  // the record has no empty state
};

TEST_F(BridgeRelay, TheCalendarsLineComesBackAsJSON) {
  // A holiday, a working day, and two calls the service answers with "e".
  struct Case {
    const char* body;
    json want;  // the relayed line read as JSON
  };
  // The day after the configured holiday reads false, so the first answer is not a constant. The
  // empty params reach the service, whose own error is relayed like any other line.
  const std::vector<Case> cases = {
      {R"({"m":"calendar.IsHoliday","p":{"d":"2018-03-08T00:00:00Z"}})", {{"r", true}}},
      {R"({"m":"calendar.IsHoliday","p":{"d":"2018-03-09T00:00:00Z"}})", {{"r", false}}},
      {R"({"m":"calendar.IsHoliday","p":{}})", {{"e", {{"m", "Invalid params: calendar.CalendarParams"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto w = Post("calendar", c.body, Admin());
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
    ASSERT_TRUE(w.Body().ends_with("\n"));
    // The first line feed found is also the last byte, so the body is exactly one line.
    EXPECT_EQ(w.Body().find('\n'), w.Body().size() - 1);
    // Parsing without exceptions turns a malformed body into a discarded value, which equals none
    // of the expected ones; the case then fails with the body printed.
    EXPECT_EQ(json::parse(w.Body(), nullptr, false), c.want) << w.Body();
  }
  // A method the relay has no rule for is its own refusal, not the service's answer.
  auto unknown = Post("calendar", R"({"m":"calendar.Nope","p":{}})", Admin());
  EXPECT_EQ(unknown.Header().Get("Content-Type"), "application/json; charset=utf-8");
  // The two kinds of error can be told apart: the relay's "e" is a plain text beside "s", while
  // the calendar's "e" above is an object with a message.
  EXPECT_EQ(controllertest::Json(unknown), json({{"s", false}, {"e", "FORBIDDEN"}})) << unknown.Body();
}

TEST_F(BridgeRelay, OneLineOfAFreshConnectionClosedOnEveryPath) {
  // The call goes on re-encoded from what the relay read: one line, keys in order.
  const std::string body = R"({ "m" : "calendar.IsHoliday",  "p": {"d": "2018-03-08T00:00:00Z", "x": [1, 2.50]} })";
  // The spaces are gone and 2.50 has become 2.5, while "m" still precedes "p" and "d" precedes
  // "x". A relay that copied the body unread would fail this comparison.
  const std::string sent = R"({"m":"calendar.IsHoliday","p":{"d":"2018-03-08T00:00:00Z","x":[1,2.5]}})";
  struct Case {
    const char* name;
    std::string reply;
    bool hang_up;
    controller::bridge::Options options;
    std::string answer;  // the whole line; empty: the plain failure text
    std::string logged;  // a part of the log line of a failure
  };
  // Five bytes before the digits, 1010 digits and two bytes after them make 1017. The limit counts
  // the line feed: 1017 lets the line through and 1016 refuses it.
  const std::string line = "{\"r\":" + std::string(1010, '7') + "}\n";  // 1017 bytes
  const std::vector<Case> cases = {
      {"two lines: the first", "{\"r\":1}\n{\"r\":2}\n", false, {}, "{\"r\":1}\n", ""},
      {"a line of the longest length", line, false, {.max_reply = line.size()}, line, ""},
      {"a line one byte longer",
       line,
       false,
       {.max_reply = line.size() - 1},
       "",
       "service: 'calendar' answered a line longer than 1016 bytes"},
      {"no line feed at all",
       std::string(4096, 'x'),
       false,
       {.max_reply = 1024},
       "",
       "service: 'calendar' answered a line longer than 1024 bytes"},
      {"a silent service", "", false, {.timeout = std::chrono::milliseconds(200)}, "", "i/o timeout"},
      {"closed before a line feed", "{\"r\":", true, {}, "", "EOF"},
  };
  auto calendar = Services()->Locator().Lookup("calendar");
  ASSERT_THAT(calendar, IsOk());
  // Read before the loop, since each case below overwrites the entry with a peer's address; it is
  // put back after the last case.
  const std::string real = calendar->front();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case gets a port and a record of its own, so the count of received calls
    // starts from zero.
    BridgePeer peer(c.reply, c.hang_up);
    Services()->Locator().Set("calendar", peer.Addr());
    // The relay's log is read from stderr. The capture spans the request alone, so the text
    // searched below belongs to this case.
    testing::internal::CaptureStderr();
    auto w = Post("calendar", body, Admin(), c.options);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.Status(), 200);
    // The status is 200 either way. The content type and the fixed text are what tell the caller
    // that no line came back.
    if (c.answer.empty()) {
      EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.Body(), controller::bridge::kUnavailable);
      EXPECT_THAT(log, HasSubstr(c.logged));
    } else {
      EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(w.Body(), c.answer);
    }
    // The call reached the service once, and the relay closed its connection.
    EXPECT_EQ(peer.Received(1), std::vector<std::string>{sent});
  }
  Services()->Locator().Set("calendar", real);
}

TEST_F(BridgeRelay, RefusalsComeBeforeAnyConnection) {
  // One peer stands behind four names, so a single probe at the end speaks for them all.
  BridgePeer peer("{\"r\":1}\n");
  for (const char* name : {"php-balancer", "bridge", "gogpz", "approval-object"})
    Services()->Locator().Set(name, peer.Addr());
  const std::string body = R"({"m":"gogpz.Get","p":{}})";
  const json not_authorised = {{"s", false}, {"e", "NOT_AUTHORISED"}};
  const json forbidden = {{"s", false}, {"e", "FORBIDDEN"}};

  EXPECT_EQ(controllertest::Json(Post("gogpz", body, "")), not_authorised);
  // The same body from two callers: without a session the answer is NOT_AUTHORISED, with the
  // clerk's session it is FORBIDDEN.
  EXPECT_EQ(controllertest::Json(Post("gogpz", body, Clerk())), forbidden);  // rights, but no administrator
  // Services outside the table, even with a call the calendar would take.
  for (const char* name : {"php-balancer", "bridge", "nosuch"}) {
    SCOPED_TRACE(name);
    // Two of these names have an address in the locator and "nosuch" was given none here, yet the
    // answers are equal: the relay's table decides, not whether a service can be found.
    auto w = Post(name, R"({"m":"calendar.IsHoliday","p":{"d":"2018-03-08T00:00:00Z"}})", Admin());
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(controllertest::Json(w), forbidden) << w.Body();
  }
  // Nobody decides an approval in another's name through the relay, and a body is one call.
  for (const char* call :
       {R"({"m":"approval-object.Approve","p":{}})", R"({"m":"approval-object.EditApprovalStep","p":{}})",
        R"({"m":"approval-object.ListEvents","p":{}} {"m":"approval-object.Approve","p":{}})"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(controllertest::Json(Post("approval-object", call, Admin())), forbidden);
  }
  // One byte over the limit. The spaces are no JSON either, so 413 instead of FORBIDDEN shows that
  // the size is judged before the content.
  auto too_large = Post("gogpz", std::string(deps_->settings.body_limit + 1, ' '), Admin());
  EXPECT_EQ(too_large.Status(), 413);
  EXPECT_EQ(too_large.Body(), "request body too large\n");
  auto cross = Req("POST", "/bridge/gogpz/", body, Admin());
  cross.header.Set("Host", "tolm.test");
  // The origin's host differs from the Host header above. This refusal is a real 403 status,
  // unlike the FORBIDDEN answers, which arrive with status 200.
  cross.header.Set("Origin", "https://elsewhere.example");
  EXPECT_EQ(Serve(controllertest::PageApp(*deps_, controller::bridge::Routes(*deps_)), cross).Status(), 403);
  diverere::App app = controllertest::PageApp(*deps_, controller::bridge::Routes(*deps_));
  // The route takes POST only, and an administrator's cookies do not change that.
  EXPECT_EQ(Serve(app, Req("GET", "/bridge/gogpz/", "", Admin())).Status(), 405);

  // The peer serves connections in order, so a list holding just the probe proves that none of the
  // refusals above had opened a connection.
  ProbePeer(peer);
  EXPECT_EQ(peer.Received(1), std::vector<std::string>{std::string(kProbe)});
}

TEST_F(BridgeRelay, AServiceThatDoesNotListen) {
  std::string address;
  {
    // Listening on port 0 picks a free port. The listener ends with this block and only its
    // address is kept, so dialling it is refused at once instead of running into a timeout.
    auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    ASSERT_THAT(listened, IsOk());
    address = (*listened)->Addr();
  }
  auto calendar = Services()->Locator().Lookup("calendar");
  ASSERT_THAT(calendar, IsOk());
  const std::string real = calendar->front();
  Services()->Locator().Set("calendar", address);
  testing::internal::CaptureStderr();
  auto w = Post("calendar", R"({"m":"calendar.IsHoliday","p":{"d":"2018-03-08T00:00:00Z"}})", Admin());
  const std::string log = testing::internal::GetCapturedStderr();
  // The real address is restored before the checks, so a failing one leaves the calendar reachable
  // for the tests that follow.
  Services()->Locator().Set("calendar", real);
  // The caller reads a plain text; the transport's words and the address stay in the log.
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Body(), controller::bridge::kUnavailable);
  EXPECT_THAT(w.Body(), testing::Not(HasSubstr("127.0.0.1")));
  // The log is where the failing service and its address can be found, since the caller's text
  // names neither.
  EXPECT_THAT(log, HasSubstr("bridge: 'calendar': dial tcp " + address + ": connect: connection refused"));
}

// Two organisations on the real services: B is the caller's ("admin" of the auth fixture),
// A another one with an administrator, a route with a stage and a document on approval of
// its own. B has the same.
struct Side {
  // The document is the object_id of a demand and not the id of its approvals row. Zero means not
  // created, the value Number returns on failure.
  std::uint64_t org = 0, head = 0, admin = 0, route = 0, document = 0;
  std::string stage;
};

class BridgeScope : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    if (!Services() || !Redis()) return;
    // A queue of this suite only: a reset mail it holds was put by this suite.
    Mail() = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("sendmail"),
                                                      std::shared_ptr<lib::redis2::Client>(Redis()));
    // The chain stops at the first service that does not start; Started() then stays false and
    // each test fails in SetUp instead of giving misleading answers.
    const bool started =
        AddService("passport", [](lib::rpc::Listener& l) { services::passport::InitServer(Pool(), l, {}); }) &&
        AddService("password",
                   [](lib::rpc::Listener& l) {
                     services::password::InitServer(Pool(), {[] { return Mail(); }, "https://tolm.test/"}, l, {});
                   }) &&
        AddService("users", [](lib::rpc::Listener& l) { services::users::InitServer(Pool(), l, {}); }) &&
        AddService("approval", [](lib::rpc::Listener& l) { services::approval::init::InitServer(Pool(), l, {}); }) &&
        AddService("approval-object",
                   [](lib::rpc::Listener& l) { services::approval_object::InitServer({.pool = Pool()}, l, {}); });
    if (!started) return;
    const auto& b = Organisation();
    // The caller's side reuses the organisation, head subdivision and administrator of the auth
    // fixture, while the other side is inserted from scratch. Both get the same furnishings, so a
    // refusal cannot come from missing data.
    Caller() = Furnish({.org = b.org, .head = b.head, .admin = b.admin}, "b");
    Other() = Furnish(MakeOther(), "a");
    // A route id of 0 is Number's sign of a failed insert.
    Started() = Caller().route != 0 && Other().route != 0;
  }

  static void TearDownTestSuite() {
    PageSuite::TearDownTestSuite();
    // The password service reaches the queue through Mail(), so the queue is released only after
    // the base has stopped the services.
    Mail().reset();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Started());
    if (Admin().empty()) Admin() = SignIn("admin");
    ASSERT_FALSE(Admin().empty());
    deps_.emplace(controllertest::PageDeps(nullptr));
    deps_->clients.auth = Client();
    deps_->locator = &Services()->Locator();
    // Several calls name just a route, a stage or a document. Which organisation owns it is
    // recorded only in the database.
    deps_->pool = Pool();
  }

  // Another organisation: its head subdivision and an administrator.
  static Side MakeOther() {
    Side a;
    // Taking the number from the sequence avoids a clash with the organisations that exist
    // already. The head subdivision below gets the same number as its id, and its path is that
    // number as text.
    a.org = Number("SELECT nextval('subdivisions.organization_id_seq')");
    a.head = Number(
        "INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " is_head) VALUES ($1, $1, 'Чужая', $2::ltree, true) RETURNING subdivision_id",
        db::Args(a.org, std::to_string(a.org)));
    // This user is never signed in; it serves as the administrator whose data the refused calls
    // name, and it is the one administrator that StateOfA counts.
    a.admin = Number(
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
        " is_admin, user_roles, user_groups, timezone_id) VALUES ($1, $2, 'admin_a', 'admin_a@a.example', 'Анна',"
        " true, '{}', '{}', 3) RETURNING user_id",
        db::Args(a.org, a.head));
    return a;
  }

  // A passport, banking details, a route with a stage, and a document on approval on that route.
  static Side Furnish(Side s, const std::string& tag) {
    (void)Number(
        "INSERT INTO passport.user_passport (user_id, passport_series) VALUES ($1, '4510')"
        " ON CONFLICT (user_id) DO UPDATE SET passport_series = EXCLUDED.passport_series RETURNING 1",
        db::Args(s.admin));
    (void)Number(
        "INSERT INTO passport.banking_information (organization_id, subdivision_id, name_of_bank, bik)"
        " VALUES ($1, $2, $3, '044525225') ON CONFLICT (organization_id, subdivision_id)"
        " DO UPDATE SET name_of_bank = EXCLUDED.name_of_bank RETURNING 1",
        db::Args(s.org, s.head, "Банк " + tag));
    // The id is needed twice below, for the stage and for the document's approval; a failure
    // leaves 0 here, which the suite set-up checks.
    s.route = Number("INSERT INTO approval.routes (organization_id, name) VALUES ($1, $2) RETURNING id",
                     db::Args(s.org, "Маршрут " + tag));
    s.stage = "stage-" + tag;
    (void)Number("INSERT INTO approval.route_stages (guid, routes_id, name) VALUES ($1, $2, 'Этап') RETURNING 1",
                 db::Args(s.stage, s.route));
    // Fixed and different numbers, so that a document id names one side only: 7001 belongs to the
    // other organisation, 7002 to the caller's.
    s.document = tag == "a" ? 7001 : 7002;
    (void)Number(
        "INSERT INTO approval.approvals (object, object_id, route_id, current) VALUES ('demand', $1, $2,"
        " 'started-block') RETURNING id",
        db::Args(s.document, s.route));
    return s;
  }

  // Runs a statement and reads the first column of its first row as a number. The inserts
  // therefore end in RETURNING, with a plain 1 where the id is of no interest.
  static std::uint64_t Number(std::string_view sql, const db::Params& params = {}) {
    auto rows = Pool().Exec(sql, params);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Text());
    // An SQL error or an empty result gives 0, and a NULL reads as 0 too. Only the error fails the
    // test here; the caller has to treat 0 as missing.
    if (!rows || rows->Empty()) return 0;
    return std::stoull(std::string((*rows)[0][0].value_or("0")));
  }

  http::Response Post(const std::string& service, const json& call) {
    diverere::App app = controllertest::PageApp(*deps_, controller::bridge::Routes(*deps_));
    return Serve(app, Req("POST", "/bridge/" + service + "/", call.dump(), Admin()));
  }

  // The state the takeover would change: A's users and administrators, reset tokens of A's
  // users, A's routes, stages and their participants.
  static std::string StateOfA() {
    // As set up, the text is "1 users, 1 admins, 0 tokens, 1 routes, 1 stages, 0 participants".
    // Comparing one text before and after covers the six counts at once, and a mismatch shows
    // which of them moved.
    const auto& a = Other();
    // The join gives one row per stage, so routes are counted distinct: a route with two stages
    // would otherwise count twice. Counting the stage guid leaves out the empty row of a route
    // without stages. Guids are compared trimmed, so padding hides no participant.
    return Value(
               "SELECT format('%s users, %s admins, %s tokens', count(*), count(*) FILTER (WHERE is_admin),"
               " (SELECT count(*) FROM password.tokens T JOIN passport.users U USING (user_id)"
               "  WHERE U.organization_id = $1)) FROM passport.users WHERE organization_id = $1",
               db::Args(a.org)) +
           Value(
               "SELECT format(', %s routes, %s stages, %s participants', count(DISTINCT R.id), count(S.guid),"
               " (SELECT count(*) FROM approval.route_stage_users P"
               "  JOIN approval.route_stages PS ON btrim(PS.guid) = btrim(P.route_stages_id)"
               "  JOIN approval.routes PR ON PR.id = PS.routes_id WHERE PR.organization_id = $1))"
               " FROM approval.routes R LEFT JOIN approval.route_stages S ON S.routes_id = R.id"
               " WHERE R.organization_id = $1",
               db::Args(a.org));
  }

  static long long MailCount() {
    // A reset adds one entry to this list, so its length tells whether a letter was queued. A
    // failed command gives -1, which no list length can be.
    auto r = RawRedis()->Do({"LLEN", Mail()->Key()});
    return r ? r->integer : -1;
  }

  struct Call {
    const char* name;
    std::string service;
    json body;
  };

  // As B's administrator, each naming A or something of A's.
  static std::vector<Call> Takeover() {
    // Both sides must be furnished before this is called, since the ids are copied into the bodies
    // here. Some calls name A outright; others name B's organisation and hide A's id in a single
    // field, so checking the organisation field alone would let them pass.
    const Side& a = Other();
    const Side& b = Caller();
    // A correct identity of the caller. In the call for A's document it leaves the document id as
    // the only foreign value.
    const json b_user = {{"i", b.admin}, {"o", b.org}, {"s", b.head}};
    return {
        {"an administrator in A",
         "passport",
         {{"m", "Passport.AddUser"},
          {"p",
           {{"w", a.org},
            {"e", a.head},
            {"y", "mallory"},
            {"u", "mallory@evil.example"},
            {"o", "Мэллори"},
            {"f", true},
            {"h", 3},
            {"g", b.admin}}}}},
        {"an administrator in A's subdivision under B's name",
         "passport",
         {{"m", "Passport.AddUser"},
          {"p",
           {{"w", b.org},
            {"e", a.head},
            {"y", "mallory2"},
            {"u", "mallory@evil.example"},
            {"f", true},
            {"h", 3},
            {"g", b.admin}}}}},
        {"a reset of A's administrator",
         "password",
         {{"m", "Password.ResetPassword"}, {"p", {{"o", a.org}, {"s", a.head}, {"u", a.admin}, {"c", b.admin}}}}},
        {"a reset of A's administrator under B's name",
         "password",
         {{"m", "Password.ResetPassword"}, {"p", {{"o", b.org}, {"s", b.head}, {"u", a.admin}, {"c", b.admin}}}}},
        {"a reset changed by A's administrator",
         "password",
         {{"m", "Password.ResetPassword"}, {"p", {{"o", b.org}, {"s", b.head}, {"u", b.admin}, {"c", a.admin}}}}},
        {"A's passport",
         "passport",
         {{"m", "Passport.GetUserPassport"}, {"p", {{"u", a.admin}, {"o", a.org}, {"s", a.head}}}}},
        {"A's banking details", "passport", {{"m", "Passport.GetBankingInfo"}, {"p", {{"o", a.org}, {"s", a.head}}}}},
        {"A's users",
         "users",
         {{"m", "Users.GetPersonalUsersList"}, {"p", {{"o", a.org}, {"s", a.head}, {"l", {{"l", 50}}}}}}},
        {"A's users by id", "users", {{"m", "Users.GetUsersById"}, {"p", {{"i", json::array({b.admin, a.admin})}}}}},
        {"A's routes",
         "approval",
         {{"m", "approval.GetRouteList"}, {"p", {{"conditions", {{"organization_id", a.org}}}}}}},
        {"A's routes, the id as text",
         "approval",
         {{"m", "approval.GetRouteList"}, {"p", {{"conditions", {{"organization_id", std::to_string(a.org)}}}}}}},
        {"A's route's stages",
         "approval",
         {{"m", "approval.GetRouteSteps"}, {"p", {{"conditions", {{"id", a.route}}}}}}},
        {"A's stage", "approval", {{"m", "approval.GetRouteStep"}, {"p", {{"conditions", {{"id", a.stage}}}}}}},
        {"a stage added to A's route",
         "approval",
         {{"m", "approval.SaveRouteStep"},
          {"p",
           {{"conditions",
             {{"data",
               {{"id", "new-in-a"},
                {"routes_id", std::to_string(a.route)},
                {"name", "x"},
                {"approval_entity_type", "ev_user"},
                {"approval_user", json::array({std::to_string(b.admin)})}}}}}}}}},
        {"A's stage moved into B's route",
         "approval",
         {{"m", "approval.SaveRouteStep"},
          {"p",
           {{"conditions",
             {{"data",
               {{"id", a.stage},
                {"routes_id", std::to_string(b.route)},
                {"name", "x"},
                {"approval_entity_type", "ev_user"},
                {"approval_user", json::array({std::to_string(b.admin)})}}}}}}}}},
        {"A's administrator on B's stage",
         "approval",
         {{"m", "approval.SaveRouteStep"},
          {"p",
           {{"conditions",
             {{"data",
               {{"id", b.stage},
                {"routes_id", std::to_string(b.route)},
                {"name", "x"},
                {"approval_entity_type", "ev_user"},
                {"approval_user", json::array({std::to_string(a.admin)})}}}}}}}}},
        {"a route of B offered to A",
         "approval",
         {{"m", "approval.SaveRoute"},
          {"p",
           {{"conditions",
             {{"id", b.route},
              {"organization_id", std::to_string(b.org)},
              {"name", "x"},
              {"org_id", json::array({std::to_string(b.org), std::to_string(a.org)})}}}}}}},
        {"A's document",
         "approval-object",
         {{"m", "approval-object.CurrentApprovalWorkflow"},
          {"p", {{"object", "demand"}, {"id", a.document}, {"user", b_user}}}}},
        {"B's document as A's user",
         "approval-object",
         {{"m", "approval-object.CurrentApprovalWorkflow"},
          {"p", {{"object", "demand"}, {"id", b.document}, {"user", {{"i", a.admin}, {"o", a.org}, {"s", a.head}}}}}}},
    };
  }

  // The statics are returned by reference so that the suite set-up can fill them without a fixture
  // object.
  static std::shared_ptr<lib::redis2::mq::Queue>& Mail() {
    static std::shared_ptr<lib::redis2::mq::Queue> q;
    return q;
  }
  static Side& Caller() {
    static Side s;
    return s;
  }
  static Side& Other() {
    static Side s;
    return s;
  }
  static bool& Started() {
    static bool started = false;
    return started;
  }
  static std::string& Admin() {
    static std::string s;
    return s;
  }

  std::optional<middleware::deps::Deps> deps_;
};

// The one answer for a foreign id, an unknown method and a body that does not decode; the caller
// is not told which of them it was.
const json kForbidden = {{"s", false}, {"e", "FORBIDDEN"}};

TEST_F(BridgeScope, TheTakeoverOfAnotherOrganisationIsRefusedAndChangesNothing) {
  const std::string before = StateOfA();
  // That text stands for a query without a result. Two such texts would be equal as well, and the
  // comparison after the calls would then show nothing.
  ASSERT_THAT(before, testing::Not(HasSubstr("<none>")));
  const long long mails = MailCount();
  for (const auto& c : Takeover()) {
    SCOPED_TRACE(c.name);
    auto w = Post(c.service, c.body);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(controllertest::Json(w), kForbidden) << w.Body();
  }
  EXPECT_EQ(StateOfA(), before);
  // Searched in every organisation, because one of the calls adds its user under B's name, where
  // the counts for A would not show it.
  EXPECT_EQ(Value("SELECT count(*) FROM passport.users WHERE user_login LIKE 'mallory%'"), "0");
  // One reset names B's own administrator as the user and A's as the one who changed it. Its
  // letter would show only here, not in A's counts.
  EXPECT_EQ(MailCount(), mails);
  // The stage is looked up by its guid and must still hang on A's route, which one of the calls
  // tried to replace with B's.
  EXPECT_EQ(Value("SELECT routes_id FROM approval.route_stages WHERE guid = $1", db::Args(Other().stage)),
            std::to_string(Other().route));
}

TEST_F(BridgeScope, RefusedCallsReachNoService) {
  // The same calls to a stand-in that records what reaches it.
  BridgePeer peer("{\"r\":1}\n");
  std::map<std::string, std::string> real;
  for (const auto& c : Takeover()) {
    auto at = Services()->Locator().Lookup(c.service);
    ASSERT_THAT(at, IsOk());
    // The list names a service several times. From the second time on the locator already gives
    // the peer's address, and emplace keeps the first entry, which is the real one.
    real.emplace(c.service, at->front());
    Services()->Locator().Set(c.service, peer.Addr());
  }
  // A second pass, begun only after every service named in the list points at the peer; no call
  // can reach a real service.
  for (const auto& c : Takeover()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(controllertest::Json(Post(c.service, c.body)), kForbidden);
  }
  ProbePeer(peer);
  EXPECT_EQ(peer.Received(1), std::vector<std::string>{std::string(kProbe)});
  for (const auto& [name, address] : real) Services()->Locator().Set(name, address);
}

TEST_F(BridgeScope, TheSameCallsInsideTheCallersOrganisationAreAnswered) {
  const Side& b = Caller();
  const json b_user = {{"i", b.admin}, {"o", b.org}, {"s", b.head}};
  const std::string before = StateOfA();
  const long long mails = MailCount();
  // The content type separates a JSON answer from the plain failure text. A refusal may be JSON as
  // well, so the callers of this helper still have to look at the content.
  auto answer = [&](const std::string& service, const json& call) {
    auto w = Post(service, call);
    EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8") << w.Body();
    return json::parse(w.Body(), nullptr, false);
  };
  // A new user of B, then a reset of that user's password: a token and a mail.
  auto added = answer("passport", {{"m", "Passport.AddUser"},
                                   {"p",
                                    {{"w", b.org},
                                     {"e", b.head},
                                     {"y", "trent"},
                                     {"u", "trent@b.example"},
                                     {"o", "Трент"},
                                     {"h", 3},
                                     {"g", b.admin}}}});
  // A successful AddUser answers with an empty object and no "r", which is why it is checked here
  // and not in the table below.
  EXPECT_EQ(added, json::object()) << added;
  // The answer carries no id, so it is read from the database. It stays a text, the form in which
  // the stage's participant list takes it further down.
  const std::string trent =
      Value("SELECT user_id FROM passport.users WHERE user_login = 'trent' AND organization_id = $1", db::Args(b.org));
  // Has to stop the test: the conversion to a number below would throw on this text.
  ASSERT_NE(trent, "<none>");
  auto reset = answer("password", {{"m", "Password.ResetPassword"},
                                   {"p", {{"o", b.org}, {"s", b.head}, {"u", std::stoull(trent)}, {"c", b.admin}}}});
  // The answer names the address the letter went to.
  EXPECT_EQ(reset, json({{"r", {{"e", "trent@b.example"}}}})) << reset;
  EXPECT_EQ(Value("SELECT count(*) FROM password.tokens WHERE user_id = $1", db::Args(trent)), "1");
  EXPECT_EQ(MailCount(), mails + 1);

  struct Case {
    const char* name;
    std::string service;
    json body;
    // Sees only the value under "r"; that the key exists is asserted before the call.
    std::function<bool(const json&)> result;  // of "r"
  };
  const std::vector<Case> cases = {
      {"B's passport",
       "passport",
       {{"m", "Passport.GetUserPassport"}, {"p", {{"u", b.admin}, {"o", b.org}, {"s", b.head}}}},
       [&](const json& r) { return r.value("q", std::uint64_t{0}) == b.admin; }},
      {"B's banking details",
       "passport",
       {{"m", "Passport.GetBankingInfo"}, {"p", {{"o", b.org}, {"s", b.head}}}},
       [](const json& r) { return r.value("n", "") == "Банк b"; }},
      {"B's users",
       "users",
       {{"m", "Users.GetPersonalUsersList"}, {"p", {{"o", b.org}, {"s", b.head}, {"l", {{"l", 50}}}}}},
       [](const json& r) { return r.dump().find("Трент") != std::string::npos; }},
      {"B's routes",
       "approval",
       {{"m", "approval.GetRouteList"}, {"p", {{"conditions", {{"organization_id", b.org}}}}}},
       [&](const json& r) { return r["result"].size() == 1 && r["result"][0]["Id"] == b.route; }},
      {"B's route's stages",
       "approval",
       {{"m", "approval.GetRouteSteps"}, {"p", {{"conditions", {{"id", b.route}}}}}},
       [&](const json& r) { return r["result"].size() == 1 && r["result"][0]["Guid"] == b.stage; }},
      {"B's user on B's stage",
       "approval",
       {{"m", "approval.SaveRouteStep"},
        {"p",
         {{"conditions",
           {{"data",
             {{"id", b.stage},
              {"routes_id", std::to_string(b.route)},
              {"name", "Этап"},
              {"approval_entity_type", "ev_user"},
              {"approval_user", json::array({trent})}}}}}}}},
       [](const json& r) { return r == true; }},
      {"B's document",
       "approval-object",
       {{"m", "approval-object.CurrentApprovalWorkflow"},
        {"p", {{"object", "demand"}, {"id", b.document}, {"user", b_user}}}},
       [](const json& r) { return r.is_object(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = answer(c.service, c.body);
    // A refusal has "s" and "e" but no "r", so it ends the test here. Without this check, got["r"]
    // would quietly add a null to the object and hand that to the predicate.
    ASSERT_TRUE(got.is_object() && got.contains("r")) << got;
    EXPECT_TRUE(c.result(got["r"])) << got;
  }
  // The set-up gives the stage no participants, so the one found was written by the SaveRouteStep
  // call in the table.
  EXPECT_EQ(Value("SELECT count(*) FROM approval.route_stage_users WHERE route_stages_id = $1", db::Args(b.stage)),
            "1");
  // The caller's own changes, a user, a token and a participant, leave the other organisation's
  // counts as they were.
  EXPECT_EQ(StateOfA(), before);
}

TEST_F(BridgeScope, CallsWithoutARuleOrThatDoNotDecodeAreRefused) {
  BridgePeer peer("{\"r\":1}\n");
  std::map<std::string, std::string> real;
  for (const char* name : {"passport", "users", "approval-object", "calendar", "gogpz", "front-registry"}) {
    // A name may have no address yet. It is then not saved, and the restore at the end of the test
    // treats it separately.
    if (auto at = Services()->Locator().Lookup(name); at && !at->empty()) real.emplace(name, at->front());
    Services()->Locator().Set(name, peer.Addr());
  }
  const Side& b = Caller();
  // The extra text is pasted in raw, which lets a case spell a fault such as an escaped U+0000
  // exactly. Organisation and subdivision are always the caller's, so a refusal can only come from
  // the added member.
  auto list = [&](std::string_view extra) {
    return fmt::format(R"({{"m":"Users.GetPersonalUsersList","p":{{"o":{},"s":{},"l":{{"l":50}},{}}}}})", b.org, b.head,
                       extra);
  };
  // The service of the path and the body as raw text, because several bodies are deliberately not
  // a single JSON object.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"passport", R"({"m":"Passport.Nope","p":{}})"},
      {"passport", R"({"m":"Passport.DeletePhone","p":{}})"},                // a method without a rule
      {"calendar", R"({"m":"Passport.GetBankingInfo","p":{"o":1,"s":1}})"},  // another service's
      {"gogpz", R"({"m":"GoGpz.Get","p":{}})"},
      {"nosuch", R"({"m":"calendar.IsHoliday","p":{}})"},
      {"approval-object", R"({"m":"approval-object.Approve","p":{}})"},
      {"approval-object", R"({"m":"approval-object.EditApprovalStep","p":{}})"},
      {"approval-object", R"({"m":"approval-object.GetTop","p":{}})"},
      // The registries take their user from the params.
      {"front-registry", R"({"m":"GPZ.SelectByFilter","p":{"u":{"i":1},"pg":1,"pgp":20}})"},
      {"front-registry", R"({"m":"Procedure.SelectByFilter","p":{"u":{"i":1},"pg":1,"pgp":20}})"},
      {"front-registry", R"({"m":"Contracts.SelectByFilter","p":{"u":{"i":1},"pg":1,"pgp":20}})"},
      {"front-registry", R"({"m":"Demands.SelectByFilter","p":{"u":{"i":1},"pg":1,"pgp":20}})"},
      // Params of B that do not decode: a text for a flag, a number that does not fit, U+0000.
      {"users", list(R"("d":"yes")")},
      {"users", list(R"("f":-1)")},
      {"users", list(R"("q":"\u0000")")},
      {"users", list(R"("x":{"y":"\u0000"})")},
      // Not one call.
      {"calendar", R"({"m":"calendar.IsHoliday","p":{}} {"m":"calendar.ToggleHoliday","p":{}})"},
      {"calendar", "{\"m\":\"calendar.IsHoliday\",\"p\":{}}\n{\"m\":\"calendar.ToggleHoliday\",\"p\":{}}\n"},
      {"calendar", R"([{"m":"calendar.IsHoliday","p":{}}])"},
      {"calendar", R"({"m":"calendar.IsHoliday"})"},
      {"calendar", R"({"p":{}})"},
      {"calendar", "not json"},
  };
  diverere::App app = controllertest::PageApp(*deps_, controller::bridge::Routes(*deps_));
  for (const auto& [service, body] : cases) {
    SCOPED_TRACE(body);
    auto w = Serve(app, Req("POST", "/bridge/" + service + "/", body, Admin()));
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(controllertest::Json(w), kForbidden) << w.Body();
  }
  // Inside B, the same params without the fault decode and pass.
  auto passed = Serve(app, Req("POST", "/bridge/users/", list(R"("d":true)"), Admin()));
  // The peer's scripted line comes back, so this call got through. It also shows that the peer was
  // reachable all along and that the refusals did not come from a dead address.
  EXPECT_EQ(passed.Body(), "{\"r\":1}\n");
  ProbePeer(peer);
  // Two connections are expected: the call that passed and the probe. A refused call that had
  // slipped through would stand before them and make the list longer.
  auto received = peer.Received(2);
  ASSERT_EQ(received.size(), 2u);
  // Compared as values and not byte by byte, since the relay encodes the call anew.
  EXPECT_EQ(json::parse(received[0], nullptr, false), json::parse(list(R"("d":true)")));
  EXPECT_EQ(received[1], kProbe);
  for (const char* name : {"passport", "users", "approval-object", "calendar", "gogpz", "front-registry"}) {
    // The peer's port is free again after this test, so a name without a saved address is pointed
    // at port 1 of the loopback instead of being left on it.
    auto it = real.find(name);
    Services()->Locator().Set(name, it != real.end() ? it->second : "127.0.0.1:1");
  }
}

}  // namespace
