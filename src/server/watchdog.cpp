#include "server/watchdog.h"

#include <nlohmann/json.hpp>

#include "diverere/app.h"
#include "diverere/memstats.h"
#include "platform/http/body.h"

namespace server {

Watchdog::Watchdog(Sampler sample, NotifyFn notify, Timing timing)
    : sample_(std::move(sample)), notify_(std::move(notify)), timing_(timing) {}

bool Watchdog::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopped_; });
}

void Watchdog::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

// The first sample never reports: the previous count starts at 0.
void Watchdog::Run() {
  if (!Wait(timing_.first_wait)) return;
  std::uint64_t previous = 0;
  for (;;) {
    auto [count, stats] = sample_();
    if (previous != 0 && count >= previous + 3) {
      notify_(1, "Too many GC calls", nlohmann::json::array({stats}));
      if (!Wait(timing_.after_report)) return;
      std::tie(count, stats) = sample_();
    }
    previous = count;
    if (!Wait(timing_.interval)) return;
  }
}

std::uint64_t GrowthSteps::Sample(std::uint64_t bytes) {
  const std::uint64_t level = bytes / diverere::kGrowthStep;
  if (level > level_) count_ += level - level_;
  level_ = level;
  return count_;
}

Watchdog::Sampler OwnMemorySampler(std::function<std::uint64_t()> allocated,
                                   std::shared_ptr<const http::BodyBudget> bodies, std::function<std::string()> stats) {
  return [allocated = std::move(allocated), bodies = std::move(bodies), stats = std::move(stats),
          steps = GrowthSteps()]() mutable {
    const std::uint64_t total = allocated();
    const std::uint64_t held = bodies ? bodies->Held() : 0;
    const std::uint64_t own = total > held ? total - held : 0;
    return std::pair<std::uint64_t, std::string>(steps.Sample(own), stats());
  };
}

Watchdog::Sampler ProcessSampler(std::shared_ptr<const http::BodyBudget> bodies) {
  return OwnMemorySampler(
      [] {
        diverere::ReleaseFreeMemory();
        return diverere::AllocatedBytes();
      },
      std::move(bodies), [] { return diverere::MemStatsJson(); });
}

}  // namespace server
