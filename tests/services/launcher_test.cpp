#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/server.h"
#include "services/launcher/launcher.h"
#include "services/serve.h"
#include "support/matchers.h"

namespace {

using namespace std::chrono_literals;

namespace request {
struct Hello {
  static constexpr std::string_view kTypeName = "request.Hello";
  std::string Name;
  bool IsValid() const { return !Name.empty(); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = Hello;
    return record::Describe(TOLM_FIELD(Name).Json("n"));
  }
};
}  // namespace request

namespace response {
struct Hello {
  std::string Text;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Hello;
    return record::Describe(TOLM_FIELD(Text).Json("t"));
  }
};
}  // namespace response

// A service as a service package writes it: descriptors, an object, its methods, InitServer.
struct HelloMethod : lib::rpc::Method<"Hello", request::Hello, response::Hello> {};
template <lib::rpc::FixedString LocatorName>
using GreeterApi = lib::rpc::Service<LocatorName, HelloMethod>;

template <lib::rpc::FixedString LocatorName>
class Greeter {
 public:
  base::Result<response::Hello> Hello(const request::Hello& r) const { return response::Hello{"hello, " + r.Name}; }
  lib::rpc::server::Bindings<GreeterApi<LocatorName>> Methods() const {
    return {lib::rpc::server::Bind<HelloMethod>(*this, &Greeter::Hello)};
  }
};

template <lib::rpc::FixedString LocatorName>
void InitServer(lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Greeter<LocatorName> greeter;
  services::Serve(greeter, listener, options);
}

// Its typed client.
template <lib::rpc::FixedString LocatorName>
class GreeterClient {
 public:
  explicit GreeterClient(const lib::discovery::Locator& locator)
      : rpc_(lib::rpc::client::New(std::string(GreeterApi<LocatorName>::kLocatorName), locator)) {}
  base::Result<std::string> Hello(std::string name) const {
    auto out = rpc_.template Call<HelloMethod>(request::Hello{std::move(name)});
    if (!out) return std::unexpected(out.error());
    return out->Text;
  }

 private:
  lib::rpc::client::Stub<GreeterApi<LocatorName>> rpc_;
};

services::launcher::Options FreePorts() {
  services::launcher::Options o;
  o.port_of = [](std::string_view name) -> std::optional<int> {
    if (!lib::discovery::FindService(name)) return std::nullopt;
    return 0;
  };
  return o;
}

TEST(Launcher, ServesRowsReachedThroughTheLocatorByTypedClients) {
  std::vector<services::launcher::Row> rows;
  rows.push_back({5, "access-logs", false, InitServer<"access-logs">});
  rows.push_back({6, "users", true, InitServer<"users">});
  auto launched = services::launcher::Start(std::move(rows), FreePorts());
  auto locator = lib::discovery::InitLocator();
  for (std::string_view name : {"access-logs", "users"}) locator->Set(name, launched->Address(name));

  GreeterClient<"users"> users(*locator);
  EXPECT_THAT(users.Hello("ann"), testing::Optional(std::string("hello, ann")));
  GreeterClient<"access-logs"> logs(*locator);
  EXPECT_THAT(logs.Hello("bob"), testing::Optional(std::string("hello, bob")));
  EXPECT_THAT(logs.Hello(""), testsupport::IsError("Invalid params: request.Hello"));
  // The registered name from the table ("Users"), not the locator name, addresses the methods.
  lib::rpc::client::Transport raw("users", *locator);
  EXPECT_THAT(raw.Call("users.Hello", R"({"n":"x"})", nullptr), testsupport::IsError("NF: users.Hello"));
  launched->Stop();
}

TEST(Launcher, WaitsForAWaitedRowToServeBeforeTheNextRow) {
  std::latch may_serve(1);
  std::atomic<bool> next_started{false};
  std::vector<services::launcher::Row> rows;
  rows.push_back({6, "users", true, [&](lib::rpc::Listener& l, const lib::rpc::server::Options& o) {
                    may_serve.wait();
                    InitServer<"users">(l, o);
                  }});
  rows.push_back({7, "calendar", false, [&](lib::rpc::Listener& l, const lib::rpc::server::Options& o) {
                    next_started = true;
                    InitServer<"calendar">(l, o);
                  }});
  auto started =
      std::async(std::launch::async, [&] { return services::launcher::Start(std::move(rows), FreePorts()); });
  EXPECT_EQ(started.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(next_started.load());
  may_serve.count_down();
  auto launched = started.get();
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!next_started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(next_started.load());
  launched->Stop();
}

// The table may be written in any order: rows start by their numbers. Waited rows make the
// start order visible, as each one is serving before the next is started.
TEST(Launcher, StartsRowsInRowNumberOrder) {
  std::mutex mu;
  std::vector<int> started;
  auto row = [&](int number, std::string_view name) {
    return services::launcher::Row{number, name, true,
                                   [&, number](lib::rpc::Listener& l, const lib::rpc::server::Options& o) {
                                     {
                                       std::lock_guard lock(mu);
                                       started.push_back(number);
                                     }
                                     InitServer<"users">(l, o);
                                   }};
  };
  std::vector<services::launcher::Row> rows;
  rows.push_back(row(20, "docx-builder"));
  rows.push_back(row(6, "users"));
  rows.push_back(row(21, "currency"));
  rows.push_back(row(3, "elements"));
  auto launched = services::launcher::Start(std::move(rows), FreePorts());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(started, (std::vector<int>{3, 6, 20, 21}));
  }
  launched->Stop();
}

TEST(Launcher, ATakenPortEndsTheProcessWithTheListenError) {
  auto taken = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken);
  int port = (*taken)->Port();
  services::launcher::Options o;
  o.port_of = [port](std::string_view) -> std::optional<int> { return port; };
  EXPECT_EXIT(
      {
        std::vector<services::launcher::Row> rows;
        rows.push_back({6, "users", true, InitServer<"users">});
        services::launcher::Start(std::move(rows), o);
      },
      testing::ExitedWithCode(1), "listen tcp 127.0.0.1:[0-9]+: bind: address already in use");
}

TEST(Launcher, PortsComeFromTheLocatorTable) {
  // Without a mapping the table decides: a port that does not fit the table
  // cannot be asked for, and every name of the table has exactly one port.
  std::set<int> ports;
  for (const auto& e : lib::discovery::kServiceTable) {
    EXPECT_TRUE(ports.insert(e.port).second) << e.name;
    EXPECT_GE(e.port, 30000);
    EXPECT_LE(e.port, 30030);
  }
  auto locator = lib::discovery::InitLocator();
  for (const auto& e : lib::discovery::kServiceTable) {
    auto a = locator->Lookup(e.name);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ((*a)[0], lib::discovery::LoopbackAddress(e.port));
  }
  EXPECT_EXIT(services::launcher::Start(
                  {{1, "no-such-service", false, [](lib::rpc::Listener&, const lib::rpc::server::Options&) {}}}),
              testing::ExitedWithCode(1), "no port for service 'no-such-service'");
}

}  // namespace
