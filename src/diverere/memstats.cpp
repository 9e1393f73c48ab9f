#include "diverere/memstats.h"

#include <malloc.h>

#include <fstream>
#include <string>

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

}  // namespace

MemStats ReadMemStats() {
  MemStats m;
  struct mallinfo2 mi = mallinfo2();
  m.Alloc = m.HeapAlloc = m.HeapInuse = mi.uordblks + mi.hblkhd;
  m.HeapSys = mi.arena + mi.hblkhd;
  m.HeapIdle = mi.fordblks;
  std::string status = ReadStatus();
  m.Sys = StatusBytes(status, "VmRSS");
  m.StackInuse = m.StackSys = StatusBytes(status, "VmStk");
  m.NumGC = static_cast<std::uint32_t>(StatusBytes(status, "VmHWM") / kGrowthStep);
  return m;
}

std::uint64_t NumTasks() {
  std::string status = ReadStatus();
  auto pos = status.find("Threads:");
  if (pos == std::string::npos) return 0;
  return std::stoull(status.substr(pos + 8));
}

const char* RuntimeVersion() { return "gcc " __VERSION__; }

}  // namespace diverere
