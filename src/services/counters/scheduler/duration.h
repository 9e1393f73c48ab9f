// Durations as the jobs file writes them: numbers with unit letters ("3h30m", "1.5h", "300ms",
// "-2m"), or a bare integer counting nanoseconds; printed the same way ("2h0m0s", "1.5s", "0s").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace services::counters::scheduler {

using Duration = std::chrono::nanoseconds;

// A text with units; a value beyond the signed 64-bit nanosecond range fails.
base::Result<Duration> ParseDuration(std::string_view text);

// Hours, minutes and seconds with unit letters; below one second the largest unit that fits.
std::string FormatDuration(Duration d);

}  // namespace services::counters::scheduler
