#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/stderr_tap.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/criticalnotify/criticalnotify.h"
#include "lib/discovery/locator/local.h"
#include "lib/redis2/queue.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/record/json.h"
#include "redis_support.h"
#include "support/matchers.h"

namespace {

using namespace std::chrono_literals;

struct EchoParams {
  static constexpr std::string_view kTypeName = "request.Echo";
  std::string Text;
  int N = 0;
  std::uint64_t U = 0;
  bool IsValid() const { return true; }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Text", &EchoParams::Text).Json("t"), record::F("N", &EchoParams::N).Json("n"),
                            record::F("U", &EchoParams::U).Json("u").OmitEmpty());
  }
};

struct LoginParams {
  static constexpr std::string_view kTypeName = "request.Login";
  std::string Login;
  std::string Password;
  bool IsValid() const { return !Login.empty() && Password.size() >= 8; }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Login", &LoginParams::Login).Json("l"),
                            record::F("Password", &LoginParams::Password).Json("p"));
  }
};

// A gate the blocking method waits on, so that tests decide when calls end.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mu_);
    ++inside_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ > 0 || shut_; });
    if (!shut_) --open_;
    --inside_;
  }
  void WaitInside(int n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return inside_ >= n; });
  }
  int Inside() {
    std::lock_guard lock(mu_);
    return inside_;
  }
  void Release(int n) {
    std::lock_guard lock(mu_);
    open_ += n;
    cv_.notify_all();
  }
  void Shut() {
    std::lock_guard lock(mu_);
    shut_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  int open_ = 0;
  bool shut_ = false;
};

// Served under the registered name of a table entry, since names come from the table only.
namespace api {
struct Echo : lib::rpc::Method<"Echo", EchoParams, EchoParams> {};
struct Login : lib::rpc::Method<"Login", LoginParams, std::string> {};
struct Nothing : lib::rpc::Method<"Nothing", lib::rpc::EmptyParams, lib::rpc::NoResult> {};
struct Missing : lib::rpc::Method<"Missing", lib::rpc::EmptyParams, std::string> {};
struct Throw : lib::rpc::Method<"Throw", lib::rpc::EmptyParams, std::string> {};
struct Block : lib::rpc::Method<"Block", lib::rpc::EmptyParams, int> {};
struct CountThrow : lib::rpc::Method<"CountThrow", lib::rpc::EmptyParams, int> {};
struct Refuse : lib::rpc::Method<"Refuse", EchoParams, lib::rpc::NoResult> {};
}  // namespace api
using TestApi = lib::rpc::Service<"access-logs", api::Echo, api::Login, api::Nothing, api::Missing, api::Throw,
                                  api::Block, api::CountThrow, api::Refuse>;

class TestService {
 public:
  explicit TestService(Gate& gate) : gate_(gate) {}
  base::Result<EchoParams> Echo(const EchoParams& p) { return p; }
  base::Result<std::string> Login(const LoginParams& p) const { return "welcome " + p.Login; }
  base::Result<lib::rpc::NoResult> Nothing(const lib::rpc::EmptyParams&) { return lib::rpc::NoResult{}; }
  base::Result<std::string> Missing(const lib::rpc::EmptyParams&) { return base::Fail("NOT_FOUND"); }
  base::Result<std::string> Throw(const lib::rpc::EmptyParams&) { throw std::runtime_error("boom"); }
  base::Result<int> Block(const lib::rpc::EmptyParams&) {
    gate_.Enter();
    return 7;
  }
  // Acts, then breaks its connection before answering.
  base::Result<int> CountThrow(const lib::rpc::EmptyParams&) {
    ++executions;
    throw std::runtime_error("after acting");
  }
  // Fails with the code numbered n and the text t.
  base::Result<lib::rpc::NoResult> Refuse(const EchoParams& p) {
    return base::Fail(static_cast<base::Code>(p.N), p.Text);
  }

  std::atomic<int> executions{0};

  lib::rpc::server::Bindings<TestApi> Methods() {
    using lib::rpc::server::Bind;
    return {Bind<api::Throw>(*this, &TestService::Throw),           Bind<api::Echo>(*this, &TestService::Echo),
            Bind<api::Login>(*this, &TestService::Login),           Bind<api::Nothing>(*this, &TestService::Nothing),
            Bind<api::Missing>(*this, &TestService::Missing),       Bind<api::Block>(*this, &TestService::Block),
            Bind<api::CountThrow>(*this, &TestService::CountThrow), Bind<api::Refuse>(*this, &TestService::Refuse)};
  }

 private:
  Gate& gate_;
};

// A served test service on a free loopback port, reachable as "test".
class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().Text();
    listener_ = std::move(*l);
    locator_ = lib::discovery::locator::Locator::New();
    locator_->Init();
    locator_->Set("test", listener_->Addr());
    Start({.notifier = std::make_shared<const lib::criticalnotify::Notifier>()});
  }
  void TearDown() override {
    gate_.Shut();
    Stop();
  }

  // Serves the listener, server and client telling the options' notifier of failures.
  void Start(lib::rpc::server::Options options) {
    auto notifier = options.notifier;
    server_ = std::make_unique<lib::rpc::server::Server>(std::move(options));
    server_->Register(service_.Methods());
    serving_ = std::thread([this] { server_->Serve(*listener_); });
    lib::rpc::client::Options o;
    o.reply_timeout = 1s;
    o.wait_poll = 10ms;
    o.notifier = std::move(notifier);
    client_ = lib::rpc::client::New("test", *locator_, o);
    stub_ = std::make_unique<lib::rpc::client::Stub<TestApi>>(client_);
  }
  void Stop() {
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
  }
  // Serves again on a fresh listener with these options.
  void ServeAgain(lib::rpc::server::Options options) {
    Stop();
    auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().Text();
    listener_ = std::move(*l);
    locator_->Set("test", listener_->Addr());
    Start(std::move(options));
  }
  // Serves again on a fresh listener with notices going to the queue.
  void NotifyOn(std::shared_ptr<lib::redis2::mq::Queue> queue) {
    ServeAgain({.notifier = std::make_shared<const lib::criticalnotify::Notifier>(std::move(queue))});
  }

  std::int64_t InFlight() { return (*locator_->WG("test"))->Get(); }

  // 16 callers making 40 echo calls each through a client keeping `kept` idle connections: how
  // many got another's answer or failed (as unavailable, when that may happen, is no fault).
  int WrongEchoes(std::size_t kept, bool unavailable_allowed) {
    lib::rpc::client::Options o;
    o.reply_timeout = 5s;
    o.idle_connections = kept;
    lib::rpc::client::Stub<TestApi> stub(lib::rpc::client::New("test", *locator_, o));
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 16; ++t)
      callers.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          int n = t * 1000 + i;
          auto r = stub.Call<api::Echo>({.Text = std::to_string(n), .N = n});
          const bool right =
              r ? r->N == n && r->Text == std::to_string(n)
                : unavailable_allowed && testing::Value(r, testsupport::IsErrorCode(base::Code::kUnavailable));
          if (!right) ++wrong;
        }
      });
    for (auto& c : callers) c.join();
    return wrong.load();
  }

  // A raw connection for byte-level checks.
  lib::rpc::Conn Raw() {
    auto c = lib::rpc::Dial(listener_->Addr());
    EXPECT_TRUE(c);
    c->SetDeadline(std::chrono::steady_clock::now() + 5s);
    return std::move(*c);
  }

  // Reads until n newlines arrived, or the stream ended.
  static std::string ReadLines(lib::rpc::Conn& c, int n) {
    std::string out;
    char buf[4096];
    while (std::count(out.begin(), out.end(), '\n') < n) {
      auto got = c.Read(buf, sizeof buf);
      if (!got) break;
      out.append(buf, *got);
    }
    return out;
  }

  static bool ReadsEof(lib::rpc::Conn& c) {
    char buf[64];
    auto got = c.Read(buf, sizeof buf);
    return !got && got.error().Text() == "EOF";
  }

  Gate gate_;
  TestService service_{gate_};
  std::unique_ptr<lib::rpc::server::Server> server_;
  std::unique_ptr<lib::rpc::TcpListener> listener_;
  std::thread serving_;
  std::unique_ptr<lib::discovery::locator::Locator> locator_;
  std::shared_ptr<lib::rpc::client::Client> client_;
  std::unique_ptr<lib::rpc::client::Stub<TestApi>> stub_;
};

TEST_F(RpcTest, TypedCallRoundTripsAndRestoresTheCounter) {
  EchoParams in{"<a & b>", 42};
  auto out = stub_->Call<api::Echo>(in);
  ASSERT_THAT(out, testsupport::IsOk());
  EXPECT_EQ(out->Text, "<a & b>");
  EXPECT_EQ(out->N, 42);
  EXPECT_EQ(InFlight(), 0);
  static_assert(lib::rpc::kFullName<TestApi, api::Echo> == "AccessLogs.Echo");

  // A reply {} leaves the result as it was; a call without a result reference drops "r".
  std::string untouched = "kept";
  lib::rpc::client::ResultSink keep{&untouched, [](void* t, const nlohmann::json&) -> base::Result<> {
                                      *static_cast<std::string*>(t) = "written";
                                      return {};
                                    }};
  ASSERT_THAT(client_->Call("AccessLogs.Nothing", "{}", &keep), testsupport::IsOk());
  EXPECT_EQ(untouched, "kept");
  ASSERT_THAT(client_->Call("AccessLogs.Echo", R"({"t":"x"})", nullptr), testsupport::IsOk());
  EXPECT_EQ(InFlight(), 0);
}

TEST_F(RpcTest, ErrorRepliesCarryExactlyTheTextAndLeakNoValues) {
  struct Case {
    std::string method;
    std::string params;
    std::string want;
    base::Code code;
  };
  const std::string secret = "hunter2-secret-value";
  const std::vector<Case> cases = {
      {"AccessLogs.Nope", "null", "NF: AccessLogs.Nope", base::Code::kNotFound},
      {"AccessLogs.Missing", "{}", "NOT_FOUND", base::Code::kNotFound},
      {"AccessLogs.Login", R"({"l":"","p":")" + secret + R"("})", "Invalid params: request.Login",
       base::Code::kInvalid},
      {"AccessLogs.Echo", R"({"t":")" + secret + R"(","n":"x"})",
       "json: cannot unmarshal string into field n of type integer", base::Code::kInvalid},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = client_->Call(c.method, c.params, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(r, testsupport::IsErrorWith(c.code, c.want)) << c.method;
    EXPECT_EQ(out.find(secret), std::string::npos) << c.method << ": " << out;
    EXPECT_EQ(err.find(secret), std::string::npos) << c.method << ": " << err;
    EXPECT_NE(err.find("RPC send error: " + c.want), std::string::npos) << err;
    EXPECT_EQ(InFlight(), 0) << c.method;
  }
}

TEST_F(RpcTest, FailuresKeepTheirCodeAndTextAcrossTheService) {
  struct Case {
    base::Code code;
    std::string text;
    std::string wire;  // the reply line
  };
  const std::string reason = "Документ должен быть согласован";
  const std::vector<Case> cases = {
      {base::Code::kInvalid, reason, R"({"e":{"m":")" + reason + R"(","c":"invalid"}})"},
      {base::Code::kConflict, reason, R"({"e":{"m":")" + reason + R"(","c":"conflict"}})"},
      {base::Code::kForbidden, reason, R"({"e":{"m":")" + reason + R"(","c":"forbidden"}})"},
      {base::Code::kNotFound, reason, R"({"e":{"m":")" + reason + R"(","c":"not_found"}})"},
      {base::Code::kUnavailable, "i/o timeout", R"({"e":{"m":"i/o timeout"}})"},
      {base::Code::kUnavailable, "dial tcp: refused", R"({"e":{"m":"dial tcp: refused","c":"unavailable"}})"},
      // The text's own code needs no name; a known text made a fault says so.
      {base::Code::kInternal, reason, R"({"e":{"m":")" + reason + R"("}})"},
      {base::Code::kNotFound, "NOT_FOUND", R"({"e":{"m":"NOT_FOUND"}})"},
      {base::Code::kInternal, "NOT_FOUND", R"({"e":{"m":"NOT_FOUND","c":"internal"}})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.wire);
    EchoParams p{.Text = k.text, .N = static_cast<int>(k.code)};
    auto params = record::MarshalString(p);
    testing::internal::CaptureStderr();
    EXPECT_EQ(server_->Answer(R"({"m":"AccessLogs.Refuse","p":)" + params + "}"), k.wire + "\n");
    EXPECT_THAT(stub_->Call<api::Refuse>(p), testsupport::IsErrorWith(k.code, k.text));
    testing::internal::GetCapturedStderr();
  }
  // A code name the client does not know is a fault.
  EXPECT_EQ(lib::rpc::FromWire({.Message = reason, .Code = "later"}), base::Error(base::Code::kInternal, reason));
}

TEST_F(RpcTest, WireFormAndStreamOfRequests) {
  auto c = Raw();
  // Not-found keeps the connection usable; the second request has no newline.
  ASSERT_TRUE(c.WriteAll("{\"m\":\"AccessLogs.Nope\",\"p\":null}\n"));
  EXPECT_EQ(ReadLines(c, 1), "{\"e\":{\"m\":\"NF: AccessLogs.Nope\"}}\n");
  ASSERT_TRUE(c.WriteAll(R"({"m":"AccessLogs.Echo","p":{"t":"<x>","n":1}})"));
  EXPECT_EQ(ReadLines(c, 1), "{\"r\":{\"t\":\"\\u003cx\\u003e\",\"n\":1}}\n");
  // Two requests in one write, white space between them; a missing "p"; no result.
  ASSERT_TRUE(c.WriteAll(
      " {\"m\":\"AccessLogs.Nothing\",\"p\":{}}\t\r\n{\"m\":\"AccessLogs.Echo\"}\n{\"m\":\"AccessLogs.Login\",\"p\":"
      "{\"l\":\"ann\",\"p\":\"12345678\"}}"));
  EXPECT_EQ(ReadLines(c, 3),
            "{}\n{\"e\":{\"m\":\"unexpected end of JSON input\",\"c\":\"invalid\"}}\n{\"r\":\"welcome ann\"}\n");
  // A value that is not a request object is answered and the stream goes on.
  ASSERT_TRUE(c.WriteAll("[1,2]\n{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
  std::string two = ReadLines(c, 2);
  EXPECT_EQ(two.substr(0, 6), "{\"e\":{");
  EXPECT_EQ(two.substr(two.find('\n') + 1), "{}\n");
  c.Shutdown();
}

// Values end where their last bracket closes, whatever the strings inside hold: brackets,
// escaped quotes and backslashes, in texts longer than one read with the escape at any offset.
TEST_F(RpcTest, StringsHoldingBracketsAndEscapesDoNotEndAValue) {
  auto c = Raw();
  ASSERT_TRUE(c.WriteAll(R"({"m":"AccessLogs.Echo","p":{"t":"}\"{[\\","n":2}}{"m":"AccessLogs.Nothing","p":{}})"));
  EXPECT_EQ(ReadLines(c, 2), "{\"r\":{\"t\":\"}\\\"{[\\\\\",\"n\":2}}\n{}\n");
  c.Shutdown();

  for (std::size_t at : {0u, 1u, 16'370u, 16'383u, 16'384u, 16'390u, 40'000u}) {
    std::string text(at, 'x');
    text += "\"}\\]";
    text += std::string(20'000, 'y');
    auto out = stub_->Call<api::Echo>({.Text = text, .N = 3});
    ASSERT_THAT(out, testsupport::IsOk()) << at;
    EXPECT_EQ(out->Text, text) << at;
    EXPECT_EQ(out->N, 3) << at;
  }
}

TEST_F(RpcTest, UnreadableRequestIsAnsweredOnceThenClosed) {
  for (std::string bad :
       {"{\"m\":AccessLogs.Echo}\n{\"m\":\"AccessLogs.Nothing\"}\n", "xyz {\"m\":\"AccessLogs.Nothing\"}\n"}) {
    auto c = Raw();
    ASSERT_TRUE(c.WriteAll(bad));
    std::string got = ReadLines(c, 1);
    EXPECT_EQ(got.rfind("{\"e\":{\"m\":\"invalid character", 0), 0u) << got;
    EXPECT_TRUE(ReadsEof(c)) << bad;
  }
  // The service still answers.
  ASSERT_THAT(stub_->Call<api::Nothing>({}), testsupport::IsOk());
}

// Well-formed requests whose numbers do not fit are answered, and the stream goes on; only
// an "m" before the number can be named.
TEST_F(RpcTest, NumbersThatDoNotFitAreAnsweredAndTheStreamGoesOn) {
  const std::string huge(5000, '9');
  struct Case {
    std::string request, reply;
  } cases[] = {
      {R"({"m":"AccessLogs.Echo","p":{"n":)" + huge + "}}", R"({"e":{"m":"Invalid params: request.Echo"}})"},
      {R"({"m":"AccessLogs.Echo","p":{"n":1e400}})", R"({"e":{"m":"Invalid params: request.Echo"}})"},
      {R"({"m":"AccessLogs.Echo","p":{"x":[-1e400]}})", R"({"e":{"m":"Invalid params: request.Echo"}})"},
      {R"({"m":"AccessLogs.Echo","p":{"u":18446744073709551616}})", R"({"e":{"m":"Invalid params: request.Echo"}})"},
      {R"({"m":"AccessLogs.Echo","p":{"u":-1}})", R"({"e":{"m":"Invalid params: request.Echo"}})"},
      {R"({"m":"AccessLogs.Echo","p":{"n":2147483648}})", R"({"e":{"m":"Invalid params: request.Echo"}})"},
      {R"({"m":"AccessLogs.Nope","p":{"n":1e400}})", R"({"e":{"m":"NF: AccessLogs.Nope"}})"},
      {R"({"p":{"n":1e400},"m":"AccessLogs.Echo"})", R"({"e":{"m":"json: number out of range in JSON input"}})"},
      {R"({"m":1e400})", R"({"e":{"m":"json: number out of range in JSON input"}})"},
      {"1e400", R"({"e":{"m":"json: number out of range in JSON input"}})"},
  };
  auto c = Raw();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request.substr(0, 60));
    EXPECT_EQ(server_->Answer(k.request), k.reply + "\n");
    ASSERT_TRUE(c.WriteAll(k.request + "\n{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
    EXPECT_EQ(ReadLines(c, 2), k.reply + "\n{}\n");
  }
  c.Shutdown();
  // Through the typed client: the refusal keeps its code.
  EXPECT_THAT(client_->Call("AccessLogs.Echo", R"({"u":18446744073709551616})", nullptr),
              testsupport::IsErrorWith(base::Code::kInvalid, "Invalid params: request.Echo"));
  EXPECT_EQ(InFlight(), 0);
}

// More silent peers than workers, one of them with half a request: the silent ones are closed
// once the idle time has passed, the half request once the request time has, and a real call is
// answered meanwhile.
TEST_F(RpcTest, SilentConnectionsAreClosedSoCallsStillAnswer) {
  ServeAgain({.request_timeout = 200ms, .idle_timeout = 200ms});
  std::vector<lib::rpc::Conn> silent;
  for (int i = 0; i < lib::rpc::server::Server::kWorkers + 2; ++i) silent.push_back(Raw());
  ASSERT_TRUE(silent[0].WriteAll(R"({"m":"AccessLogs.Not)"));
  EXPECT_THAT(stub_->Call<api::Nothing>({}), testsupport::IsOk());
  for (auto& c : silent) EXPECT_TRUE(ReadsEof(c));
  // A peer that keeps to the time is served as before.
  auto c = Raw();
  ASSERT_TRUE(c.WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
  EXPECT_EQ(ReadLines(c, 1), "{}\n");
  EXPECT_EQ(InFlight(), 0);
}

TEST_F(RpcTest, ThrowingHandlerClosesOnlyItsConnectionAndNotifiesOnce) {
  TOLM_REQUIRE_REDIS(opts);
  auto redis = lib::redis2::RedisClient::NewClient(opts);
  ASSERT_TRUE(redis) << redis.error().Text();
  auto queue = std::make_shared<lib::redis2::mq::Queue>(redistest::UniqueName("critical"), *redis);
  NotifyOn(queue);

  auto other = Raw();
  ASSERT_TRUE(other.WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
  EXPECT_EQ(ReadLines(other, 1), "{}\n");

  std::string log;
  base::Result<> r;
  {
    // The server logs after it has closed the connection, so the line may follow the caller's EOF.
    testsupport::StderrTap tap;
    r = client_->Call("AccessLogs.Throw", "{}", nullptr);
    log = tap.WaitFor("Closed tcp conn after panic");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "EOF");
  EXPECT_NE(log.find("Closed tcp conn after panic"), std::string::npos) << log;

  // The open connection of another caller is unaffected.
  ASSERT_TRUE(other.WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
  EXPECT_EQ(ReadLines(other, 1), "{}\n");

  auto env = (*redis)->BLPop({queue->Key()}, 1);
  ASSERT_TRUE(env) << env.error().Text();
  auto left = (*redis)->Del({queue->Key()});
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 0) << "more than one notification";
  auto envelope = nlohmann::json::parse(env->second);
  auto msg = nlohmann::json::parse(envelope["Payload"].get<std::string>());
  EXPECT_EQ(msg["MessageType"], 2);
  EXPECT_EQ(msg["Info"], "RPC server panic");
  ASSERT_EQ(msg["Data"].size(), 2u);
  EXPECT_EQ(msg["Data"][0], "boom");
  EXPECT_EQ(InFlight(), 0);
}

TEST_F(RpcTest, FourthConnectionWaitsWhileThreeAreBusy) {
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i)
    busy.emplace_back([this] { EXPECT_THAT(stub_->Call<api::Block>({}), testing::Optional(7)); });
  gate_.WaitInside(3);
  ASSERT_EQ(gate_.Inside(), 3);
  EXPECT_EQ(InFlight(), 3);

  auto fourth = Raw();
  ASSERT_TRUE(fourth.WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
  pollfd p{fourth.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "a fourth connection was served while three workers were busy";

  gate_.Release(1);
  EXPECT_EQ(ReadLines(fourth, 1), "{}\n");
  gate_.Release(2);
  for (auto& t : busy) t.join();
  EXPECT_EQ(InFlight(), 0);
}

// Callers that keep their connections open between calls hold no worker while they wait: a
// fourth caller is answered within its reply time, long before any of them is closed.
TEST_F(RpcTest, IdleKeptConnectionsHoldNoWorker) {
  std::vector<lib::rpc::Conn> idle;
  for (int i = 0; i < lib::rpc::server::Server::kWorkers; ++i) {
    idle.push_back(Raw());
    ASSERT_TRUE(idle.back().WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
    EXPECT_EQ(ReadLines(idle.back(), 1), "{}\n");
  }
  EXPECT_THAT(stub_->Call<api::Echo>({.Text = "fourth", .N = 4}), testing::Optional(testing::Field(&EchoParams::N, 4)));
  // Each of them is still served on its own connection.
  for (auto& c : idle) {
    ASSERT_TRUE(c.WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
    EXPECT_EQ(ReadLines(c, 1), "{}\n");
  }
}

// Past the bound the connection idle longest is closed first; past the idle time every one is.
TEST_F(RpcTest, IdleBoundAndTimeOutCloseWhatTheyMust) {
  ServeAgain({.idle_connections = 2});
  std::vector<lib::rpc::Conn> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(Raw());
    ASSERT_TRUE(kept.back().WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
    EXPECT_EQ(ReadLines(kept.back(), 1), "{}\n");
  }
  EXPECT_TRUE(ReadsEof(kept[0]));
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(kept[i].WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
    EXPECT_EQ(ReadLines(kept[i], 1), "{}\n") << i;
  }

  ServeAgain({.idle_timeout = 100ms});
  auto c = Raw();
  ASSERT_TRUE(c.WriteAll("{\"m\":\"AccessLogs.Nothing\",\"p\":null}\n"));
  EXPECT_EQ(ReadLines(c, 1), "{}\n");
  EXPECT_TRUE(ReadsEof(c));  // within the raw connection's five seconds
}

// The caller keeps its connection: calls after the first reuse it, and one the service has
// closed meanwhile is replaced without an error.
TEST_F(RpcTest, KeptConnectionsAreReusedAndReplacedWhenClosed) {
  ServeAgain({.idle_timeout = 50ms});
  auto calls = [&] {
    for (int i = 0; i < 3; ++i) EXPECT_THAT(stub_->Call<api::Nothing>({}), testsupport::IsOk());
  };
  testsupport::StderrTap tap;
  calls();
  std::this_thread::sleep_for(300ms);  // the service closes the kept connection
  calls();
  EXPECT_EQ(tap.Text().find("RPC send error"), std::string::npos) << tap.Text();
  EXPECT_EQ(InFlight(), 0);
}

// A connection that breaks once the request is out is the call's error: the call is not sent
// again, since the service may have acted on it.
TEST_F(RpcTest, ABreakAfterTheRequestWentOutIsNotSentAgain) {
  ASSERT_THAT(stub_->Call<api::Nothing>({}), testsupport::IsOk());  // a kept connection
  testsupport::StderrTap tap;
  auto r = stub_->Call<api::CountThrow>({});
  tap.WaitFor("Closed tcp conn after panic");
  EXPECT_THAT(r, testsupport::IsErrorWith(base::Code::kUnavailable, "EOF"));
  EXPECT_EQ(service_.executions.load(), 1);
  EXPECT_THAT(stub_->Call<api::Nothing>({}), testsupport::IsOk());
  EXPECT_EQ(service_.executions.load(), 1);
}

// Many callers through a small set of kept connections: each gets its own answer.
TEST_F(RpcTest, ConcurrentCallersShareASmallSetOfKeptConnections) {
  EXPECT_EQ(WrongEchoes(2, false), 0);
  EXPECT_EQ(InFlight(), 0);
}

// Callers keep more connections than the service parks: parked ones are closed past the bound
// while their next requests are arriving, yet no call gets another's answer or breaks the
// service, and a closed one only ever fails as unavailable.
TEST_F(RpcTest, ConnectionsClosedPastTheBoundWhileTheirRequestsArriveStayApart) {
  ServeAgain({.idle_connections = 1});
  EXPECT_EQ(WrongEchoes(16, true), 0);
  EXPECT_THAT(stub_->Call<api::Echo>({.Text = "after", .N = 1}), testing::Optional(testing::Field(&EchoParams::N, 1)));
  EXPECT_EQ(InFlight(), 0);
}

TEST_F(RpcTest, ReplyDeadlineGivesIoTimeoutAndALevelOneNotice) {
  std::shared_ptr<lib::redis2::mq::Queue> queue;
  std::shared_ptr<lib::redis2::RedisClient> redis;
  if (auto opts = redistest::SharedRedis()) {
    auto r = lib::redis2::RedisClient::NewClient(*opts);
    ASSERT_TRUE(r) << r.error().Text();
    redis = *r;
    queue = std::make_shared<lib::redis2::mq::Queue>(redistest::UniqueName("critical"), redis);
    NotifyOn(queue);
  } else if (!redistest::AllowNoDb()) {
    FAIL() << "TOLM_TEST_REDIS_HOST/PORT are not set";
  }
  auto start = std::chrono::steady_clock::now();
  auto r = stub_->Call<api::Block>({});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("i/o timeout"), std::string::npos) << r.error().Text();
  EXPECT_EQ(r.error().code(), base::Code::kUnavailable);
  EXPECT_GE(took, 1s);
  EXPECT_EQ(InFlight(), 0);
  if (redis) {
    auto env = redis->BLPop({queue->Key()}, 1);
    ASSERT_TRUE(env) << env.error().Text();
    auto msg = nlohmann::json::parse(nlohmann::json::parse(env->second)["Payload"].get<std::string>());
    EXPECT_EQ(msg["MessageType"], 1);
    EXPECT_EQ(msg["Info"], "RPC send error");
    EXPECT_EQ(msg["Data"][0], "AccessLogs.Block");
    EXPECT_EQ(msg["Data"].size(), 3u);
  }
}

TEST_F(RpcTest, LocatorAndConnectFailures) {
  auto unknown = lib::rpc::client::New("no-such-service", *locator_);
  testing::internal::CaptureStderr();
  auto r = unknown->Call("X.Y", "{}", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(r, testsupport::IsErrorWith(base::Code::kUnavailable, "service: 'no-such-service' not found"));

  // A port nobody listens on: the service is found, the connect is refused.
  auto free_port = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(free_port);
  std::string address = (*free_port)->Addr();
  free_port->reset();
  locator_->Set("gone", address);
  auto gone = lib::rpc::client::New("gone", *locator_);
  auto refused = gone->Call("X.Y", "{}", nullptr);
  EXPECT_THAT(refused, testsupport::IsErrorWith(base::Code::kUnavailable,
                                                "dial tcp " + address + ": connect: connection refused"));
  EXPECT_EQ((*locator_->WG("gone"))->Get(), 0);
}

// Calls written back to back on one connection: each answered in turn, a refusal among them
// with its own text and log line; with the service gone each fails as a call alone would.
TEST_F(RpcTest, CallsSentTogetherAreAnsweredEachInTurn) {
  const std::vector<std::string> logins = {R"({"l":"ann","p":"12345678"})", R"({"l":"bob","p":"short"})",
                                           R"({"l":"cat","p":"87654321"})"};
  testing::internal::CaptureStderr();
  auto answered = client_->CallEach("AccessLogs.Login", logins);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(answered.size(), 3u);
  EXPECT_THAT(answered[0], testsupport::IsOk());
  EXPECT_THAT(answered[1], testsupport::IsErrorWith(base::Code::kInvalid, "Invalid params: request.Login"));
  EXPECT_THAT(answered[2], testsupport::IsOk());
  EXPECT_NE(err.find("RPC send error: Invalid params: request.Login"), std::string::npos) << err;
  EXPECT_EQ(InFlight(), 0);

  // Through the descriptors, as a typed client sends them.
  const std::vector<lib::rpc::EmptyParams> none(4);
  for (const auto& r : stub_->CallEach<api::Nothing>(none)) EXPECT_THAT(r, testsupport::IsOk());
  EXPECT_EQ(stub_->CallEach<api::Nothing>({}).size(), 0u);

  Stop();
  testing::internal::CaptureStderr();
  auto refused = stub_->CallEach<api::Nothing>(none);
  err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(refused.size(), 4u);
  for (const auto& r : refused) EXPECT_THAT(r, testsupport::IsErrorMatching(testing::HasSubstr("connection refused")));
  std::size_t lines = 0;
  for (auto at = err.find("RPC send error: dial tcp"); at != std::string::npos;
       at = err.find("RPC send error: dial tcp", at + 1))
    ++lines;
  EXPECT_EQ(lines, 4u) << err;
  EXPECT_EQ(InFlight(), 0);
}

TEST_F(RpcTest, CongestionGateHoldsCallersAboveTheLimit) {
  auto* wg = *locator_->WG("test");
  wg->Add(500);
  ASSERT_THAT(stub_->Call<api::Nothing>({}), testsupport::IsOk());  // exactly 500 passes
  wg->Add(1);
  testing::internal::CaptureStdout();
  std::atomic<bool> finished{false};
  std::thread held([&] {
    EXPECT_THAT(stub_->Call<api::Nothing>({}), testsupport::IsOk());
    finished = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(finished.load());
  wg->Add(-501);
  held.join();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Too many concurrent requests... waiting... [" + listener_->Addr() + "] 501"), std::string::npos)
      << out;
  EXPECT_NE(out.find("waitGroup clean 0"), std::string::npos) << out;
  EXPECT_EQ(wg->Get(), 0);
}

TEST(RpcRegistration, LogsHandlersInNameOrderAndRefusesDuplicates) {
  Gate gate;
  TestService service(gate);
  lib::rpc::server::Server server;
  testing::internal::CaptureStderr();
  server.Register(service.Methods());
  std::string log = testing::internal::GetCapturedStderr();
  std::vector<std::string> names;
  for (std::size_t at = 0; (at = log.find("add handler: ", at)) != std::string::npos;) {
    at += 13;
    names.push_back(log.substr(at, log.find('\n', at) - at));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"AccessLogs.Block", "AccessLogs.CountThrow", "AccessLogs.Echo",
                                             "AccessLogs.Login", "AccessLogs.Missing", "AccessLogs.Nothing",
                                             "AccessLogs.Refuse", "AccessLogs.Throw"}));
  EXPECT_EQ(server.Answer(R"({"m":"AccessLogs.Echo","p":{"t":"a"}})"), "{\"r\":{\"t\":\"a\",\"n\":0}}\n");

  EXPECT_EXIT(
      {
        lib::rpc::server::Server dup;
        dup.Register(service.Methods());
        dup.Register(service.Methods());
      },
      testing::ExitedWithCode(1), "Method AccessLogs.Block is exists");
}

// A method whose calls are cheaper together: the requests of it that a caller wrote at once
// reach it in one call, each still checked alone and answered in turn.
namespace together {
struct Store : lib::rpc::Method<"Store", LoginParams, std::string> {};
struct Other : lib::rpc::Method<"Other", lib::rpc::EmptyParams, std::string> {};
using Api = lib::rpc::Service<"access-logs", Store, Other>;
struct Keeper {
  mutable std::mutex mu;
  mutable std::vector<std::vector<std::string>> calls;  // the logins of each call
  std::vector<base::Result<std::string>> StoreEach(std::span<const LoginParams> p) const {
    std::vector<base::Result<std::string>> out;
    std::lock_guard lock(mu);
    calls.emplace_back();
    for (const auto& one : p) {
      calls.back().push_back(one.Login);
      if (one.Login == "refused")
        out.push_back(base::Fail(base::Code::kForbidden, "not this one"));
      else
        out.push_back("kept " + one.Login);
    }
    return out;
  }
  base::Result<std::string> Other(const lib::rpc::EmptyParams&) const { return "other"; }
  lib::rpc::server::Bindings<Api> Methods() const {
    return {lib::rpc::server::BindEach<Store>(*this, &Keeper::StoreEach),
            lib::rpc::server::Bind<together::Other>(*this, &Keeper::Other)};
  }
};
}  // namespace together

TEST(RpcTogether, RequestsWrittenAtOnceAreOneCallAnsweredEachInTurn) {
  together::Keeper keeper;
  lib::rpc::server::Server server;
  server.Register(keeper.Methods());
  auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l) << l.error().Text();
  std::thread serving([&] { server.Serve(**l); });
  auto store = [](std::string_view login, std::string_view password = "12345678") {
    return R"({"m":"AccessLogs.Store","p":{"l":")" + std::string(login) + R"(","p":")" + std::string(password) +
           "\"}}\n";
  };
  auto conn = lib::rpc::Dial((*l)->Addr());
  ASSERT_TRUE(conn) << conn.error().Text();
  conn->SetDeadline(std::chrono::steady_clock::now() + 5s);
  // A run of one method: a request refused by its own check, one its method refuses, then
  // another method, which ends the run, and one more of the first.
  const std::string sent = store("ann") + store("bob", "short") + store("refused") + store("cat") +
                           R"({"m":"AccessLogs.Other","p":{}})" + "\n" + store("dan");
  ASSERT_TRUE(conn->WriteAll(sent));
  std::string got;
  char buf[4096];
  while (std::count(got.begin(), got.end(), '\n') < 6) {
    auto n = conn->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().Text() << " after " << got;
    got.append(buf, *n);
  }
  EXPECT_EQ(got,
            "{\"r\":\"kept ann\"}\n"
            "{\"e\":{\"m\":\"Invalid params: request.Login\"}}\n"
            "{\"e\":{\"m\":\"not this one\",\"c\":\"forbidden\"}}\n"
            "{\"r\":\"kept cat\"}\n"
            "{\"r\":\"other\"}\n"
            "{\"r\":\"kept dan\"}\n");
  {
    std::lock_guard lock(keeper.mu);
    ASSERT_EQ(keeper.calls.size(), 2u);
    EXPECT_EQ(keeper.calls[0], (std::vector<std::string>{"ann", "refused", "cat"}));
    EXPECT_EQ(keeper.calls[1], (std::vector<std::string>{"dan"}));
  }
  // A request alone is a call of one.
  EXPECT_EQ(server.Answer(store("eve")), "{\"r\":\"kept eve\"}\n");
  server.Stop();
  serving.join();
}

// A method that writes its result's JSON text itself (a listing straight from its rows).
namespace encoded {
struct ListLines : lib::rpc::Method<"ListLines", LoginParams, std::vector<EchoParams>> {};
using Api = lib::rpc::Service<"access-logs", ListLines>;
struct Lister {
  std::string text;
  base::Result<lib::rpc::server::Encoded<std::vector<EchoParams>>> List(const LoginParams&) const {
    return lib::rpc::server::Encoded<std::vector<EchoParams>>{text};
  }
  lib::rpc::server::Bindings<Api> Methods() const { return {lib::rpc::server::Bind<ListLines>(*this, &Lister::List)}; }
};
}  // namespace encoded

// The text is answered as the encoded result would be, and the params are read and checked as
// for any method.
TEST(RpcRegistration, AMethodMayAnswerItsResultAsText) {
  const std::string ask = R"({"m":"AccessLogs.ListLines","p":{"l":"ann","p":"12345678"}})";
  struct Case {
    std::string text;
    std::string reply;
  };
  for (const Case& c : std::vector<Case>{{R"([{"t":"a","n":1}])", "{\"r\":[{\"t\":\"a\",\"n\":1}]}\n"},
                                         {"[]", "{\"r\":[]}\n"},
                                         {"null", "{}\n"},
                                         {"[1,\n2]", "{\"r\":[1,2]}\n"}}) {
    encoded::Lister lister{c.text};
    lib::rpc::server::Server server;
    server.Register(lister.Methods());
    EXPECT_EQ(server.Answer(ask), c.reply) << c.text;
    EXPECT_EQ(server.Answer(R"({"m":"AccessLogs.ListLines","p":{"l":"","p":""}})"),
              "{\"e\":{\"m\":\"Invalid params: request.Login\"}}\n");
  }
}

}  // namespace

namespace {

// A message is one line: whatever JSON text a method or a caller hands the writer (a
// database's json_agg breaks lines between rows), the line it writes ends at its only
// newline and reads back as the same value.
TEST(RpcWriter, RepliesAndRequestsAreOneLineWhateverTheyCarry) {
  struct Case {
    const char* what;
    std::string json;
    std::string written;  // what follows "r" or "p"
  } cases[] = {
      {"rows of json_agg", "[{\"w\": 1, \"y\": \"a b\"}, \n {\"w\": 2, \"y\": \"c\"}]",
       R"([{"w":1,"y":"a b"},{"w":2,"y":"c"}])"},
      {"carriage returns and tabs", "{\r\n\t\"a\": [1,\r\n 2]\r\n}", R"({"a":[1,2]})"},
      {"escapes and quotes kept", "[\"line\\nnext \\\"q\\\" \\\\\",\n \"x\"]", R"(["line\nnext \"q\" \\","x"])"},
      {"a raw break inside a text", "[\"a\nb\r\"]", R"(["a\nb\r"])"},
      {"a raw break after an escaped backslash", "[\"a\\\\\nb\"]", R"(["a\\\nb"])"},
      {"no break: as it was", "[1, {\"a\": \" \"}]", R"([1, {"a": " "}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = lib::rpc::server::ResultReply(c.json);
    EXPECT_EQ(reply, R"({"r":)" + c.written + "}\n");
    EXPECT_EQ(reply.find_first_of("\r\n"), reply.size() - 1);
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << reply;
    const auto original = nlohmann::json::parse(c.json, nullptr, false);
    if (!original.is_discarded()) {
      EXPECT_EQ(parsed["r"], original);
    }

    const std::string request = lib::rpc::client::RequestLine("S.M", c.json);
    EXPECT_EQ(request, R"({"m":"S.M","p":)" + c.written + "}\n");
  }
}

}  // namespace

namespace {

// Both ends of a call send without Nagle's delay: a reply longer than one segment would
// otherwise wait for the caller's delayed acknowledgement before its last piece goes.
TEST(RpcNet, BothEndsOfAConnectionSendWithoutDelay) {
  auto listener = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().Text();
  auto dialled = lib::rpc::Dial((*listener)->Addr());
  ASSERT_TRUE(dialled) << dialled.error().Text();
  auto accepted = (*listener)->Accept();
  ASSERT_TRUE(accepted) << accepted.error().Text();
  for (const lib::rpc::Conn* c : {&*dialled, &*accepted}) {
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(c->Fd(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_EQ(on, 1) << (c == &*dialled ? "dialled" : "accepted");
  }
}

}  // namespace
