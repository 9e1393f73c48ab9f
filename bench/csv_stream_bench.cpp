// The CSV download written as its rows come: 1,000,000 rows of a report through the web server
// on loopback to a client that reads them, with the process's resident growth (target: under
// 32 MiB, whatever the number of rows).
//
//   build/release/bench/tolm_bench --benchmark_filter=CsvStream
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diverere/context.h"
#include "diverere/tools/tools.h"
#include "file_server.h"
#include "platform/http/http.h"
#include "platform/http/server.h"
#include "platform/router/router.h"
#include "support.h"

namespace bench::csv_stream_bench {

constexpr std::uint64_t kRows = 1'000'000;

struct Served {
  std::unique_ptr<http::Server> server;
  std::thread thread;
};

Served& Serve() {
  static Served* s = [] {
    auto* out = new Served;
    http::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.io_threads = 1;
    o.handler_threads = 2;
    out->server = std::make_unique<http::Server>(o, [](http::Response& w, const http::Request& r) {
      diverere::Context c(w, r, router::Params{}, std::make_shared<const diverere::Chain>());
      diverere::tools::CsvStream csv(c, "Отчет.csv");
      std::vector<std::string> row(6);
      for (std::uint64_t i = 0; i < kRows; ++i) {
        row[0] = std::to_string(i);
        row[1] = "Поставка бумаги офисной; лот " + std::to_string(i % 97);
        row[2] = "1234567,50";
        row[3] = "02.01.2006";
        row[4] = i % 2 ? "Да" : "Нет";
        row[5] = "ООО \"Ромашка\"";
        if (!csv.Row(row)) return;
      }
      (void)csv.Finish();
    });
    if (auto listened = out->server->Listen(); !listened) Die(listened.error().Text());
    out->thread = std::thread([out] { out->server->Serve(); });
    return out;
  }();
  return *s;
}

// Reads the whole answer and gives its size; the connection ends with it.
std::uint64_t Download(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect failed");
  const std::string request = "GET /r HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    Die("send failed");
  std::uint64_t total = 0;
  std::vector<char> buf(256 * 1024);
  std::string tail;
  ssize_t n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
    total += static_cast<std::uint64_t>(n);
    tail.assign(buf.data() + (n > 5 ? n - 5 : 0), buf.data() + n);
  }
  ::close(fd);
  if (tail != "0\r\n\r\n") Die("the download did not end with its closing chunk");
  return total;
}

void BM_CsvStream1MRows(benchmark::State& state) {
  Served& s = Serve();
  for (auto _ : state) {
    ResetPeak();
    const std::uint64_t before = ProcessStatus("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t bytes = Download(s.server->Port());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t peak = ProcessStatus("VmHWM");
    const double growth = static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
    state.counters["rss_growth_MiB"] = growth;
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["rows_per_s"] = static_cast<double>(kRows) / seconds;
    if (growth >= 32) state.SkipWithError("resident growth of 32 MiB or more");
  }
}
BENCHMARK(BM_CsvStream1MRows)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::csv_stream_bench
