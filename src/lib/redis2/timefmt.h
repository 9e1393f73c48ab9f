// RFC 3339 times with fractional seconds, trailing zeros dropped, as the
// queue envelopes and monitor messages carry them.
#pragma once

#include <cstdint>
#include <string>

namespace lib::redis2 {

// Seconds since the epoch, nanoseconds within the second and the zone offset
// in seconds east of UTC ("Z" when 0).
std::string RFC3339Nano(std::int64_t unix_seconds, std::int64_t nanos, int offset_seconds);

// The current moment in the local zone.
std::string NowRFC3339Nano();

}  // namespace lib::redis2
