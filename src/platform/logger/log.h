// The process logger: lines on standard error prefixed with the local
// "YYYY/MM/DD HH:MM:SS " stamp; progress lines on standard output without prefix.
//
// Every value written is a field: control characters in it are escaped and it is cut to a
// bound, so a value that came from outside (a method name, a header, a service's error text)
// can neither start a line of its own nor flood the log. The text of Print, Fatal and
// Stdout is one field; the arguments of Printf, Fatalf and Stdoutf are one field each, while
// their format strings are written as they are.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace logger {

// The most bytes of a formatted argument, and of a whole text handed over at once.
inline constexpr std::size_t kFieldLimit = 4096;
inline constexpr std::size_t kTextLimit = 16384;

// The value as a log field: CR, LF, tab, the other C0 and C1 controls, DEL and the Unicode
// line and paragraph separators written as escapes ("\n", "\r", "\t", "\x1b", "\u2028"); a
// value longer than `limit` bytes cut at a character boundary and marked with
// "…[cut, N bytes]", N being its whole length.
std::string Field(std::string_view value, std::size_t limit = kFieldLimit);

// Writes one line to standard error with the date prefix. One closing newline is the end
// of the line; the rest of the text is a field.
void Print(std::string_view text);

// Writes the line, flushes and ends the process with status 1 from any thread,
// without running static destructors.
[[noreturn]] void Fatal(std::string_view text);

// Writes a progress line to standard output, without prefix, as Print writes its text.
void Stdout(std::string_view text);

// The stamp for a moment given in seconds since the epoch, in local time.
std::string Stamp(long long unix_seconds);

namespace detail {

// Writes the formatted line, whose fields are already escaped.
void PrintFormatted(std::string line);
[[noreturn]] void FatalFormatted(std::string line);
void StdoutFormatted(std::string line);

// A text argument becomes its field; a number or a flag stays as it is, keeping its format
// specification; anything else is formatted and then made a field.
template <class T>
auto AsField(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_arithmetic_v<V> && !std::is_same_v<V, char> && !std::is_same_v<V, wchar_t> &&
                !std::is_same_v<V, char8_t> && !std::is_same_v<V, char16_t> && !std::is_same_v<V, char32_t>) {
    return value;
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    return Field(std::string_view(value));
  } else {
    return Field(fmt::format("{}", value));
  }
}

// The format string, checked where the caller wrote it, over the arguments as fields.
template <class... A>
std::string Format(fmt::string_view f, const A&... args) {
  auto fields = std::make_tuple(AsField(args)...);
  return std::apply([&](const auto&... field) { return fmt::vformat(f, fmt::make_format_args(field...)); }, fields);
}

}  // namespace detail

template <class... A>
void Printf(fmt::format_string<A...> f, A&&... args) {
  detail::PrintFormatted(detail::Format(f, args...));
}

template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... args) {
  detail::FatalFormatted(detail::Format(f, args...));
}

template <class... A>
void Stdoutf(fmt::format_string<A...> f, A&&... args) {
  detail::StdoutFormatted(detail::Format(f, args...));
}

}  // namespace logger
