#include "services/counters/scheduler/timing.h"

#include <ctime>
#include <utility>

namespace services::counters::scheduler {

using std::chrono::seconds;

Time SystemClock::Now() const { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); }

seconds SystemClock::Offset(Time t) const {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<seconds>(t));
  std::tm local{};
  ::localtime_r(&secs, &local);
  return seconds(local.tm_gmtoff);
}

std::chrono::steady_clock::time_point SystemClock::Deadline(Time t) const {
  auto left = t - Now();
  auto now = std::chrono::steady_clock::now();
  if (left <= Duration(0)) return now;
  if (left > std::chrono::hours(24 * 365)) return now + std::chrono::hours(24 * 365);
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
}

Time ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::chrono::steady_clock::time_point ManualClock::Deadline(Time t) const {
  return t <= Now() ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point::max();
}

void ManualClock::OnMove(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  watchers_.push_back(std::move(fn));
}

void ManualClock::Set(Time t) {
  std::vector<std::function<void()>> watchers;
  {
    std::lock_guard lock(mu_);
    now_ = t;
    watchers = watchers_;
  }
  for (const auto& w : watchers) w();
}

void ManualClock::Advance(Duration d) { Set(Now() + d); }

Time FromLocal(const Clock& clock, Time wall) {
  const auto day = std::chrono::hours(24);
  const seconds before = clock.Offset(wall - day);
  const seconds after = clock.Offset(wall + day);
  Time best = Time::max();
  for (seconds o : {before, after}) {
    Time t = wall - o;
    if (clock.Offset(t) == o && t < best) best = t;
  }
  if (best != Time::max()) return best;
  // Skipped by a change of the clock: the change itself is the first moment after.
  Time lo = wall - after, hi = wall - before;
  if (hi < lo) std::swap(lo, hi);
  while (hi - lo > Duration(1)) {
    Time mid = lo + (hi - lo) / 2;
    if (clock.Offset(mid) == after)
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

Time NextDaily(const Clock& clock, Time after, Duration time_of_day) {
  const Time local = after + clock.Offset(after);
  const auto midnight = std::chrono::floor<std::chrono::days>(local);
  for (int k = 0;; ++k) {
    Time t = FromLocal(clock, Time(midnight) + std::chrono::days(k) + time_of_day);
    if (t > after) return t;
  }
}

}  // namespace services::counters::scheduler
