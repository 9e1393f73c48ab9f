// The nearest figures Linux gives for the memory statistics that "/metrics/"
// and the diagnostics listener publish.
#pragma once

#include <cstdint>

namespace diverere {

struct MemStats {
  std::uint64_t Alloc = 0, TotalAlloc = 0, Sys = 0, Lookups = 0, Mallocs = 0, Frees = 0, HeapAlloc = 0, HeapSys = 0,
                HeapIdle = 0, HeapInuse = 0, HeapReleased = 0, HeapObjects = 0, StackInuse = 0, StackSys = 0,
                MSpanInuse = 0, MSpanSys = 0, MCacheInuse = 0, MCacheSys = 0, BuckHashSys = 0, GCSys = 0, OtherSys = 0,
                NextGC = 0, LastGC = 0, PauseTotalNs = 0;
  std::uint32_t NumGC = 0;
};

// Size of one heap growth step: without a collector, the watchdog and NumGC
// count how many of these steps the process's peak resident size has climbed.
inline constexpr std::uint64_t kGrowthStep = 64ull << 20;

// Reads the figures now, across every arena of the allocator. With jemalloc (the release
// build):
//   Alloc, HeapAlloc             bytes handed out and not freed (stats.allocated)
//   HeapInuse                    bytes of the pages those lie in (stats.active)
//   HeapSys                      address space of the heap (stats.mapped + stats.retained)
//   HeapIdle                     HeapSys less HeapInuse
//   HeapReleased                 address space whose pages went back to the system (stats.retained)
//   OtherSys                     the allocator's own bookkeeping (stats.metadata)
// With glibc's allocator (sanitizer builds): Alloc, HeapAlloc and HeapInuse from mallinfo2
// (uordblks + hblkhd), HeapSys (arena + hblkhd), HeapIdle (fordblks). Always:
//   Sys                          resident set size (VmRSS)
//   StackInuse, StackSys         the main stack (VmStk)
//   NumGC                        peak resident size (VmHWM) in 64 MiB growth steps
// Everything else has no counterpart and is 0.
MemStats ReadMemStats();

// Bytes the allocator has handed out and not taken back (Alloc), without reading /proc.
std::uint64_t AllocatedBytes();

// Hands free pages the allocator still holds back to the system (jemalloc: what its decay
// schedule allows now; glibc: malloc_trim). The memory watchdog calls it on each tick.
void ReleaseFreeMemory();

// Threads of the process.
std::uint64_t NumTasks();

// The runtime the server is built on, for "Version".
const char* RuntimeVersion();

}  // namespace diverere
