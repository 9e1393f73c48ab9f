#include "controller/bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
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
#include "lib/rpc/net.h"
#include "lib/rpc/stream.h"
#include "support/matchers.h"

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
  explicit BridgePeer(std::string reply, bool hang_up = false) : reply_(std::move(reply)), hang_up_(hang_up) {
    auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    EXPECT_THAT(listened, IsOk());
    if (!listened) return;
    listener_ = std::move(*listened);
    thread_ = std::thread([this] { Loop(); });
  }
  BridgePeer(const BridgePeer&) = delete;
  BridgePeer& operator=(const BridgePeer&) = delete;
  ~BridgePeer() {
    if (listener_) listener_->Close();
    if (thread_.joinable()) thread_.join();
  }

  std::string Addr() const { return listener_ ? listener_->Addr() : "127.0.0.1:1"; }

  // What the connections sent, in order, once `count` of them have ended (waits at most 10 s).
  // A connection the other side left open is marked so.
  std::vector<std::string> Received(std::size_t count) {
    std::unique_lock lock(mu_);
    ended_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  void Loop() {
    while (true) {
      auto conn = listener_->Accept();
      if (!conn) return;
      conn->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      lib::rpc::ValueReader reader(*conn);
      auto value = reader.Next();
      std::string got = value ? std::string(*value) : "read failed: " + value.error().Text();
      if (!reply_.empty()) (void)conn->WriteAll(reply_);
      if (!hang_up_) {
        char buffer[4096];
        while (true) {
          auto n = conn->Read(buffer, sizeof buffer);
          if (n) continue;
          if (n.error().Text().find("i/o timeout") != std::string::npos) got += " (left open)";
          break;
        }
      }
      (void)conn->Close();
      std::lock_guard lock(mu_);
      received_.push_back(std::move(got));
      ended_.notify_all();
    }
  }

  const std::string reply_;
  const bool hang_up_;
  std::unique_ptr<lib::rpc::TcpListener> listener_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable ended_;
  std::vector<std::string> received_;
};

// A connection of the test's own to the peer: when it is the first the peer saw, nothing
// else reached it before.
constexpr std::string_view kProbe = R"({"probe":1})";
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
    for (const auto& [login, cookies] : {std::pair{"admin", &Admin()}, std::pair{"clerk", &Clerk()}}) {
      if (cookies->empty()) *cookies = SignIn(login);
      ASSERT_FALSE(cookies->empty()) << login;
    }
    deps_.emplace(controllertest::PageDeps(nullptr));
    deps_->clients.auth = Client();
    deps_->locator = &Services()->Locator();
  }

  http::Response Post(const std::string& service, const std::string& body, const std::string& cookies,
                      controller::bridge::Options options = {}) {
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
    EXPECT_EQ(w.Body().find('\n'), w.Body().size() - 1);
    EXPECT_EQ(json::parse(w.Body(), nullptr, false), c.want) << w.Body();
  }
  auto unknown = Post("calendar", R"({"m":"calendar.Nope","p":{}})", Admin());
  EXPECT_EQ(unknown.Header().Get("Content-Type"), "application/json; charset=utf-8");
  json e = json::parse(unknown.Body(), nullptr, false);
  ASSERT_TRUE(e.is_object()) << unknown.Body();
  EXPECT_TRUE(e.contains("e")) << unknown.Body();
}

TEST_F(BridgeRelay, OneLineOfAFreshConnectionClosedOnEveryPath) {
  const std::string body = R"({ "m" : "gogpz.Get",  "p": [1, 2.50, "x"] })";
  struct Case {
    const char* name;
    std::string reply;
    bool hang_up;
    controller::bridge::Options options;
    std::string content_type;
    std::string answer;  // the whole line, or a part of the error text
  };
  const std::string text = "text/plain; charset=utf-8";
  const std::string line = "{\"r\":" + std::string(1010, '7') + "}\n";  // 1017 bytes
  const std::vector<Case> cases = {
      {"two lines: the first", "{\"r\":1}\n{\"r\":2}\n", false, {}, "application/json; charset=utf-8", "{\"r\":1}\n"},
      {"a line of the longest length",
       line,
       false,
       {.max_reply = line.size()},
       "application/json; charset=utf-8",
       line},
      {"a line one byte longer",
       line,
       false,
       {.max_reply = line.size() - 1},
       text,
       "service: 'gogpz' answered a line longer than 1016 bytes"},
      {"no line feed at all",
       std::string(4096, 'x'),
       false,
       {.max_reply = 1024},
       text,
       "service: 'gogpz' answered a line longer than 1024 bytes"},
      {"a silent service", "", false, {.timeout = std::chrono::milliseconds(200)}, text, "i/o timeout"},
      {"closed before a line feed", "{\"r\":", true, {}, text, "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgePeer peer(c.reply, c.hang_up);
    Services()->Locator().Set("gogpz", peer.Addr());
    auto w = Post("gogpz", body, Admin(), c.options);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Header().Get("Content-Type"), c.content_type);
    if (c.content_type == text)
      EXPECT_THAT(w.Body(), HasSubstr(c.answer));
    else
      EXPECT_EQ(w.Body(), c.answer);
    // The body reached the service unchanged, and the relay closed its connection.
    EXPECT_EQ(peer.Received(1), std::vector<std::string>{body});
  }
}

TEST_F(BridgeRelay, RefusalsComeBeforeAnyConnection) {
  BridgePeer peer("{\"r\":1}\n");
  for (const char* name : {"php-balancer", "bridge", "gogpz", "approval-object"})
    Services()->Locator().Set(name, peer.Addr());
  const std::string body = R"({"m":"gogpz.Get","p":{}})";
  const json not_authorised = {{"s", false}, {"e", "NOT_AUTHORISED"}};
  const json forbidden = {{"s", false}, {"e", "FORBIDDEN"}};

  EXPECT_EQ(controllertest::Json(Post("gogpz", body, "")), not_authorised);
  EXPECT_EQ(controllertest::Json(Post("gogpz", body, Clerk())), forbidden);  // rights, but no administrator
  for (const char* name : {"php-balancer", "bridge", "nosuch"}) {
    SCOPED_TRACE(name);
    auto w = Post(name, body, Admin());
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Body(), "service: '" + std::string(name) + "' not found");
  }
  // Nobody decides an approval in another's name through the relay.
  for (const auto& [call, text] : std::vector<std::pair<std::string, std::string>>{
           {R"({"m":"approval-object.Approve","p":{}})", "bridge: approval-object.Approve is not relayed"},
           {R"({"m":"approval-object.EditApprovalStep","p":{}})",
            "bridge: approval-object.EditApprovalStep is not relayed"},
           {R"({"m":"approval-object.ListEvents","p":{}} {"m":"approval-object.Approve","p":{}})",
            "bridge: approval-object takes one call at a time"}}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(Post("approval-object", call, Admin()).Body(), text);
  }
  auto too_large = Post("gogpz", std::string(deps_->settings.body_limit + 1, ' '), Admin());
  EXPECT_EQ(too_large.Status(), 413);
  EXPECT_EQ(too_large.Body(), "request body too large\n");
  auto cross = Req("POST", "/bridge/gogpz/", body, Admin());
  cross.header.Set("Host", "tolm.test");
  cross.header.Set("Origin", "https://elsewhere.example");
  EXPECT_EQ(Serve(controllertest::PageApp(*deps_, controller::bridge::Routes(*deps_)), cross).Status(), 403);
  diverere::App app = controllertest::PageApp(*deps_, controller::bridge::Routes(*deps_));
  EXPECT_EQ(Serve(app, Req("GET", "/bridge/gogpz/", "", Admin())).Status(), 405);

  ProbePeer(peer);
  EXPECT_EQ(peer.Received(1), std::vector<std::string>{std::string(kProbe)});
}

TEST_F(BridgeRelay, AServiceThatDoesNotListen) {
  std::string address;
  {
    auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    ASSERT_THAT(listened, IsOk());
    address = (*listened)->Addr();
  }
  Services()->Locator().Set("gogpz", address);
  auto w = Post("gogpz", R"({"m":"gogpz.Get","p":{}})", Admin());
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Body(), "dial tcp " + address + ": connect: connection refused");
}

}  // namespace
