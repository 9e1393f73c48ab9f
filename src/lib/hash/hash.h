// SHA-256 digests as 64 lower-case hex digits, and unique values for stored files.
#pragma once

#include <string>
#include <string_view>

namespace hash {

// The digest of 20 random characters and the current time (RFC 3339, nanoseconds, zone).
std::string Uniq();

std::string FromString(std::string_view text);

}  // namespace hash
