#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/server.h"
#include "services/launcher/launcher.h"

namespace {

using namespace std::chrono_literals;

namespace request {
struct Hello {
  static constexpr std::string_view kTypeName = "request.Hello";
  std::string Name;
  bool IsValid() const { return !Name.empty(); }
  static constexpr auto Fields() { return record::Describe(record::F("Name", &Hello::Name).Json("n")); }
};
}  // namespace request

namespace response {
struct Hello {
  std::string Text;
  static constexpr auto Fields() { return record::Describe(record::F("Text", &Hello::Text).Json("t")); }
};
}  // namespace response

// A service as a service package writes it: an object, its methods, InitServer.
class Greeter {
 public:
  base::Result<response::Hello> Hello(const request::Hello& r) const { return response::Hello{"hello, " + r.Name}; }
};

void InitServer(std::string_view registered, rpc::Listener& listener) {
  Greeter greeter;
  rpc::server::Server server;
  server.RegisterService(registered, {rpc::server::Bind("Hello", greeter, &Greeter::Hello)});
  server.Serve(listener);
}

// Its typed client.
class GreeterClient {
 public:
  GreeterClient(std::string locator_name, std::string registered, const discovery::Locator& locator)
      : rpc_(std::move(locator_name), locator, {}), registered_(std::move(registered)) {}
  base::Result<std::string> Hello(std::string name) const {
    response::Hello out;
    if (auto r = rpc_.Send(registered_ + ".Hello", request::Hello{std::move(name)}, &out); !r)
      return std::unexpected(r.error());
    return out.Text;
  }

 private:
  rpc::client::Transport rpc_;
  std::string registered_;
};

launcher::Options FreePorts() {
  launcher::Options o;
  o.port_of = [](std::string_view name) -> std::optional<int> {
    if (!discovery::FindService(name)) return std::nullopt;
    return 0;
  };
  return o;
}

TEST(Launcher, ServesRowsReachedThroughTheLocatorByTypedClients) {
  std::vector<launcher::Row> rows;
  for (auto [number, name] : {std::pair{5, "access-logs"}, std::pair{6, "users"}}) {
    auto entry = *discovery::FindService(name);
    rows.push_back({number, entry.name, number == 6,
                    [registered = entry.registered](rpc::Listener& l) { InitServer(registered, l); }});
  }
  auto launched = launcher::Start(std::move(rows), FreePorts());
  auto locator = discovery::InitLocator();
  for (std::string_view name : {"access-logs", "users"}) locator->Set(name, launched->Address(name));

  GreeterClient users("users", "Users", *locator);
  EXPECT_EQ(users.Hello("ann").value(), "hello, ann");
  GreeterClient logs("access-logs", "AccessLogs", *locator);
  EXPECT_EQ(logs.Hello("bob").value(), "hello, bob");
  EXPECT_EQ(logs.Hello("").error().Text(), "Invalid params: request.Hello");
  // The registered name, not the locator name, addresses the methods.
  GreeterClient wrong("users", "users", *locator);
  EXPECT_EQ(wrong.Hello("x").error().Text(), "NF: users.Hello");
  launched->Stop();
}

TEST(Launcher, WaitsForAWaitedRowToServeBeforeTheNextRow) {
  std::latch may_serve(1);
  std::atomic<bool> next_started{false};
  std::vector<launcher::Row> rows;
  rows.push_back({6, "users", true, [&](rpc::Listener& l) {
                    may_serve.wait();
                    InitServer("Users", l);
                  }});
  rows.push_back({7, "calendar", false, [&](rpc::Listener& l) {
                    next_started = true;
                    InitServer("calendar", l);
                  }});
  auto started = std::async(std::launch::async, [&] { return launcher::Start(std::move(rows), FreePorts()); });
  EXPECT_EQ(started.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(next_started.load());
  may_serve.count_down();
  auto launched = started.get();
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!next_started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(next_started.load());
  launched->Stop();
}

TEST(Launcher, ATakenPortEndsTheProcessWithTheListenError) {
  auto taken = rpc::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken);
  int port = (*taken)->Port();
  launcher::Options o;
  o.port_of = [port](std::string_view) -> std::optional<int> { return port; };
  EXPECT_EXIT(
      {
        std::vector<launcher::Row> rows;
        rows.push_back({6, "users", true, [](rpc::Listener& l) { InitServer("Users", l); }});
        launcher::Start(std::move(rows), o);
      },
      testing::ExitedWithCode(1), "listen tcp 127.0.0.1:[0-9]+: bind: address already in use");
}

TEST(Launcher, PortsComeFromTheLocatorTable) {
  // Without a mapping the table decides: a port that does not fit the table
  // cannot be asked for, and every name of the table has exactly one port.
  std::set<int> ports;
  for (const auto& e : discovery::kServiceTable) {
    EXPECT_TRUE(ports.insert(e.port).second) << e.name;
    EXPECT_GE(e.port, 30000);
    EXPECT_LE(e.port, 30030);
  }
  auto locator = discovery::InitLocator();
  for (const auto& e : discovery::kServiceTable) {
    auto a = locator->Lookup(e.name);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ((*a)[0], discovery::LoopbackAddress(e.port));
  }
  EXPECT_EXIT(launcher::Start({{1, "no-such-service", false, [](rpc::Listener&) {}}}), testing::ExitedWithCode(1),
              "no port for service 'no-such-service'");
}

}  // namespace
