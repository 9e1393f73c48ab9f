#include "lib/errors/errors.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace lib::errors {

namespace {

// Enough for any sane call depth; deeper stacks are cut here.
constexpr int kMaxFrames = 64;

// Keeps the compiler from turning a call into a jump, which would drop the
// caller's frame and shift every skip count.
inline void KeepFrame() { asm volatile("" ::: "memory"); }

std::string Demangle(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string FrameLine(void* address) {
  Dl_info info{};
  std::string file = "?";
  std::string function;
  if (dladdr(address, &info) != 0) {
    if (info.dli_fname != nullptr) file = info.dli_fname;
    function = Demangle(info.dli_sname);
  }
  if (const auto slash = function.rfind('/'); slash != std::string::npos) {
    function = function.substr(slash + 1);
  }
  return fmt::format("{}:{} {}(0x{:x})\n", file, 0, function, reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace

__attribute__((noinline)) std::string Stack(int skip) {
  std::array<void*, kMaxFrames> frames{};
  const int count = backtrace(frames.data(), kMaxFrames);
  // Sanitizers wrap backtrace and add frames of their own in front; our frame
  // is the one just before our caller's return address.
  int self = 0;
  void* const caller = __builtin_return_address(0);
  for (int i = 1; i < count; ++i) {
    if (frames[static_cast<std::size_t>(i)] == caller) {
      self = i - 1;
      break;
    }
  }
  KeepFrame();
  std::string out;
  for (int i = self + (skip < 0 ? 0 : skip); i < count; ++i) {
    out += FrameLine(frames[static_cast<std::size_t>(i)]);
  }
  return out;
}

__attribute__((noinline)) base::Error Raw(std::string message, int skip) {
  base::Error e(std::move(message), Stack(skip));
  KeepFrame();
  return e;
}

__attribute__((noinline)) base::Error New(std::string message) {
  base::Error e = Raw(std::move(message), 3);
  KeepFrame();
  return e;
}

__attribute__((noinline)) base::Error Wrap(const base::Error& err) {
  base::Error e = Raw(err.Text(), 3);
  KeepFrame();
  return e;
}

}  // namespace lib::errors
