/*
 * Keeps the table of targets, runs one input at a time and ends the process when a property or the
 * memory bound fails. While a target runs, allocator hooks update two shared counters, live and
 * peak, from which Run works out how much the input held at once. Run and Fail print to the same
 * saved stream, call the same callback and abort. Input is a cursor from which a target cuts its
 * fields.
 */
#include "support/target.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

// AddressSanitizer tells these of every allocation and release of any thread.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));
}

namespace fuzz {

namespace {

// Signed, since blocks allocated before the hooks went in may be released after, which can take
// live below zero; only differences count.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void OnMalloc(const volatile void*, std::size_t size) {
  const std::int64_t now =
      live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size);
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once peak is at least now, whichever thread
  // stored it.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void OnFree(const volatile void* p) {
  if (p == nullptr) return;
  live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

bool Hooked() {
  // The weak symbols are null without the sanitizer, so they are tested before the call; the
  // static makes the installation run once.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                             __sanitizer_get_allocated_size != nullptr &&
                             __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
  return hooked;
}

void (*failure_report)() = nullptr;
std::FILE* report = stderr;

std::vector<Target>& Table() {
  // Built on first use, so static initialisers of other source files can register in any order.
  static std::vector<Target> table;
  return table;
}

}  // namespace

void OnFailure(void (*report)()) {
  failure_report = report;
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(report);
}

void QuietLogs() {
  // The code under test writes through the standard streams; the sanitizers write to the
  // descriptor, which stays.
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // Saved before stderr is replaced; otherwise reports of failures would go to /dev/null too.
  report = stderr;
  stdout = null;
  stderr = null;
}

std::FILE* ReportStream() { return report; }

bool Register(std::string name, TargetFn fn, Bound bound) {
  Table().push_back(Target{std::move(name), fn, bound});
  return true;
}

const std::vector<Target>& Targets() { return Table(); }

void Run(const Target& target, const std::uint8_t* data, std::size_t size) {
  // A first empty input builds whatever a target keeps for all inputs (fixtures, caches).
  static std::vector<TargetFn> warmed;
  // The warm-up comes before the baseline is read, so what a fixture keeps is not charged to the
  // input. A target must accept a null pointer with size 0.
  if (std::find(warmed.begin(), warmed.end(), target.fn) == warmed.end()) {
    warmed.push_back(target.fn);
    target.fn(nullptr, 0);
  }
  const bool hooked = Hooked();
  const std::int64_t before = live.load(std::memory_order_relaxed);
  peak.store(before, std::memory_order_relaxed);
  target.fn(data, size);
  if (!hooked) return;
  const std::int64_t grown = peak.load(std::memory_order_relaxed) - before;
  // For Bound{1 << 20, 16} and 100 input bytes this is 1048576 + 1600 = 1050176; holding exactly
  // that passes.
  const std::int64_t bound = static_cast<std::int64_t>(target.bound.fixed + target.bound.per_byte * size);
  if (grown > bound) {
    std::fprintf(report, "fuzz %s: %lld bytes held at once for %zu input bytes (bound %lld)\n", target.name.c_str(),
                 static_cast<long long>(grown), size, static_cast<long long>(bound));
    if (failure_report != nullptr) failure_report();
    std::abort();
  }
}

void Fail(std::string_view what) {
  std::fprintf(report, "fuzz: property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (failure_report != nullptr) failure_report();
  std::abort();
}

std::uint8_t Input::Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

std::string_view Input::Piece(std::size_t max) {
  const std::size_t start = pos_;
  while (pos_ < size_ && data_[pos_] != 0xFF && pos_ - start < max) ++pos_;
  std::string_view out(reinterpret_cast<const char*>(data_) + start, pos_ - start);
  // The separator is skipped even when max ended the piece: on the bytes a, b, 0xFF, c, Piece(2)
  // gives "ab" and leaves c next, while Piece(1) gives "a" and leaves b.
  if (pos_ < size_ && data_[pos_] == 0xFF) ++pos_;
  return out;
}

std::string_view Input::Rest() {
  std::string_view out(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
  pos_ = size_;
  return out;
}

}  // namespace fuzz
