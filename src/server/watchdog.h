// The memory watchdog. Without a garbage collector it counts heap growth steps
// (see diverere::MemStats::NumGC): three or more steps between two samples
// means the process grew by 192 MiB or more within one interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace server {

// Sends a monitor message: level, info text, data values.
using NotifyFn = std::function<void(int level, const std::string& info, const nlohmann::json& data)>;

class Watchdog {
 public:
  struct Timing {
    std::chrono::milliseconds first_wait{30'000};
    std::chrono::milliseconds interval{5'000};
    std::chrono::milliseconds after_report{600'000};
  };
  // The sampler returns the growth-step count and the statistics sent with a report.
  using Sampler = std::function<std::pair<std::uint64_t, std::string>()>;

  Watchdog(Sampler sample, NotifyFn notify, Timing timing);
  // Runs until Stop.
  void Run();
  void Stop();

 private:
  // Waits, returning false when stopped.
  bool Wait(std::chrono::milliseconds d);

  Sampler sample_;
  NotifyFn notify_;
  Timing timing_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// The sampler over the process's own statistics.
Watchdog::Sampler ProcessSampler();

}  // namespace server
