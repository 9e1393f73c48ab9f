// The integration bridge's client against the bridge's stand-in, run as its own process so that
// the figures are the client's: a 256 MiB stored file streamed from a loopback file server into
// an upload (the process's resident growth and the throughput), and status queries of a
// contract with three versions (latency).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "services/integration/bridge/client.h"
#include "file_server.h"
#include "support.h"

namespace bench::bridge_bench {

namespace {

constexpr std::uint64_t kFileBytes = std::uint64_t{256} << 20;
constexpr const char* kToken = "bench-token";

struct Setup {
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<services::integration::bridge::Client> client;
  std::unique_ptr<FileServer> files;
  std::string file_path;
  std::string tokens_path;
  pid_t standin = 0;
};

// The stand-in executable with a tokens file of one token, on a free loopback port it reports.
pid_t StartStandin(const std::string& tokens, std::string& base) {
  int out[2];
  if (::pipe(out) != 0) Die("pipe");
  const std::string fixtures = SourcePath("tools/standins/bridge/fixtures");
  const std::string tmp = std::filesystem::temp_directory_path().string();
  std::vector<std::string> args = {TOLM_BRIDGE_STANDIN, "--tokens",    tokens,         "--fixtures", fixtures,
                                   "--listen",          "127.0.0.1:0", "--upload-dir", tmp};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Die("cannot start " + std::string(TOLM_BRIDGE_STANDIN));
  if (pid == 0) {
    // The stand-in ends with this program, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  // "bridge stand-in on http://127.0.0.1:PORT/"
  const auto at = line.find("http://");
  if (at == std::string::npos) Die("the stand-in did not start: " + line);
  base = line.substr(at, line.size() - at - 1);
  return pid;
}

Setup& Shared() {
  static Setup* s = [] {
    auto* out = new Setup;  // lives for the run: the stand-in and the file server outlast every case
    const auto dir = std::filesystem::temp_directory_path();
    out->tokens_path = (dir / ("bridge_bench_tokens_" + std::to_string(::getpid()))).string();
    out->file_path = (dir / ("bridge_bench_file_" + std::to_string(::getpid()))).string();
    std::ofstream(out->tokens_path) << kToken << "\n";
    WriteFile(out->file_path, kFileBytes >> 20);
    std::string base;
    out->standin = StartStandin(out->tokens_path, base);
    std::at_quick_exit([] {
      ::kill(Shared().standin, SIGTERM);
      ::waitpid(Shared().standin, nullptr, 0);
      std::filesystem::remove(Shared().tokens_path);
      std::filesystem::remove(Shared().file_path);
    });
    out->locator = lib::discovery::locator::Locator::New();
    out->locator->Init();
    out->locator->Set("bridge", base);
    services::integration::bridge::Options options;  // the default time-out and answer limit
    options.storage_scheme = "http";
    out->client = std::make_unique<services::integration::bridge::Client>(*out->locator, nullptr, options);
    out->files = std::make_unique<FileServer>(out->file_path);
    return out;
  }();
  return *s;
}

void BM_BridgeUpload256MiB(benchmark::State& state) {
  Setup& s = Shared();
  const services::integration::bridge::Token token{kToken};
  for (auto _ : state) {
    ResetPeak();
    const std::uint64_t before = ProcessStatus("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    auto sent = s.client->SendFiles(token, {{1, s.files->Address()}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sent) Die(sent.error().Text());
    const std::uint64_t peak = ProcessStatus("VmHWM");
    auto kept = s.client->send(token, "control/upload", nlohmann::json{{"id", sent->at(1)}});
    if (!kept || nlohmann::json::parse(*kept).value("size", std::uint64_t{0}) != kFileBytes)
      Die("the stand-in did not receive the whole file");
    state.counters["rss_growth_MiB"] = static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
    state.counters["MiB_per_s"] = static_cast<double>(kFileBytes >> 20) / seconds;
  }
}
// The growth must stay small in every run, so the worst run is reported beside the median.
BENCHMARK(BM_BridgeUpload256MiB)->Apply([](benchmark::internal::Benchmark* b) {
  RepeatedTimes(b, 5);
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
});

void BM_BridgeStatusQuery(benchmark::State& state) {
  Setup& s = Shared();
  const services::integration::bridge::Token token{kToken};
  static const bool seeded = [&] {
    for (int i = 0; i < 3; ++i)
      if (auto id = s.client->SendContract(token, nlohmann::json{{"Id", 1}, {"TolmNumber", "Д-1"}}); !id)
        Die(id.error().Text());
    return true;
  }();
  (void)seeded;
  for (auto _ : state) {
    auto versions = s.client->GetContractStatus(token, 1);
    if (!versions || versions->size() != 3) Die(versions ? "not three versions" : versions.error().Text());
    benchmark::DoNotOptimize(versions);
  }
}
BENCHMARK(BM_BridgeStatusQuery)->Apply([](benchmark::internal::Benchmark* b) { RepeatedTimes(b, 10'000); });

}  // namespace

}  // namespace bench::bridge_bench
