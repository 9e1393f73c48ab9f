// The CSV download written as its rows come: 1,000,000 rows of a report through the web server
// on loopback to a client that reads them, with the process's resident growth (target: under
// 32 MiB, whatever the number of rows).
//
//   build/release/bench/tolm_bench --benchmark_filter=CsvStream
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chunked_download.h"
#include "diverere/context.h"
#include "diverere/tools/tools.h"
#include "file_server.h"
#include "platform/http/http.h"
#include "platform/http/server.h"
#include "platform/router/router.h"
#include "support.h"

namespace bench::csv_stream_bench {

constexpr std::uint64_t kRows = 1'000'000;

// Created with new and never freed, so the destructor of the still running thread is never
// reached; destroying a joinable std::thread would end the process.
struct Served {
  std::unique_ptr<http::Server> server;
  std::thread thread;
};

Served& Serve() {
  // The static initializer runs once, so the repetitions share one server and one port.
  static Served* s = [] {
    auto* out = new Served;
    http::ServerOptions o;
    o.address = "127.0.0.1";
    // Port 0 lets the system pick a free port; the client reads the real one from Port().
    o.port = 0;
    o.io_threads = 1;
    o.handler_threads = 2;
    out->server = std::make_unique<http::Server>(o, [](http::Response& w, const http::Request& r) {
      diverere::Context c(w, r, router::Params{}, std::make_shared<const diverere::Chain>());
      diverere::tools::CsvStream csv(c, "Отчет.csv");
      // One vector is refilled for each row, so the handler holds a single row's cells however
      // large kRows is.
      std::vector<std::string> row(6);
      for (std::uint64_t i = 0; i < kRows; ++i) {
        row[0] = std::to_string(i);
        // The semicolon here and the double quotes in the sixth cell give the writer text that
        // needs CSV escaping in each row.
        row[1] = "Поставка бумаги офисной; лот " + std::to_string(i % 97);
        row[2] = "1234567,50";
        row[3] = "02.01.2006";
        row[4] = i % 2 ? "Да" : "Нет";
        row[5] = "ООО \"Ромашка\"";
        // A false result ends the handler at once: no further rows are built and Finish is not
        // called.
        if (!csv.Row(row)) return;
      }
      (void)csv.Finish();
    });
    // Listening comes before the thread starts, so the port is known when Serve returns and a
    // failed bind stops the run here.
    if (auto listened = out->server->Listen(); !listened) Die(listened.error().Text());
    out->thread = std::thread([out] { out->server->Serve(); });
    return out;
  }();
  return *s;
}

void BM_CsvStream1MRows(benchmark::State& state) {
  Served& s = Serve();
  for (auto _ : state) {
    // VmHWM is a high-water mark, so it is reset first; otherwise the peak of an earlier
    // repetition would count against this one.
    ResetPeak();
    const std::uint64_t before = ProcessStatus("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t bytes = ChunkedDownload(s.server->Port(), "/r");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t peak = ProcessStatus("VmHWM");
    // The comparison keeps the unsigned subtraction from wrapping when the peak is below the
    // starting size. From 50 MiB to a peak of 58 MiB the growth is 8. Server and client share this
    // process, so the figure covers both.
    const double growth = static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
    state.counters["rss_growth_MiB"] = growth;
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["rows_per_s"] = static_cast<double>(kRows) / seconds;
    if (growth >= 32) state.SkipWithError("resident growth of 32 MiB or more");
  }
}
BENCHMARK(BM_CsvStream1MRows)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::csv_stream_bench
