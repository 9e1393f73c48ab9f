// Independent calls that wait on other processes (one request each to a service), run side by
// side on a bounded number of threads instead of one after another.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace base {

// Calls fn(i) once for every i in [0, n), on at most `workers` threads, the caller's among them;
// returns when every call has returned. The calls may run in any order and at once: fn writes
// only its own slot of whatever it fills.
template <class Fn>
void ForEachIndex(std::size_t n, std::size_t workers, const Fn& fn) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i = next++; i < n; i = next++) fn(i);
  };
  const std::size_t threads = std::min(n, std::max<std::size_t>(workers, 1));
  std::vector<std::jthread> helpers;
  helpers.reserve(threads > 0 ? threads - 1 : 0);
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
  run();
}

}  // namespace base
