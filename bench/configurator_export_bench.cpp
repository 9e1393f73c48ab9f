// The configuration export of one organisation holding 5,000 procedure types (20 KiB of meta
// each) and 2,000 roles, among ten such organisations. Counters: json_mb, the entries' JSON;
// peak_growth_mb, the peak resident growth over one export; archive_mb.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "components/configurator/deploy/deploy.h"
#include "platform/archive/zip.h"
#include "platform/db/db.h"

#include "support.h"

namespace bench::configurator_export_bench {

// Fills a database once with ten equal organisations, then exports one of them and measures the
// time, the growth of memory and the size of the result. The memory figures come from Linux's
// /proc files: the benchmark notes the resident size, resets the kernel's peak mark, runs the
// export and reads the peak, and the result holds only in that order.
constexpr std::uint64_t kOrganisations = 10;
constexpr int kTypes = 5'000;
constexpr int kRoles = 2'000;

// With pages of 4,096 bytes, 256 pages make 1 MB.
double PageMb(long pages) {  // NOLINT(google-runtime-int)
  return static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;      // NOLINT(google-runtime-int)
  long resident = 0;  // NOLINT(google-runtime-int)
  // The first two fields of statm are the total and the resident size, both in pages, so the first
  // is read only to get past it.
  statm >> size >> resident;
  return PageMb(resident);
}

// The peak resident size since the last ResetPeak, from VmHWM.
double PeakMb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;  // NOLINT(google-runtime-int)
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> kb;
      return static_cast<double>(kb) / 1024.0;
    }
    // Drops the rest of a line whose key is not the wanted one, so that the next read starts at a
    // key. If the key never turns up, the result is 0.
    std::getline(status, key);
  }
  return 0;
}

void ResetPeak() {
  // Writing 5 makes Linux lower the peak mark to the current resident size. The stream is flushed
  // when it closes at the end of the function, so the reset is done before the caller goes on.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

db::Pool& Filled() {
  static std::unique_ptr<db::Pool> pool = [] {
    auto opened = db::Pool::Open(BenchDatabase("configurator_export"), {.max_open = 2, .max_idle = 2});
    if (!opened) Die(opened.error().Text());
    auto p = std::make_unique<db::Pool>(std::move(*opened));
    for (std::uint64_t org = 1; org <= kOrganisations; ++org) {
      // The repeated text is 11 bytes in UTF-8 for type 1 and 14 for type 5000, so 1,500 copies
      // take 16,500 to 21,000 bytes.
      Exec(*p,
           "INSERT INTO configurator.procedure_templates (template_name, organization_id, user_id, meta_info)"
           " SELECT 'Тип ' || i, $1, 1, jsonb_build_object('id', i, 'form', repeat('поле ' || i || ' ', 1500))"
           " FROM generate_series(1, $2) i",
           db::Args(org, kTypes));
      Exec(*p,
           "INSERT INTO configurator.roles (organization_id, role_name, role_description)"
           " SELECT $1, 'Роль ' || i, 'Описание <роли> & ' || i FROM generate_series(1, $2) i",
           db::Args(org, kRoles));
    }
    Exec(*p, "ANALYZE");
    return p;
  }();
  return *pool;
}

void BM_ConfigurationExport(benchmark::State& state) {
  db::Pool& pool = Filled();
  const components::configurator::deploy::Export exporter(pool, std::size_t{1} << 30);
  double json_mb = 0, growth_mb = 0, archive_mb = 0;
  for (auto _ : state) {
    const double before = ResidentMb();
    ResetPeak();
    auto archive = exporter.GetConf(3);
    if (!archive) {
      state.SkipWithError(archive.error().Text().c_str());
      return;
    }
    // Read before the archive is opened for counting, so the reader's memory is not included. From
    // 80 MB before to a peak of 200 MB gives 120.
    growth_mb = PeakMb() - before;
    archive_mb = static_cast<double>(archive->size()) / (1024.0 * 1024.0);
    auto reader = archive::Reader::Open(*archive);
    if (!reader) {
      state.SkipWithError(reader.error().Text().c_str());
      return;
    }
    // Starts again for each archive, so the counter describes one export and not a sum.
    json_mb = 0;
    for (std::size_t i = 0; i < reader->Size(); ++i)
      json_mb += static_cast<double>(reader->At(i).size) / (1024.0 * 1024.0);
  }
  state.counters["json_mb"] = json_mb;
  state.counters["peak_growth_mb"] = growth_mb;
  state.counters["archive_mb"] = archive_mb;
}
// One iteration per repetition gives each export its own counters. Real time is used because the
// database works in another process, whose CPU time would not be counted here.
BENCHMARK(BM_ConfigurationExport)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace bench::configurator_export_bench
