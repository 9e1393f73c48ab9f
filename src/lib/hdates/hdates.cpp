#include "lib/hdates/hdates.h"

#include <ctime>

#include <fmt/format.h>

#include "helper/naming.h"
#include "helper/numbers.h"

namespace lib::hdates {

namespace {

using std::chrono::duration_cast;

std::tm Local(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  // to_time_t truncates toward zero; the calendar second of a moment before
  // 1970 is the one below.
  std::time_t floor_secs = secs;
  if (Clock::from_time_t(secs) > t) --floor_secs;
  std::tm tm{};
  localtime_r(&floor_secs, &tm);
  return tm;
}

std::string TimeOfDay(const std::tm& tm) { return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec); }

// 00:00:00.01 of now's local date.
Clock::time_point StartOfToday(Clock::time_point now) {
  std::tm tm = Local(now);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(10);
}

}  // namespace

std::string HumanReadableInterval(Clock::time_point dt) { return HumanReadableInterval(dt, Clock::now()); }

std::string HumanReadableInterval(Clock::time_point dt, Clock::time_point now) {
  const auto d = now - dt;
  if (d <= std::chrono::minutes(10)) return "Только что";

  const std::tm local = Local(dt);
  const std::string today = "Сегодня в " + TimeOfDay(local);
  if (d < std::chrono::hours(1)) {
    const auto minutes = duration_cast<std::chrono::minutes>(d).count();
    auto words = helper::NumInWords(static_cast<double>(minutes), helper::kCountMinutes);
    if (!words) return today;
    return *words + " назад";
  }
  if (d < std::chrono::hours(24) && dt > StartOfToday(now)) return today;
  return fmt::format("{:02}.{:02}.{:04} {}", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, TimeOfDay(local));
}

}  // namespace lib::hdates
