// The Content-Disposition of a download whose name may hold any characters.
#pragma once

#include <string>
#include <string_view>

namespace http {

// "attachment" with an ASCII fallback name (one "_" per other character, quotes and control
// characters replaced) and the exact name UTF-8 percent-encoded in "filename*", which browsers
// prefer; raw UTF-8 in the header reaches many of them as Latin-1.
std::string AttachmentDisposition(std::string_view name);

}  // namespace http
