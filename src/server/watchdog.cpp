#include "server/watchdog.h"

#include <nlohmann/json.hpp>

#include "diverere/app.h"
#include "diverere/memstats.h"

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

Watchdog::Sampler ProcessSampler() {
  return [] { return std::pair<std::uint64_t, std::string>(diverere::ReadMemStats().NumGC, diverere::MemStatsJson()); };
}

}  // namespace server
