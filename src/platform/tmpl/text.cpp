/*
 * Turns UTF-8 bytes into code points and back, maps case, classifies characters and converts
 * between floats and text. DecodeRune settles what counts as one character, and counting, offsets
 * and case mapping follow it, so they agree even on damaged text. Nothing is kept between calls:
 * the caller's index or output string carries the progress.
 */
#include "platform/tmpl/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tmpl::text {

// The caller must ensure i < s.size(), since s[i] is read unchecked. Each failure moves i by
// exactly one byte, so loops over damaged text still end and the following byte may start a
// character of its own.
char32_t DecodeRune(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t r = 0;
  // Smallest code point that needs this many bytes. It rejects overlong forms: C0 80 decodes to 0,
  // which is below 0x80.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 starts with r = 3 and ends as (3 << 6) | 0x29 =
    // 0xE9.
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return r;
}

std::size_t EncodeRune(char32_t r, char* out) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    out[0] = static_cast<char>(0xC0 | (r >> 6));
    out[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (r >> 12));
    out[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (r >> 18));
  out[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

void AppendRune(std::string& out, char32_t r) {
  char bytes[4];
  out.append(bytes, EncodeRune(r, bytes));
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80)
      ++i;
    else
      DecodeRune(s, i);
    ++n;
  }
  return n;
}

std::size_t RuneOffset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (n > 0 && i < s.size()) {
    DecodeRune(s, i);
    --n;
  }
  return i;
}

char32_t ToUpper(char32_t r) {
  if (r >= 'a' && r <= 'z') return r - 32;
  if (r < 0x80) return r;
  // 0xF7 is the division sign in the middle of the letters and has no case.
  if ((r >= 0xE0 && r <= 0xFE && r != 0xF7)) return r - 32;
  if (r >= 0x430 && r <= 0x44F) return r - 32;
  // These letters lie 80 from their capitals, not 32: 0x451 becomes 0x401.
  if (r >= 0x450 && r <= 0x45F) return r - 80;
  return r;
}

char32_t ToLower(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 32;
  if (r < 0x80) return r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  return r;
}

namespace {
template <class F>
std::string Map(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  // An invalid byte comes out as the three bytes of U+FFFD, so the result can outgrow the reserved
  // size.
  for (std::size_t i = 0; i < s.size();) AppendRune(out, f(DecodeRune(s, i)));
  return out;
}
}  // namespace

std::string Upper(std::string_view s) { return Map(s, ToUpper); }
std::string Lower(std::string_view s) { return Map(s, ToLower); }

bool IsSpace(char32_t r) {
  return r == ' ' || r == '\t' || r == '\n' || r == '\r' || r == '\v' || r == '\f' || r == 0x85 || r == 0xA0 ||
         r == 0x2028 || r == 0x2029 || r == 0x3000 || (r >= 0x2000 && r <= 0x200A);
}

bool IsLetterOrDigit(char32_t r) {
  if (r < 0x80) return (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return ToUpper(r) != r || ToLower(r) != r || (r >= 0x400 && r <= 0x4FF);
}

std::string FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

bool ParseFloat(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') {
    // from_chars takes no leading plus, so it is dropped here; the next check keeps "+-5" from
    // being read as -5.
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return false;
  }
  if (s.empty()) return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  if (res.ec == std::errc::result_out_of_range) {
    // Go answers ±Inf or 0 with an error; the value is then unusable.
    return false;
  }
  // The whole text must be used up: "12abc" stores 12 in out but gives false, so out counts only
  // on true.
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

std::int64_t Truncate(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, one more than the largest int64. Casting a double outside the range is
  // undefined, so both ends are settled before the cast.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace tmpl::text
