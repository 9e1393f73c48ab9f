#include "lib/random/random.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>

namespace lib::random {

namespace {

void FillFromSystem(std::uint8_t* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = getrandom(data + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failing source leaves zero bytes, as the callers accept
    }
    done += static_cast<std::size_t>(n);
  }
}

struct Generator {
  std::mutex mu;
  std::mt19937_64 engine{static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count())};
};

Generator& Shared() {
  static Generator g;
  return g;
}

// Seeded when the process starts, not on the first draw.
[[maybe_unused]] const bool kSeeded = (Shared(), true);

}  // namespace

std::vector<std::uint8_t> Bytes(std::size_t length) {
  std::vector<std::uint8_t> out(length, 0);
  FillFromSystem(out.data(), out.size());
  for (auto& b : out) b = static_cast<std::uint8_t>(kAlphabet[b % kAlphabet.size()]);
  return out;
}

std::string String(std::size_t length) {
  const auto bytes = Bytes(length);
  return std::string(bytes.begin(), bytes.end());
}

std::int64_t Int(std::int64_t from, std::int64_t to) {
  if (to <= from) return from;
  // The span may exceed the signed range; draw it unsigned.
  const auto span = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
  std::uniform_int_distribution<std::uint64_t> dist(0, span);
  auto& g = Shared();
  std::uint64_t drawn;
  {
    std::lock_guard lock(g.mu);
    drawn = dist(g.engine);
  }
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + drawn);
}

}  // namespace lib::random
