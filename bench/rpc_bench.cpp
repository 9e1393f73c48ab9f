// Round trips of the loopback service protocol against the physical floor: a
// raw loopback connect-write-read-close carrying the same bytes. The protocol's client keeps
// its connection between calls; the floor is what a fresh connection per call costs at least.
// BM_KeptConnectionsMemory: what 10,000 connections kept idle cost the process holding both
// ends (the callers' kept ones and the service's parked ones).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"

namespace bench::rpc_bench {

// Times a one-number call through the service protocol against the same bytes sent over raw
// sockets. Protocol and Raw each start one fixture at first use and keep it for the process,
// shared by the one-thread and 64-thread runs. The memory benchmark instead starts its own server
// and speaks the protocol by hand with kRequest and kReply, so those texts must stay exactly what
// the server reads and writes.
struct Ping {
  static constexpr std::string_view kTypeName = "request.Ping";
  int N = 0;
  bool IsValid() const { return true; }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("N", &Ping::N).Json("n"));
  }
};

// Served under a name of the locator's table, as every service is.
struct PingMethod : lib::rpc::Method<"Ping", Ping, int> {};
using BenchApi = lib::rpc::Service<"counters", PingMethod>;

struct PingService {
  // Echoes the number, which lets the round trip check that its 1 came back.
  base::Result<int> Ping(const Ping& p) const { return p.N; }
  lib::rpc::server::Bindings<BenchApi> Methods() const {
    return {lib::rpc::server::Bind<PingMethod>(*this, &PingService::Ping)};
  }
};

const std::string kRequest = "{\"m\":\"counters.Ping\",\"p\":{\"n\":1}}\n";
// Readers stop after this many bytes, here 8 with the newline. A request with n = 10 would be
// answered with 9, so the two texts change together.
const std::string kReply = "{\"r\":1}\n";

// The protocol's service, served once for the whole run.
struct ProtocolFixture {
  // The order matters: methods are registered before serving starts, and the listener is open
  // before its address, with the port the system chose, goes to the locator that the client is
  // made from.
  ProtocolFixture() {
    listener = std::move(*lib::rpc::TcpListener::Listen("127.0.0.1:0"));
    server.Register(service.Methods());
    serving = std::thread([this] { server.Serve(*listener); });
    locator = lib::discovery::locator::Locator::New();
    locator->Set("bench", listener->Addr());
    client = std::make_unique<lib::rpc::client::Stub<BenchApi>>(lib::rpc::client::New("bench", *locator));
  }
  ~ProtocolFixture() {
    // Stop makes Serve return; joining first would wait for ever.
    server.Stop();
    serving.join();
  }
  PingService service;
  lib::rpc::server::Server server;
  std::unique_ptr<lib::rpc::TcpListener> listener;
  std::thread serving;
  // Declared before the client made from it, so it is destroyed after the client.
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<lib::rpc::client::Stub<BenchApi>> client;
};

// A raw loopback server that reads one line and answers the fixed reply, with
// the same three workers as a service.
struct RawFixture {
  RawFixture() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, SOMAXCONN);
    // The port was left at 0, so the one the system chose is read back here for Call to connect
    // to.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    addr = a;
    // A worker stays with its connection until the peer closes, so with 64 callers the rest wait
    // in the listen queue.
    for (int i = 0; i < 3; ++i)
      workers.emplace_back([this] {
        char buf[512];
        while (!stop) {
          int c = ::accept(fd, nullptr, nullptr);
          // A failed accept goes back to the loop condition, which is how a worker notices stop
          // once the destructor shuts the socket down.
          if (c < 0) continue;
          int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          std::size_t got = 0;
          while (true) {
            // A line may arrive in pieces, so bytes gather until a newline appears. If 512 bytes
            // come without one, the remaining length is 0, recv returns 0 and the connection is
            // closed.
            ssize_t n = ::recv(c, buf + got, sizeof buf - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (std::memchr(buf, '\n', got) != nullptr) {
              [[maybe_unused]] auto w = ::send(c, kReply.data(), kReply.size(), MSG_NOSIGNAL);
              got = 0;
            }
          }
          ::close(c);
        }
      });
  }
  ~RawFixture() {
    // Set before the shutdown, so that workers woken from accept see it and leave. The descriptor
    // is closed after the joins, when no worker can still use its number.
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    for (auto& w : workers) w.join();
    ::close(fd);
  }
  bool Call() const {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(c);
      return false;
    }
    [[maybe_unused]] auto w = ::send(c, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
    char buf[64];
    std::size_t got = 0;
    // TCP may split the reply, so reading goes on until its full length; an early close or an
    // error leaves got short and the call returns false.
    while (got < kReply.size()) {
      ssize_t n = ::recv(c, buf + got, sizeof buf - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(c);
    return got == kReply.size();
  }
  int fd;
  sockaddr_in addr{};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
};

ProtocolFixture& Protocol() {
  // Initialisation of a local static is guarded, so the 64 threads may arrive here together and
  // still start one server.
  static ProtocolFixture f;
  return f;
}
RawFixture& Raw() {
  static RawFixture f;
  return f;
}

void BM_RawLoopbackFloor(benchmark::State& state) {
  auto& raw = Raw();
  for (auto _ : state)
    if (!raw.Call()) state.SkipWithError("raw call failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_ProtocolRoundTrip(benchmark::State& state) {
  auto& p = Protocol();
  for (auto _ : state) {
    auto out = p.client->Call<PingMethod>(Ping{1});
    if (!out || *out != 1) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Resident memory of this process in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void BM_KeptConnectionsMemory(benchmark::State& state) {
  // Both ends of every connection live here: two descriptors each.
  const std::size_t wanted = static_cast<std::size_t>(state.range(0));
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // For 10,000 connections this asks for 20,512 descriptors, with 512 spare for the rest of the
  // process. Raising the hard limit needs privilege, so on refusal the soft limit goes up to the
  // present hard one.
  rlimit raised{static_cast<rlim_t>(2 * wanted + 512), std::max(lim.rlim_max, static_cast<rlim_t>(2 * wanted + 512))};
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    raised.rlim_max = lim.rlim_max;
    raised.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  getrlimit(RLIMIT_NOFILE, &lim);
  // Fits the count to the limit really granted: 4,096 descriptors would allow (4096 - 512) / 2 =
  // 1,792 connections. The connections counter reports how many were opened.
  const std::size_t n = std::min<std::size_t>(wanted, (lim.rlim_cur - 512) / 2);
  for (auto _ : state) {
    PingService service;
    // Room for all the connections and a long timeout, so that the server does not drop parked
    // ones before the memory is read.
    lib::rpc::server::Server server({.idle_connections = n + 1, .idle_timeout = std::chrono::minutes(10)});
    server.Register(service.Methods());
    auto listener = std::move(*lib::rpc::TcpListener::Listen("127.0.0.1:0"));
    std::thread serving([&] { server.Serve(*listener); });
    // Read after the server has started, which leaves its fixed cost out of the per-connection
    // figure.
    long before = ResidentKiB();
    std::vector<lib::rpc::Conn> kept;
    // Reserved up front, since growing the vector on the way would add its discarded buffers to
    // the measurement.
    kept.reserve(n);
    char buf[64];
    for (std::size_t i = 0; i < n; ++i) {
      auto c = lib::rpc::Dial(listener->Addr());
      if (!c) {
        state.SkipWithError(c.error().Text().c_str());
        break;
      }
      c->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      std::size_t got = 0;
      // One full call on each connection brings the service's end through a request to the parked
      // state being measured.
      if (c->WriteAll(kRequest))
        while (got < kReply.size()) {
          auto r = c->Read(buf + got, sizeof buf - got);
          if (!r) break;
          got += *r;
        }
      if (got != kReply.size()) {
        state.SkipWithError("call failed");
        break;
      }
      kept.push_back(std::move(*c));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last ones parked
    long after = ResidentKiB();
    state.counters["connections"] = static_cast<double>(kept.size());
    state.counters["rss_kib"] = static_cast<double>(after - before);
    // Covers both ends of a connection: growth of 40,000 KiB over 10,000 connections gives 4,096
    // bytes each.
    state.counters["bytes_per_conn"] =
        kept.empty() ? 0.0 : static_cast<double>(after - before) * 1024.0 / static_cast<double>(kept.size());
    kept.clear();
    server.Stop();
    // The serving thread uses the listener and the server by reference, so it has to end before
    // they go out of scope with this iteration.
    serving.join();
  }
}

// Wall time is used because much of a call is spent in the serving threads, which the caller's CPU
// time does not include.
BENCHMARK(BM_RawLoopbackFloor)->UseRealTime();
BENCHMARK(BM_ProtocolRoundTrip)->UseRealTime();
BENCHMARK(BM_RawLoopbackFloor)->Threads(64)->UseRealTime();
BENCHMARK(BM_ProtocolRoundTrip)->Threads(64)->UseRealTime();
BENCHMARK(BM_KeptConnectionsMemory)->Arg(10'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace bench::rpc_bench
