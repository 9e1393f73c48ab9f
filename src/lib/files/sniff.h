// The content type of bytes by the WHATWG MIME Sniffing Standard's table, as HTTP servers
// apply it to the first 512 bytes of a body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib::files {

inline constexpr std::size_t kSniffLen = 512;

// "application/octet-stream" when no rule matches; only the first kSniffLen bytes count.
std::string DetectContentType(std::string_view data);

}  // namespace lib::files
