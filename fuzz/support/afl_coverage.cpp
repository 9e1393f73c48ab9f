// Edge coverage for AFL++ from GCC's -fsanitize-coverage=trace-pc: GCC calls this at the start
// of every basic block, and it counts the edge (previous block, this block) in AFL++'s map as
// AFL++'s own instrumentation does. AFL++'s runtime (afl-compiler-rt.o) maps the shared memory
// and runs the fork server; its driver (libAFLDriver.a) runs the target in persistent mode.
// Debian's AFL++ GCC plugin refuses Debian's GCC, and classic afl-as mode lacks the runtime the
// driver needs.
#include <cstdint>

extern "C" {
extern std::uint8_t* __afl_area_ptr;

// The map AFL++ allocates by default: 64 KiB.
constexpr std::uintptr_t kMapMask = (1u << 16) - 1;

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  static thread_local std::uintptr_t previous = 0;
  auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Blocks lie a few bytes apart: spread the low bits before folding into the map.
  block = (block >> 4) ^ (block << 8);
  ++__afl_area_ptr[(block ^ previous) & kMapMask];
  previous = block >> 1;
}
}
