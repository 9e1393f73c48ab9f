/*
 * Runs base::ForEachIndex with various counts and bounds, and checks that each index is called
 * exactly once and that no more calls overlap than the bound allows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/base/parallel.h"

namespace parallel_test {
namespace {

TEST(ForEachIndex, CallsEachIndexOnceWithinTheThreadBound) {
  struct Case {
    std::size_t n, workers;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{200, 8}, Case{50, 1}, Case{5, 0}}) {
    std::vector<std::atomic<int>> calls(c.n);
    std::atomic<int> running{0}, most{0};
    base::ForEachIndex(c.n, c.workers, [&](std::size_t i) {
      const int now = ++running;
      int seen = most.load();
      // Raises the peak unless another thread has stored a higher one; a failed exchange reloads
      // seen, so the next round compares with the current peak.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Keeps calls open long enough to overlap; without it a broken bound could go unnoticed.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++calls[i];
      --running;
    });
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(calls[i].load(), 1) << "n " << c.n << " index " << i;
    // Zero workers count as one, so Case{5, 0} must still make its five calls, one at a time.
    EXPECT_LE(most.load(), static_cast<int>(std::max<std::size_t>(c.workers, 1))) << "n " << c.n;
  }
}

}  // namespace
}  // namespace parallel_test
