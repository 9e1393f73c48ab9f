#include "diverere/memstats.h"

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

// jemalloc's control call, present when the executable links jemalloc (the release build)
// and null otherwise (sanitizer builds keep glibc's allocator, whose figures are used then).
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

// jemalloc reads its options from this symbol. Its background thread hands freed pages back
// to the system within seconds of a spike even while the process idles; without it, pages
// are purged only when the same arena allocates again.
extern "C" const char* const malloc_conf = "background_thread:true,dirty_decay_ms:5000,muzzy_decay_ms:0";

namespace diverere {

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
std::uint64_t StatusBytes(const std::string& status, std::string_view name) {
  auto pos = status.find(std::string(name) + ":");
  if (pos == std::string::npos) return 0;
  pos += name.size() + 1;
  std::uint64_t kb = 0;
  while (pos < status.size() && (status[pos] == ' ' || status[pos] == '\t')) ++pos;
  while (pos < status.size() && status[pos] >= '0' && status[pos] <= '9') kb = kb * 10 + (status[pos++] - '0');
  return kb * 1024;
}

std::string ReadStatus() {
  std::ifstream f("/proc/self/status");
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A size_t statistic of jemalloc; 0 when it has none by that name.
std::uint64_t JemallocStat(const char* name) {
  std::size_t value = 0;
  std::size_t size = sizeof(value);
  if (mallctl(name, &value, &size, nullptr, 0) != 0) return 0;
  return value;
}

void ReadAllocator(MemStats& m) {
  if (mallctl != nullptr) {
    // The statistics are a snapshot, refreshed by advancing the epoch.
    std::uint64_t epoch = 1;
    std::size_t size = sizeof(epoch);
    (void)mallctl("epoch", &epoch, &size, &epoch, size);
    const std::uint64_t mapped = JemallocStat("stats.mapped");
    const std::uint64_t retained = JemallocStat("stats.retained");
    m.Alloc = m.HeapAlloc = JemallocStat("stats.allocated");
    m.HeapInuse = JemallocStat("stats.active");
    m.HeapSys = mapped + retained;
    m.HeapIdle = m.HeapSys > m.HeapInuse ? m.HeapSys - m.HeapInuse : 0;
    m.HeapReleased = retained;
    m.OtherSys = JemallocStat("stats.metadata");
    return;
  }
  const struct mallinfo2 mi = mallinfo2();
  m.Alloc = m.HeapAlloc = m.HeapInuse = mi.uordblks + mi.hblkhd;
  m.HeapSys = mi.arena + mi.hblkhd;
  m.HeapIdle = mi.fordblks;
}

}  // namespace

MemStats ReadMemStats() {
  MemStats m;
  ReadAllocator(m);
  std::string status = ReadStatus();
  m.Sys = StatusBytes(status, "VmRSS");
  m.StackInuse = m.StackSys = StatusBytes(status, "VmStk");
  m.NumGC = static_cast<std::uint32_t>(StatusBytes(status, "VmHWM") / kGrowthStep);
  return m;
}

std::uint64_t AllocatedBytes() {
  MemStats m;
  ReadAllocator(m);
  return m.Alloc;
}

void ReleaseFreeMemory() {
  if (mallctl != nullptr) {
    // Purges what the decay schedule allows now in every arena (4096: all of them).
    (void)mallctl("arena.4096.decay", nullptr, nullptr, nullptr, 0);
    return;
  }
  malloc_trim(0);
}

std::uint64_t NumTasks() {
  std::string status = ReadStatus();
  auto pos = status.find("Threads:");
  if (pos == std::string::npos) return 0;
  return std::stoull(status.substr(pos + 8));
}

const char* RuntimeVersion() { return "gcc " __VERSION__; }

}  // namespace diverere
