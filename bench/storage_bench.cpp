// Stored files. The register holds 2,000,000 file rows, 999 for each of 2,002 objects of one
// kind; the service answers through its client on a loopback port.
//
//   StorageGetObjectFiles999   one object's 999 files (and the check for files in its containers)
//   StorageGetFileById         one file with its signed link (and its "view" log entry)
//   StorageUpload20x10MiB      one upload of 20 files of 10 MiB read from its temporary body file
//                              into the storage folder; the counter rss_growth_mib is how far the
//                              resident size rose above its size before the upload (peak).
//
//   TOLM_BENCH_PG   a libpq connection text of a migrated database (`tolm migrate` on a database
//                   of the PostgreSQL that scripts/services starts); the first run fills it.
//   TMPDIR          where the body file and the storage folder go (400 MiB)
//
// Build with the release preset; run with --benchmark_filter=Storage.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "platform/http/body.h"
#include "services/storage/client.h"
#include "services/storage/server.h"

#include "loopback.h"
#include "support.h"

namespace bench::storage_bench {

using bench::Die;
using bench::Run;

constexpr std::uint64_t kRows = 2'000'000;
constexpr std::uint64_t kPerObject = 999;
constexpr std::string_view kKind = "bench_contract";

struct Stack {
  std::optional<db::Pool> pool;
  bench::Loopback served;
  std::shared_ptr<const services::storage::Client> client;
  std::uint64_t file = 0;  // a file in the middle of the register
  lib::auth::User user;
};

Stack& Build() {
  static Stack s;
  if (s.client) return s;
  auto pool = db::Pool::Open(bench::BenchDatabase("storage"));
  if (!pool) Die(pool.error().Text());
  s.pool = std::move(*pool);
  db::Pool& p = *s.pool;
  auto have = p.Exec("SELECT count(*) AS n FROM files.files WHERE object_name = $1", db::Args(kKind));
  if (!have) Die(have.error().Text());
  if (std::stoull((*have)[0].Text("n")) < kRows) {
    std::cerr << "filling files.files with " << kRows << " rows...\n";
    bench::Exec(p, "DELETE FROM files.files WHERE object_name = $1", db::Args(kKind));
    bench::Exec(p,
                "INSERT INTO files.files (file_id, version_id, bucket, object_name, object_value, file_name,"
                " file_meta, file_content_type, file_md5_summ, file_size, file_path, is_protected, changer_id,"
                " organization_id)"
                " SELECT nextval('files.file_id_seq'), 1, 'hisgqdrliab', $1, (n - 1) / $2 + 1, 'file ' || n || '.pdf',"
                "        '{\"n\":' || n || '}', 'application/pdf', md5(n::text), n,"
                "        '/protected/2020/01/01/00/' || $1 || '/' || md5(((n - 1) / $2 + 1)::text) || '/' ||"
                "        md5(n::text) || '.pdf', true, 1, 1"
                "   FROM generate_series(1, $3::bigint) n",
                db::Args(kKind, kPerObject, kRows));
    bench::Exec(p, "VACUUM ANALYZE files.files");
  }
  auto mid = p.Exec("SELECT file_id FROM files.current WHERE object_name = $1 AND object_value = 1001 LIMIT 1",
                    db::Args(kKind));
  if (!mid || mid->Empty()) Die("no file of object 1001");
  s.file = std::stoull((*mid)[0].Text("file_id"));
  s.user.UserID = 1;
  s.user.OrganizationID = 1;

  auto links = lib::files::Links::New(std::string(48, 'k'));
  if (!links) Die(links.error().Text());
  services::storage::Handles h{.pool = p,
                               .firer = {},
                               .links = *links,
                               .settings = {.storage_dir = "/nonexistent", .allowed_types = {}},
                               .server_addr = ""};
  s.served = bench::ServeOnLoopback("storage", [h](lib::rpc::Listener& l) { services::storage::InitServer(h, l, {}); });
  s.client = std::make_shared<const services::storage::Client>(lib::rpc::client::New("storage", *s.served.locator));
  return s;
}

void BM_StorageGetObjectFiles999(benchmark::State& state) {
  Stack& s = Build();
  Run(
      state,
      [&] {
        auto list = s.client->GetObjectFiles(kKind, 1000, 999, 1);
        return list && list->Total == kPerObject ? list->Files.size() : 0;
      },
      kPerObject);
}

void BM_StorageGetFileById(benchmark::State& state) {
  Stack& s = Build();
  Run(
      state,
      [&] {
        auto file = s.client->GetFile(s.file, s.user);
        return file && !file->Url.empty() ? 1u : 0u;
      },
      1);
}

// Resident and peak resident size in bytes, from /proc.
std::uint64_t Status(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoull(line.substr(key.size() + 1)) * 1024;
  return 0;
}

void BM_StorageUpload20x10MiB(benchmark::State& state) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  const std::string dir = (tmp / ("tolm-bench-storage-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  lib::files::Writer writer({.storage_dir = dir, .allowed_types = {"application/pdf"}});

  auto body = http::BodyFile::Create(tmp.string(), http::BudgetShare());
  if (!body) Die(body.error().Text());
  {
    const std::string boundary = "benchBoundary0123456789";
    std::string block(1 << 20, 'x');
    for (int f = 0; f < 20; ++f) {
      (void)(*body)->Append("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file[" + std::to_string(f) +
                            "]\"; filename=\"f" + std::to_string(f) +
                            ".pdf\"\r\nContent-Type: application/pdf\r\n\r\n");
      for (int m = 0; m < 10; ++m) (void)(*body)->Append(block);
      (void)(*body)->Append("\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"meta[" +
                            std::to_string(f) + "]\"\r\n\r\n{\"n\":" + std::to_string(f) + "}\r\n");
    }
    (void)(*body)->Append("--" + boundary + "--\r\n");
  }
  http::Request request;
  request.method = "POST";
  request.header.Set("Content-Type", "multipart/form-data; boundary=benchBoundary0123456789");
  request.body_file = *body;

  double growth = 0;
  for (auto _ : state) {
    const std::uint64_t before = Status("VmRSS:");
    // Resets the peak so that it is this upload's.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    auto files = writer.WriteUpload(request, "contract", 1207, true);
    const std::uint64_t peak = Status("VmHWM:");
    if (!files || files->size() != 20) {
      state.SkipWithError(files ? "not 20 files" : files.error().Text().c_str());
      break;
    }
    growth = std::max(growth, static_cast<double>(peak > before ? peak - before : 0) / (1 << 20));
    state.PauseTiming();
    writer.Remove(*files);
    state.ResumeTiming();
  }
  state.counters["rss_growth_mib"] = growth;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 200 * (1 << 20));
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_StorageGetObjectFiles999)->Apply(bench::Repeated);
BENCHMARK(BM_StorageGetFileById)->Apply(bench::Repeated);
BENCHMARK(BM_StorageUpload20x10MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace bench::storage_bench
