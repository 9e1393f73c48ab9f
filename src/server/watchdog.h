// The memory watchdog. Without a garbage collector it counts growth steps of the memory the
// application holds in use (see ProcessSampler): three or more steps between two samples
// means the application's own memory grew by 192 MiB or more within one interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

namespace http {
class BodyBudget;
}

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

// Counts the 64 MiB steps a figure climbs, the way a collector counts its runs: starting at
// 1 (the first sample is the watchdog's baseline), each sample adds the steps the figure
// rose since the previous one; a fall adds nothing, so a spike counts once however long it
// stays, and a new one after it counts again.
class GrowthSteps {
 public:
  std::uint64_t Sample(std::uint64_t bytes);

 private:
  std::uint64_t count_ = 1;
  std::uint64_t level_ = 0;
};

// A sampler whose count follows the application's own memory: the allocated bytes less the
// request bodies the web server holds (bounded by its budget and given back after each
// request), so hostile uploads are not taken for the application's growth.
Watchdog::Sampler OwnMemorySampler(std::function<std::uint64_t()> allocated,
                                   std::shared_ptr<const http::BodyBudget> bodies, std::function<std::string()> stats);

// The sampler over the process's own statistics. Each sample first hands the allocator's
// free pages back to the system, and counts allocated bytes, not the resident size, which
// also holds what the allocator has not given back yet.
Watchdog::Sampler ProcessSampler(std::shared_ptr<const http::BodyBudget> bodies);

}  // namespace server
