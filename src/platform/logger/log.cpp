#include "platform/logger/log.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace logger {

std::string Stamp(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape of the character that starts at value[i] and its length in bytes; an empty
// escape when the character is written as it is.
std::pair<std::string_view, std::size_t> EscapeAt(std::string_view value, std::size_t i, char (&buf)[8]) {
  const auto b = static_cast<unsigned char>(value[i]);
  switch (b) {
    case '\n':
      return {"\\n", 1};
    case '\r':
      return {"\\r", 1};
    case '\t':
      return {"\\t", 1};
    default:
      break;
  }
  if (b < 0x20 || b == 0x7f) {
    buf[0] = '\\';
    buf[1] = 'x';
    buf[2] = kHex[b >> 4];
    buf[3] = kHex[b & 0xf];
    return {std::string_view(buf, 4), 1};
  }
  // U+0080..U+009F (NEL among them) and U+2028, U+2029 end a line for some readers.
  const auto next = [&](std::size_t k) { return i + k < value.size() ? static_cast<unsigned char>(value[i + k]) : 0; };
  unsigned code = 0;
  std::size_t length = 0;
  if (b == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
    code = next(1);
    length = 2;
  } else if (b == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
    code = next(2) == 0xa8 ? 0x2028 : 0x2029;
    length = 3;
  }
  if (length == 0) return {{}, 1};
  buf[0] = '\\';
  buf[1] = 'u';
  for (int k = 0; k < 4; ++k) buf[2 + k] = kHex[(code >> (12 - 4 * k)) & 0xf];
  return {std::string_view(buf, 6), length};
}

// The length of the UTF-8 character whose lead byte is b (1 for a stray byte).
std::size_t CharLength(unsigned char b) {
  if (b >= 0xf0 && b < 0xf8) return 4;
  if (b >= 0xe0) return b < 0xf0 ? 3 : 1;
  if (b >= 0xc0) return 2;
  return 1;
}

// The text without one closing newline, the end of its line.
std::string_view WithoutLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// One fwrite per line keeps lines from different threads whole.
void WriteLine(std::FILE* to, std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), to);
}

}  // namespace

std::string Field(std::string_view value, std::size_t limit) {
  std::string out;
  out.reserve(std::min(value.size(), limit));
  char buf[8];
  for (std::size_t i = 0; i < value.size();) {
    auto [piece, length] = EscapeAt(value, i, buf);
    if (piece.empty()) {
      length = std::min(CharLength(static_cast<unsigned char>(value[i])), value.size() - i);
      piece = value.substr(i, length);
    }
    // The bound holds for the field as written, escapes included; whole characters only.
    if (out.size() + piece.size() > limit) {
      out += "…[cut, " + std::to_string(value.size()) + " bytes]";
      break;
    }
    out.append(piece);
    i += length;
  }
  return out;
}

namespace detail {

void PrintFormatted(std::string line) {
  std::string stamped = Stamp(std::time(nullptr));
  stamped.append(WithoutLineEnd(line));
  WriteLine(stderr, std::move(stamped));
}

void FatalFormatted(std::string line) {
  PrintFormatted(std::move(line));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

void StdoutFormatted(std::string line) {
  line.resize(WithoutLineEnd(line).size());
  WriteLine(stdout, std::move(line));
  std::fflush(stdout);
}

}  // namespace detail

void Print(std::string_view text) { detail::PrintFormatted(Field(WithoutLineEnd(text), kTextLimit)); }

void Fatal(std::string_view text) { detail::FatalFormatted(Field(WithoutLineEnd(text), kTextLimit)); }

void Stdout(std::string_view text) { detail::StdoutFormatted(Field(WithoutLineEnd(text), kTextLimit)); }

}  // namespace logger
