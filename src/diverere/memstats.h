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

// Reads the figures now:
//   Alloc, HeapAlloc, HeapInuse  bytes the allocator hands out (mallinfo2 uordblks + hblkhd)
//   HeapSys                      bytes the allocator holds from the system (arena + hblkhd)
//   HeapIdle                     free bytes the allocator keeps (fordblks)
//   Sys                          resident set size (VmRSS)
//   StackInuse, StackSys         the main stack (VmStk)
//   NumGC                        peak resident size (VmHWM) in 64 MiB growth steps
// Everything else has no counterpart and is 0.
MemStats ReadMemStats();

// Threads of the process.
std::uint64_t NumTasks();

// The runtime the server is built on, for "Version".
const char* RuntimeVersion();

}  // namespace diverere
