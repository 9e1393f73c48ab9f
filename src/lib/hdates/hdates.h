// How long ago a moment was, in Russian words.
#pragma once

#include <chrono>
#include <string>

namespace lib::hdates {

using Clock = std::chrono::system_clock;

// "Только что" up to ten minutes (and for future moments), "N минут назад"
// within the hour, "Сегодня в 15:04:05" later today, else "02.01.2006 15:04:05".
// Moments are shown in the process's local time zone.
std::string HumanReadableInterval(Clock::time_point dt);
// The same against a given "now", for callers and tests that fix the clock.
std::string HumanReadableInterval(Clock::time_point dt, Clock::time_point now);

}  // namespace lib::hdates
