#include "middleware/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diverere/app.h"
#include "middleware/authentication/authentication.h"
#include "lib/rpc/client.h"
#include "services/accesslogs/server.h"
#include "lib/auth/user.h"
#include "platform/logger/log.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace accesslogs = services::accesslogs;
using diverere::Context;
using middleware::log::Log;
using middleware::log::Queue;

constexpr std::uint64_t kOrg = 41;
constexpr std::uint64_t kUser = 42;

struct Visit {
  std::string target;
  std::uint64_t user = kUser;  // 0: an anonymous visitor; with no_session the session middleware did not run
  bool no_session = false;
  std::string remote = "192.168.0.5:5000";
  std::optional<std::string> real_ip;  // "X-Real-Ip", absent without a value
  std::string ua = "Mozilla/5.0";
};

// The web application as start-up builds it: the session middleware's place taken by one
// that stores the visit's user, then the access log, then the routes.
class LoggingSite {
 public:
  explicit LoggingSite(Queue& queue) : app_(router::Router()) {
    app_.Use([this](Context& c) {
      if (current_.no_session) return;
      lib::auth::User u;
      u.UserID = current_.user;
      u.OrganizationID = current_.user == 0 ? 0 : kOrg;
      middleware::authentication::SetCurrentUser(c, std::make_shared<const lib::auth::User>(u));
    });
    app_.Use([&queue, this](Context& c) { middleware::log::Record(queue, proxies_, c); });
    app_.PanicHandler = [](http::Response& w, const http::Request&, std::string_view) { w.WriteHeader(500); };
    for (const char* path : {"/page/", "/xhr/", "/xhrfoo/", "/configurator/users/", "/configurator/users/activity/:id/",
                             "/login/", "/simple_approval/:Object/"}) {
      app_.Add(middleware::authentication::Public(diverere::Methods::kGet, path, [this](Context& c) {
        ++handled_;
        c.Write("ok");
      }));
    }
    // A guard that refuses: the handler never runs, the visit is still logged.
    app_.Add(middleware::authentication::Public(diverere::Methods::kGet, "/guarded/", [](Context& c) {
      c.WriteHeader(403);
      c.Stop();
    }));
    app_.Add(middleware::authentication::Public(diverere::Methods::kGet, "/panics/",
                                                [](Context&) -> void { throw std::runtime_error("boom"); }));
    app_.Prepare();
  }

  http::Response Serve(const Visit& v) {
    current_ = v;
    http::Request r;
    r.method = "GET";
    r.target = v.target;
    auto q = v.target.find('?');
    r.path = v.target.substr(0, q);
    if (q != std::string::npos) r.raw_query = v.target.substr(q + 1);
    r.remote_addr = v.remote;
    if (v.real_ip) r.header.Set("X-Real-Ip", *v.real_ip);
    if (!v.ua.empty()) r.header.Set("User-Agent", v.ua);
    http::Response w;
    app_.Router().ServeHTTP(w, r);
    return w;
  }

  int Handled() const { return handled_.load(); }

 private:
  const lib::net::ip::TrustedProxies proxies_ =
      lib::net::ip::TrustedProxies::Parse(lib::net::ip::kDefaultTrustedProxies).value();
  diverere::App app_;
  Visit current_;
  std::atomic<int> handled_{0};
};

// What each visit leaves on the queue; the chain runs whether it is logged or not.
TEST(AccessLog, WhichVisitsAreLogged) {
  const struct {
    Visit visit;
    bool logged;
    int status;
    std::string uri = {};  // logged; empty: the target as it came
  } cases[] = {
      {{.target = "/page/?a=%20b&c=d"}, true, 200},
      {{.target = "/configurator/users/"}, true, 200},
      {{.target = "/guarded/"}, true, 403},  // refused by its guard, still a signed-in user's visit
      {{.target = "/xhr/"}, false, 200},
      {{.target = "/xhrfoo/"}, false, 200},  // a byte prefix, not a path segment
      {{.target = "/configurator/users/activity/abc/"}, false, 200},
      {{.target = "/configurator/users/activity/abc/?page=2"}, false, 200},
      {{.target = "/page/", .user = 0}, false, 200},  // anonymous: the sign-in page's visitor
      {{.target = "/login/", .user = 0}, false, 200},
      {{.target = "/page/", .no_session = true}, false, 200},
      {{.target = "/panics/"}, false, 500},  // the handler never finished
      // A mailed decision link's query is its one-time token.
      {{.target = "/simple_approval/contract/?t=c2VjcmV0.dG9rZW4"}, true, 200, "/simple_approval/contract/"},
  };
  for (const auto& c : cases) {
    Queue queue;
    LoggingSite site(queue);
    auto w = site.Serve(c.visit);
    EXPECT_EQ(w.Status(), c.status) << c.visit.target;
    ASSERT_EQ(queue.Size(), c.logged ? 1u : 0u) << c.visit.target << " user " << c.visit.user;
    if (!c.logged) continue;
    auto taken = queue.Take();
    ASSERT_EQ(taken.size(), 1u);
    const Log* record = &taken[0];
    EXPECT_EQ(record->RequestURI, c.uri.empty() ? c.visit.target : c.uri);  // raw, not decoded
    EXPECT_EQ(record->UserID, kUser);
    EXPECT_EQ(record->OrganizationID, kOrg);
    EXPECT_EQ(record->IP, "192.168.0.5");
    EXPECT_EQ(record->UA, "Mozilla/5.0");
  }
}

TEST(AccessLog, ClientAddressAndBrowser) {
  const struct {
    Visit visit;
    const char* ip;
    const char* ua;
  } cases[] = {
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = "10.1.2.3"}, "10.1.2.3", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "192.168.0.5:5000", .real_ip = "10.1.2.3"}, "192.168.0.5", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "192.168.0.5:5000", .ua = ""}, "192.168.0.5", ""},
      // From the trusted proxy the header counts only when it is one address.
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = "2001:db8::7"}, "2001:db8::7", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = "[2001:db8::7]:443"}, "2001:db8::7", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = "1.2.3.4, 5.6.7.8"}, "127.0.0.1", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = "<script>"}, "127.0.0.1", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = "300.1.1.1"}, "127.0.0.1", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = ""}, "127.0.0.1", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = " "}, "127.0.0.1", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = "fe80::1%<b>"}, "127.0.0.1", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "127.0.0.1:40000", .real_ip = "tolm.example"}, "127.0.0.1", "Mozilla/5.0"},
      {{.target = "/page/", .remote = "[::1]:40000", .real_ip = "10.1.2.3"}, "10.1.2.3", "Mozilla/5.0"},
      // From anyone else even a well-formed header does not count.
      {{.target = "/page/", .remote = "192.168.0.5:5000", .real_ip = "2001:db8::7"}, "192.168.0.5", "Mozilla/5.0"},
  };
  for (const auto& c : cases) {
    Queue queue;
    LoggingSite site(queue);
    site.Serve(c.visit);
    auto taken = queue.Take();
    ASSERT_EQ(taken.size(), 1u);
    const Log* record = &taken[0];
    EXPECT_EQ(record->IP, c.ip) << c.visit.remote << " " << c.visit.real_ip.value_or("(none)");
    EXPECT_EQ(record->UA, c.ua);
  }
}

// The browser's texts are log fields like the process log's: control characters escaped, a
// huge header or address cut to the bound with a mark of how long it was.
TEST(AccessLog, BrowserTextsAreEscapedAndBounded) {
  const std::string huge(20000, 'a');
  const std::string cut = huge.substr(0, logger::kFieldLimit) + "…[cut, 20000 bytes]";
  const struct {
    const char* name;
    Visit visit;
    std::string ua;
    std::string uri;
  } cases[] = {
      {"a tab and a control character", {.target = "/page/", .ua = "Mozilla\t5.0\x01"}, "Mozilla\\t5.0\\x01", "/page/"},
      {"a huge browser name", {.target = "/page/", .ua = huge}, cut, "/page/"},
      {"a huge address",
       {.target = "/page/?q=" + huge},
       "Mozilla/5.0",
       ("/page/?q=" + huge).substr(0, logger::kFieldLimit) + "…[cut, 20009 bytes]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue;
    LoggingSite site(queue);
    site.Serve(c.visit);
    auto taken = queue.Take();
    ASSERT_EQ(taken.size(), 1u);
    const Log* record = &taken[0];
    EXPECT_EQ(record->UA, c.ua);
    EXPECT_EQ(record->RequestURI, c.uri);
  }
}

// A writer that hands records on only when the test lets it.
class GatedSink {
 public:
  void operator()(std::span<const Log> records) {
    std::unique_lock lock(mu_);
    for (const Log& l : records) taken_.push_back(l.RequestURI);
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void WaitTaken(std::size_t n) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return taken_.size() >= n; })) << n;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Taken() {
    std::lock_guard lock(mu_);
    return taken_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> taken_;
  bool open_ = false;
};

// 200 records wait for a stuck writer; the next visit is held until the writer takes one,
// and every record still reaches the writer in visit order.
TEST(AccessLog, AFullQueueHoldsTheRequestBack) {
  Queue queue;
  GatedSink gate;
  LoggingSite site(queue);
  {
    middleware::log::Writer writer(queue, [&gate](std::span<const Log> records) { gate(records); });
    site.Serve({.target = "/page/?n=0"});
    gate.WaitTaken(1);  // the writer is now stuck on the first record
    for (int i = 1; i <= 200; ++i) site.Serve({.target = "/page/?n=" + std::to_string(i)});
    EXPECT_EQ(queue.Size(), 200u);

    std::promise<void> done;
    auto finished = done.get_future();
    std::thread blocked([&] {
      site.Serve({.target = "/page/?n=201"});
      done.set_value();
    });
    // Wait until the request sits in the queue's wait, then check it has not completed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queue.Waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(queue.Waiting(), 1u);
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(site.Handled(), 202);  // its page was answered; only the logging waits

    gate.Open();
    finished.wait();
    blocked.join();
    gate.WaitTaken(202);
  }
  const auto taken = gate.Taken();
  ASSERT_EQ(taken.size(), 202u);
  for (int i = 0; i <= 201; ++i) EXPECT_EQ(taken[i], "/page/?n=" + std::to_string(i));
}

TEST(AccessLog, ClosingWakesWaitersAndDropsWhatIsLeft) {
  Queue queue(1);
  queue.Put({.RequestURI = "/a"});
  std::thread putter([&] { queue.Put({.RequestURI = "/b"}); });
  while (queue.Waiting() == 0) std::this_thread::yield();
  queue.Close();
  putter.join();
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_TRUE(queue.Take().empty());
  queue.Put({.RequestURI = "/c"});  // after closing: dropped at once
  EXPECT_EQ(queue.Size(), 0u);
}

// The access log start-up builds: its middleware hands signed-in visits to the writers, and
// the address comes through the proxies it was given, not any installed elsewhere.
TEST(AccessLog, MiddlewareFeedsItsWriters) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Log> seen;
  auto log = std::make_shared<middleware::log::AccessLog>(
      [&](std::span<const Log> records) {
        std::lock_guard lock(mu);
        seen.insert(seen.end(), records.begin(), records.end());
        cv.notify_all();
      },
      lib::net::ip::TrustedProxies::Parse("10.0.0.0/8").value());
  diverere::App app{router::Router()};
  app.Use([](Context& c) {
    lib::auth::User u;
    u.UserID = kUser;
    middleware::authentication::SetCurrentUser(c, std::make_shared<const lib::auth::User>(u));
  });
  app.Use(middleware::log::AccessLog::Middleware(log));
  app.Add(middleware::authentication::Public(diverere::Methods::kGet, "/page/", [](Context& c) { c.Write("ok"); }));
  for (const char* remote : {"10.1.1.1:5", "127.0.0.1:5"}) {
    http::Request r;
    r.method = "GET";
    r.path = r.target = "/page/";
    r.remote_addr = remote;
    r.header.Set("X-Real-Ip", "192.0.2.9");
    http::Response w;
    app.Router().ServeHTTP(w, r);
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() == 2; }));
  std::vector<std::string> addresses{seen[0].IP, seen[1].IP};
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "192.0.2.9"}));
}

// The whole road: visits through the middleware and its writer into the access-log
// service and PostgreSQL, then read back a page at a time as the activity page does.
class AccessLogService : public testsupport::PgSuite {};

TEST_F(AccessLogService, VisitsAreStoredAndReadBackPageByPage) {
  testsupport::Loopback services;
  auto started = services.Serve("access-logs", [](lib::rpc::Listener& l) { accesslogs::InitServer(Pool(), l, {}); });
  ASSERT_THAT(started, testsupport::IsOk());
  auto client = std::make_shared<const accesslogs::Client>(services.Rpc("access-logs"));

  std::mutex mu;
  std::condition_variable cv;
  int delivered = 0;
  auto to_service = middleware::log::ClientSink(client);
  {
    Queue queue;
    middleware::log::Writer writer(queue, [&](std::span<const Log> records) {
      to_service(records);
      std::lock_guard lock(mu);
      delivered += static_cast<int>(records.size());
      cv.notify_all();
    });
    LoggingSite site(queue);
    for (int i = 1; i <= 12; ++i) {
      site.Serve({.target = "/page/?n=" + std::to_string(i), .remote = "127.0.0.1:1", .real_ip = "10.7.7.7"});
    }
    site.Serve({.target = "/xhr/"});
    site.Serve({.target = "/page/", .user = 0});
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return delivered == 12; }));
  }

  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const lib::sql::Date from{lib::sql::Micros(today - std::chrono::days(15))};
  const lib::sql::Date to{lib::sql::Micros(today)};
  auto first = client->UserLogs(kOrg, kUser, from, to, 1);
  ASSERT_THAT(first, testsupport::IsOk());
  EXPECT_EQ(first->Total, 12u);
  ASSERT_EQ(first->Logs.size(), 10u);
  EXPECT_EQ(first->Logs[0].URL, "/page/?n=12");
  EXPECT_EQ(first->Logs[0].UserIP, "10.7.7.7");
  EXPECT_EQ(first->Logs[0].UserAgent, "Mozilla/5.0");
  EXPECT_EQ(first->Logs[9].URL, "/page/?n=3");
  auto second = client->UserLogs(kOrg, kUser, from, to, 2);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->Logs.size(), 2u);
  EXPECT_EQ(second->Logs[0].URL, "/page/?n=2");
  EXPECT_EQ(second->Logs[1].URL, "/page/?n=1");
}

}  // namespace
