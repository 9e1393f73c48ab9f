// SHA-256 (and MD5) digests as lower-case hex digits, and unique values for stored files.
#pragma once

#include <string>
#include <string_view>

namespace lib::hash {

// The digest of 20 random characters and the current time (RFC 3339, nanoseconds, zone).
std::string Uniq();

std::string FromString(std::string_view text);

// The MD5 digest as 32 lower-case hex digits (input names of forms, not security).
std::string MD5(std::string_view text);

}  // namespace lib::hash
