/*
 * Drives a service application from registration to HTTP answer. Handlers are registered on an
 * App, a Server built over it serves a loopback port from a second thread, and libcurl requests
 * check the status, body and system log that come back. The fixture needs a fixed order: register,
 * Load, Listen, Serve, and at the end Stop before the join. Tests of the App and its options alone
 * need no running server, and those that end the process run their statement in a child.
 */
#include "lib/service/server/server.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/matchers.h"
#include "support/stderr_tap.h"

namespace {

namespace sproto = lib::service::protocol;
namespace ssrv = lib::service::server;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::IsError;
using testsupport::IsOk;

// The text "refuse" is the one value IsValid turns down, so a request can choose the refusal path
// by its data alone. The type name shows up in that answer, as in "Invalid params
// (Echo(request.Text))", and the JSON name t in type errors.
struct SvcText {
  static constexpr std::string_view kTypeName = "request.Text";
  std::string Text;
  bool IsValid() const { return Text != "refuse"; }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Text", &SvcText::Text).Json("t"));
  }
};

struct SvcLogin {
  static constexpr std::string_view kTypeName = "request.Login";
  std::string Login;
  std::string Password;
  // A password shorter than 12 is refused: the refusal must not repeat it.
  bool IsValid() const { return !Login.empty() && Password.size() >= 12; }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Login", &SvcLogin::Login).Json("l"),
                            record::F("Password", &SvcLogin::Password).Json("pw"));
  }
};

// Lines of the system log by level, for checks after the fact.
class SvcRecordingLog : public ssrv::SysLog {
 public:
  void Info(std::string_view text) override { Add("info", text); }
  void Notice(std::string_view text) override { Add("notice", text); }
  void Alert(std::string_view text) override { Add("alert", text); }
  void Error(std::string_view text) override { Add("error", text); }

  // Returns a copy made under the lock, so a test can walk the lines while the serving thread may
  // still add more.
  std::vector<std::pair<std::string, std::string>> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // The text is copied into a string because a view need not outlive the call that passed it.
  void Add(std::string level, std::string_view text) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(std::move(level), std::string(text));
  }
  // Mutable so that the const Lines can lock it.
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

// An object served with RegisterObj; Load records the order loaders run in.
class SvcAuth {
 public:
  // The list is borrowed, not owned: it must outlive any Load call. Without one, Load records
  // nothing.
  explicit SvcAuth(std::string name, std::vector<std::string>* loaded = nullptr)
      : name_(std::move(name)), loaded_(loaded) {}
  void Load(ssrv::App&) {
    if (loaded_ != nullptr) loaded_->push_back(name_);
  }
  // Const and returning a bare string, while Ping is non-const and returns a record; Export has to
  // accept both shapes.
  base::Result<std::string> Login(const SvcLogin& p) const { return "welcome " + p.Login; }
  base::Result<SvcText> Ping(const SvcText& p) { return SvcText{"pong " + p.Text}; }

 private:
  std::string name_;
  std::vector<std::string>* loaded_;
};

// Each function stands for one outcome: a value, an empty result that leaves r out of the answer,
// an error returned (444 and an alert line), and an exception (500 and an error line).
void SvcRegisterAll(ssrv::App& app) {
  app.RegisterFunc("Echo", [](const SvcText& p) -> base::Result<SvcText> { return p; });
  app.RegisterFunc("Nothing", [](const SvcText&) -> base::Result<std::optional<SvcText>> { return std::nullopt; });
  app.RegisterFunc("Fail", [](const SvcText&) -> base::Result<SvcText> {
    return base::Fail(base::Code::kConflict, "USED_PASSWORD");
  });
  app.RegisterFunc("Throw", [](const SvcText&) -> base::Result<SvcText> { throw std::runtime_error("boom"); });
  // Ping is exported ahead of Login, which is not name order.
  app.RegisterObj("Auth", std::make_shared<SvcAuth>("auth"), ssrv::Export("Ping", &SvcAuth::Ping),
                  ssrv::Export("Login", &SvcAuth::Login));
}

// The status stays 0 when the exchange itself fails, which no HTTP answer can produce, so a failed
// transfer cannot pass for a reply.
struct SvcAnswer {
  long status = 0;
  std::string content_type;
  std::string body;
};

// One exchange through libcurl; GET when post is false.
SvcAnswer SvcExchange(std::uint16_t port, const std::string& body, bool post = true) {
  SvcAnswer out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  CURL* h = easy.get();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Longer than the server's own 10 second timeouts, yet finite, so a stuck server fails the test
  // instead of hanging it.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  // libcurl does not copy a header list, so the owner is declared at function scope to keep it
  // alive through the transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  if (post) {
    // A large body waits for the server's go-ahead, so a refusal is read before it is sent.
    if (body.size() > 64 * 1024) headers.reset(curl_slist_append(nullptr, "Expect: 100-continue"));
    // For a small body this is null, which leaves libcurl's default headers in place.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Setting the body also turns the request into a POST. libcurl keeps the pointer only, so body
    // must live until the transfer ends; the explicit size means the length is not found by
    // searching for a zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // The plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning less than the size received would make libcurl abort the transfer.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* target) {
        static_cast<std::string*>(target)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  if (curl_easy_perform(h) != CURLE_OK) return out;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  char* type = nullptr;
  // The pointer belongs to the handle and is null if the answer had no Content-Type, so it is
  // checked and copied before the handle is freed.
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
  if (type != nullptr) out.content_type = type;
  return out;
}

// The registered application served on a free loopback port.
class ServiceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<SvcRecordingLog>();
    app_ = std::make_unique<ssrv::App>("test", sproto::Version("1.2"), log_);
    SvcRegisterAll(*app_);
    app_->Load();
    // Port 0 lets the system pick a free port; Port() tells which one once Listen has succeeded.
    server_ = std::make_unique<ssrv::Server>(*app_, ssrv::Options{.address = "127.0.0.1:0"});
    // A failure here leaves SetUp before the thread starts, and TearDown still runs; that is why
    // it tests joinable.
    ASSERT_THAT(server_->Listen(), IsOk());
    // Listening is finished on the test thread first, so a test can connect even if Serve has not
    // been reached yet.
    serving_ = std::thread([this] { server_->Serve(); });
  }
  void TearDown() override {
    // Serve has to return before the join can finish, so Stop goes first. Destroying a thread that
    // is still joinable would end the program.
    server_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  SvcAnswer Post(const std::string& body) { return SvcExchange(server_->Port(), body); }

  // Members are destroyed in reverse order, so the server goes before the app it was built over.
  std::shared_ptr<SvcRecordingLog> log_;
  std::unique_ptr<ssrv::App> app_;
  std::unique_ptr<ssrv::Server> server_;
  std::thread serving_;
};

TEST_F(ServiceServerTest, AnswersEachRequestWithItsStatusAndRecord) {
  struct Case {
    const char* name;
    bool post;
    std::string body;
    long status;
    std::string answer;  // the whole body, line break included
  };
  // The status tells how far a request got: 405 for a GET, 400 when the body does not decode as a
  // request, 444 when the method, its params or its handler fails, 200 otherwise. The id is
  // repeated wherever it could be read. A version other than "1.2", an absent one included, adds a
  // warning to a 200 answer only: the 444 cases carry no version and yet no w. The offset in the
  // syntax error counts from 1, so the 'o' in "{oops" is at 2.
  const Case cases[] = {
      {"a GET", false, "", 405, R"({"s":405,"e":{"m":"METHOD_NOT_ALLOWED"}})"},
      {"an empty body", true, "", 400, R"({"s":400,"e":{"m":"EOF"}})"},
      {"a body that is not JSON", true, "{oops", 400,
       R"({"s":400,"e":{"m":"invalid character 'o' in JSON input at offset 2"}})"},
      {"a method of the wrong type", true, R"({"id":"7","m":5})", 400,
       R"({"id":"7","s":400,"e":{"m":"json: cannot unmarshal number into field m of type string"}})"},
      {"an unknown method", true, R"({"id":"8","m":"Nope","p":{}})", 444,
       R"({"id":"8","s":444,"e":{"m":"Method Nope not found"}})"},
      {"no params", true, R"({"id":"9","m":"Echo"})", 444,
       R"({"id":"9","s":444,"e":{"m":"unexpected end of JSON input"}})"},
      {"params of the wrong type", true, R"({"id":"10","m":"Echo","p":{"t":5}})", 444,
       R"({"id":"10","s":444,"e":{"m":"json: cannot unmarshal number into field t of type string"}})"},
      {"params refused", true, R"({"id":"11","m":"Echo","p":{"t":"refuse"}})", 444,
       R"j({"id":"11","s":444,"e":{"m":"Invalid params (Echo(request.Text))"}})j"},
      {"a handler error", true, R"({"id":"12","m":"Fail","p":{}})", 444,
       R"({"id":"12","s":444,"e":{"m":"USED_PASSWORD"}})"},
      {"the same version, escaped", true, R"({"id":"13","v":"1.2","m":"Echo","p":{"t":"<a&b>"}})", 200,
       R"({"id":"13","s":200,"r":{"t":"\u003ca\u0026b\u003e"}})"},
      {"another version", true, R"({"id":"14","v":"1.10","m":"Echo","p":{"t":"x"}})", 200,
       R"({"id":"14","s":200,"r":{"t":"x"},"w":"App version: 1.2, Request version: 1.10"})"},
      {"no version", true, R"({"id":"15","m":"Echo","p":{"t":"x"}})", 200,
       R"({"id":"15","s":200,"r":{"t":"x"},"w":"App version: 1.2, Request version: "})"},
      {"an empty result", true, R"({"id":"16","v":"1.2","m":"Nothing","p":{}})", 200, R"({"id":"16","s":200})"},
      {"params of null", true, R"({"v":"1.2","m":"Echo","p":null})", 200, R"({"s":200,"r":{"t":""}})"},
      {"an object's method", true, R"({"id":"17","v":"1.2","m":"Auth.Ping","p":{"t":"a"}})", 200,
       R"({"id":"17","s":200,"r":{"t":"pong a"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SvcAnswer a = SvcExchange(server_->Port(), c.body, c.post);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(a.body, c.answer + "\n");
  }
}

TEST_F(ServiceServerTest, AnswersAThrowingHandlerWith500AndATrace) {
  SvcAnswer a = Post(R"({"id":"1","m":"Throw","p":{}})");
  EXPECT_EQ(a.status, 500);
  auto answer = nlohmann::json::parse(a.body);
  EXPECT_EQ(answer["id"], "1");
  EXPECT_EQ(answer["s"], 500);
  EXPECT_EQ(answer["e"]["m"], "INTERNAL_SERVER_ERROR");
  const std::string trace = answer["e"]["t"].get<std::string>();
  EXPECT_THAT(trace, StartsWith("message: boom\nstack:\n"));
  // The header alone is not enough: at least one byte of stack must follow it.
  EXPECT_GT(trace.size(), std::string("message: boom\nstack:\n").size());

  // The server keeps serving.
  EXPECT_EQ(Post(R"({"id":"2","v":"1.2","m":"Nothing","p":{}})").status, 200);
}

// Each request leaves one line after the initial "run". The first and third name no version but
// get no notice, since a failure is logged in place of the version warning. The lines are read as
// soon as the last answer arrives, so the server must log before it answers or the count would
// vary.
TEST_F(ServiceServerTest, WritesTheSystemLog) {
  Post(R"({"m":"Fail","p":{}})");
  Post(R"({"v":"0.9","m":"Echo","p":{}})");
  Post(R"({"m":"Throw","p":{}})");
  auto lines = log_->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"info", "run"}));
  EXPECT_EQ(lines[1], (std::pair<std::string, std::string>{"alert", "USED_PASSWORD"}));
  EXPECT_EQ(lines[2], (std::pair<std::string, std::string>{"notice", "App version: 1.2, Request version: 0.9"}));
  EXPECT_EQ(lines[3].first, "error");
  EXPECT_THAT(lines[3].second, StartsWith("message: boom\nstack:\n"));
}

TEST_F(ServiceServerTest, ARefusedPasswordIsInNoAnswerAndNoLogLine) {
  // Eleven characters, one short of the twelve IsValid asks for, so the request decodes fully and
  // is turned down by validation.
  const std::string password = "XYZZY-short";
  std::string answer;
  std::string written;
  {
    testsupport::StderrTap tap;
    answer = Post(R"({"id":"1","m":"Auth.Login","p":{"l":"bob","pw":")" + password + R"("}})").body;
    // Read inside the scope, while the tap still exists.
    written = tap.Text();
  }
  // The j delimiter is needed because the text contains a parenthesis followed by a quote, which
  // would end a plain raw string early.
  EXPECT_EQ(answer, R"j({"id":"1","s":444,"e":{"m":"Invalid params (Auth.Login(request.Login))"}})j"
                    "\n");
  // Searching for the first part alone also catches a password that was cut short.
  EXPECT_THAT(written, Not(HasSubstr("XYZZY")));
  for (const auto& [level, text] : log_->Lines()) EXPECT_THAT(text, Not(HasSubstr("XYZZY"))) << level;

  // A good password gets through.
  EXPECT_EQ(Post(R"({"id":"2","v":"1.2","m":"Auth.Login","p":{"l":"bob","pw":"long-enough-password"}})").body,
            R"({"id":"2","s":200,"r":"welcome bob"})"
            "\n");
}

TEST_F(ServiceServerTest, RefusesABodyOverTheLimit) {
  // The filler alone equals the 1048576 byte limit, and the 25 bytes of JSON around it push the
  // body over.
  const std::string big = R"({"m":"Echo","p":{"t":")" + std::string(1024 * 1024, 'a') + R"("}})";
  EXPECT_EQ(Post(big).status, 413);
  // 1000038 bytes, under the limit but still large enough to be sent with the Expect header.
  // Nothing returns no result, so the text is not sent back.
  const std::string fits = R"({"v":"1.2","m":"Nothing","p":{"t":")" + std::string(1000 * 1000, 'a') + R"("}})";
  EXPECT_EQ(Post(fits).status, 200);
}

TEST(ServiceApp, RegistersAnObjectsMethodsInNameOrderAndLoadsInRegistrationOrder) {
  ssrv::App app("test", sproto::Version("1"));
  std::vector<std::string> loaded;
  std::string written;
  {
    testsupport::StderrTap tap;
    app.RegisterObj("Zeta", std::make_shared<SvcAuth>("zeta", &loaded), ssrv::Export("Ping", &SvcAuth::Ping),
                    ssrv::Export("Login", &SvcAuth::Login));
    app.RegisterObj("Alpha", std::make_shared<SvcAuth>("alpha", &loaded), ssrv::Export("Ping", &SvcAuth::Ping));
    written = tap.Text();
  }
  std::vector<std::string> added;
  // Collects what follows each "Add: " up to the line break. Moving on by 5, the length of the
  // marker, keeps the next search from finding the same one again.
  for (std::size_t at = 0; (at = written.find("Add: ", at)) != std::string::npos;) {
    at += 5;
    added.push_back(written.substr(at, written.find('\n', at) - at));
  }
  // Sorting applies within one object only: Login comes before Ping although exported after it,
  // while Zeta stays ahead of Alpha.
  EXPECT_EQ(added, (std::vector<std::string>{"Zeta.Login", "Zeta.Ping", "Alpha.Ping"}));
  // Registering must not run the loaders; only App::Load does.
  EXPECT_TRUE(loaded.empty());
  app.Load();
  EXPECT_EQ(loaded, (std::vector<std::string>{"zeta", "alpha"}));

  nlohmann::json params = {{"l", "ann"}, {"pw", "long-enough-password"}};
  auto handled = app.Handle("Zeta.Login", &params);
  ASSERT_THAT(handled, IsOk());
  // Handle returns the result as JSON text, so a string comes back with its quotes.
  EXPECT_EQ(*handled, std::optional<std::string>("\"welcome ann\""));
  EXPECT_THAT(app.Handle("Zeta.Nope", &params), IsError("Method Zeta.Nope not found"));
}

TEST(ServiceApp, ARepeatedMethodNameEndsTheProgram) {
  // The statement runs in a child process, so the exit does not end the test run. The pattern is
  // matched against what the child writes to stderr.
  EXPECT_EXIT(
      {
        ssrv::App app("test", sproto::Version("1"));
        app.RegisterFunc("Echo", [](const SvcText& p) -> base::Result<SvcText> { return p; });
        app.RegisterFunc("Echo", [](const SvcText& p) -> base::Result<SvcText> { return p; });
      },
      testing::ExitedWithCode(1), "Method Echo is exists");
}

TEST(ServiceApp, AListenerThatFailsEndsTheProgram) {
  // A port that is taken.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname below reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // The descriptor stays open until this check is done, because closing it earlier would free the
  // port and let Run succeed in listening.
  EXPECT_EXIT(
      {
        ssrv::App app("test", sproto::Version("1"));
        app.Run(ssrv::Options{.address = address});
      },
      testing::ExitedWithCode(1), "listen " + address + ".*bind: Address already in use");
  ::close(fd);
}

TEST(ServiceOptions, ListensWhereTheAddressSays) {
  struct Case {
    std::string address;
    std::string host;
    std::uint16_t port;
  };
  // An empty address and an empty host differ: the first means loopback on the default port, the
  // second all interfaces. The brackets of an IPv6 address are dropped from the host.
  const Case cases[] = {
      {"", "127.0.0.1", 9001},  // no SERVER_ADDR: loopback only
      {":9001", "0.0.0.0", 9001},
      {"10.1.2.3:80", "10.1.2.3", 80},
      {"[::1]:8080", "::1", 8080},
  };
  for (const auto& c : cases) {
    auto options = ssrv::HttpOptions(ssrv::Options{.address = c.address});
    ASSERT_THAT(options, IsOk()) << c.address;
    EXPECT_EQ(options->address, c.host) << c.address;
    EXPECT_EQ(options->port, c.port) << c.address;
    // The size limit and the timeouts do not depend on the address.
    EXPECT_EQ(options->body_limit, 1024u * 1024u);
    EXPECT_EQ(options->read_timeout, std::chrono::seconds(10));
    EXPECT_EQ(options->write_timeout, std::chrono::seconds(10));
    EXPECT_EQ(options->idle_timeout, std::chrono::seconds(10));
  }
  // No colon at all, a colon with nothing after it, and 65536, one more than a 16-bit port can
  // hold, are all reported as a bad port.
  for (const char* bad : {"9001x", "host:", "host:65536"}) {
    EXPECT_THAT(ssrv::HttpOptions(ssrv::Options{.address = bad}),
                testsupport::IsErrorMatching(HasSubstr("invalid port")))
        << bad;
  }
}

}  // namespace
