// When jobs run: the clock the scheduler reads (a test moves its own), the local zone, and the
// next run of periodic and daily jobs.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "services/counters/scheduler/duration.h"

namespace services::counters::scheduler {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  // The local zone's offset from UTC at that moment.
  virtual std::chrono::seconds Offset(Time t) const = 0;
  // The steady-clock moment at which `t` comes; max when only a change of the clock can bring it.
  virtual std::chrono::steady_clock::time_point Deadline(Time t) const = 0;
  // Called whenever the clock is moved by hand; the real clock never is.
  virtual void OnMove(std::function<void()>) {}
};

// The system's clock and local zone.
class SystemClock final : public Clock {
 public:
  Time Now() const override;
  std::chrono::seconds Offset(Time t) const override;
  std::chrono::steady_clock::time_point Deadline(Time t) const override;
};

// A clock that stands still until moved, with a zone given as a function of the moment.
class ManualClock final : public Clock {
 public:
  using Zone = std::function<std::chrono::seconds(Time)>;
  ManualClock(Time start, Zone zone) : now_(start), zone_(std::move(zone)) {}
  Time Now() const override;
  std::chrono::seconds Offset(Time t) const override { return zone_(t); }
  std::chrono::steady_clock::time_point Deadline(Time t) const override;
  void OnMove(std::function<void()> fn) override;
  void Set(Time t);
  void Advance(Duration d);

 private:
  mutable std::mutex mu_;
  Time now_;
  Zone zone_;
  std::vector<std::function<void()>> watchers_;
};

// The moment a local wall-clock reading (counted from the epoch as if it were UTC) comes: the
// first of two when the reading repeats, the first moment after the gap when it is skipped.
Time FromLocal(const Clock& clock, Time wall);

// The first moment strictly after `after` whose local time of day is `time_of_day` after
// midnight, starting from the local date of `after`.
Time NextDaily(const Clock& clock, Time after, Duration time_of_day);

}  // namespace services::counters::scheduler
