// The process logger: lines on standard error prefixed with the local
// "YYYY/MM/DD HH:MM:SS " stamp; progress lines on standard output without prefix.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace logger {

// Writes one line to standard error with the date prefix; a newline is added
// when the text does not end with one.
void Print(std::string_view text);

// Writes the line, flushes and ends the process with status 1 from any thread,
// without running static destructors.
[[noreturn]] void Fatal(std::string_view text);

// Writes a progress line to standard output, without prefix.
void Stdout(std::string_view text);

// The stamp for a moment given in seconds since the epoch, in local time.
std::string Stamp(long long unix_seconds);

template <class... A>
void Printf(fmt::format_string<A...> f, A&&... args) {
  Print(fmt::format(f, std::forward<A>(args)...));
}

template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... args) {
  Fatal(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace logger
