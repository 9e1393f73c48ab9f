// One background thread that runs tasks no sooner than their due time, in
// due-time order and, for equal times, in the order they were scheduled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace lib::business_events {

class DelayedExecutor {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DelayedExecutor(std::size_t capacity = 100'000);
  ~DelayedExecutor();
  DelayedExecutor(const DelayedExecutor&) = delete;
  DelayedExecutor& operator=(const DelayedExecutor&) = delete;

  // False when capacity tasks are already waiting.
  bool Schedule(Clock::time_point due, std::function<void()> task);
  std::size_t Pending() const;

 private:
  struct Item {
    Clock::time_point due;
    std::uint64_t seq;
    std::function<void()> task;
    bool operator>(const Item& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  void Run(std::stop_token stop);

  std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> items_;
  std::uint64_t seq_ = 0;
  std::jthread thread_;
};

}  // namespace lib::business_events
