// One fuzz target: a function of the fuzzer's bytes that calls a real parser and checks its
// properties with Check. The same file builds three ways: into tolm_fuzz, the replay program
// the tests run (targets registered by name), or alone with TOLM_FUZZ_ENGINE defined, as
// LLVMFuzzerTestOneInput for libFuzzer or AFL++'s driver.
//
//   TOLM_FUZZ_TARGET(cookie, fuzz::Bound{1 << 20, 16}) { ...data, size... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using TargetFn = void (*)(const std::uint8_t* data, std::size_t size);

// The most a target may hold at once beyond what it held before the input: fixed bytes plus
// bytes per input byte. Parsers that grow with their input past this are faults.
struct Bound {
  std::size_t fixed = 1 << 20;
  std::size_t per_byte = 16;
};

struct Target {
  std::string name;
  TargetFn fn = nullptr;
  Bound bound;
};

// Registers a target of the replay program; returns true for a static initialiser.
bool Register(std::string name, TargetFn fn, Bound bound);
const std::vector<Target>& Targets();

// Runs one input and checks the allocation bound (under AddressSanitizer, which reports every
// allocation; without it the bound is not checked).
void Run(const Target& target, const std::uint8_t* data, std::size_t size);

// Called before the process ends on a failed property or bound (the replay program names the
// input there); AddressSanitizer's reports call it through its death callback.
void OnFailure(void (*report)());

// Sends the logs of the code under test to /dev/null; reports of failures and sanitizers still
// reach standard error, ours through ReportStream.
void QuietLogs();
std::FILE* ReportStream();

// Ends the process with the message when a property does not hold, as a crash would, so
// every engine keeps the input.
[[noreturn]] void Fail(std::string_view what);
inline void Check(bool holds, std::string_view what) {
  if (!holds) Fail(what);
}

// Reads a structured input: small numbers and pieces of text from the front of the bytes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // A byte, 0 when the input is used up.
  std::uint8_t Byte();
  // A text up to the next byte 0xFF (or to the end), at most max bytes.
  std::string_view Piece(std::size_t max = std::string_view::npos);
  // Whatever is left.
  std::string_view Rest();
  bool Empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz

#ifdef TOLM_FUZZ_ENGINE
#define TOLM_FUZZ_TARGET(name, ...)                                                   \
  static void TolmFuzz_##name(const std::uint8_t* data, std::size_t size);            \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    static const fuzz::Target target{#name, &TolmFuzz_##name, __VA_ARGS__};           \
    fuzz::Run(target, data, size);                                                    \
    return 0;                                                                         \
  }                                                                                   \
  static void TolmFuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define TOLM_FUZZ_TARGET(name, ...)                                        \
  static void TolmFuzz_##name(const std::uint8_t* data, std::size_t size); \
  [[maybe_unused]] static const bool kTolmFuzzRegistered_##name =          \
      fuzz::Register(#name, &TolmFuzz_##name, __VA_ARGS__);                \
  static void TolmFuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
