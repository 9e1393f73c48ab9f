/*
 * Works on UTF-8 text by bytes, keeping no state between calls. Lower-casing decodes a two-byte
 * sequence to a code point, shifts it by fixed code ranges and encodes it again, copying whatever
 * forms no such sequence; the other functions look for control characters, read fixed-width
 * numbers and percent-encode.
 */
#include "helper/text.h"

#include <cstddef>
#include <cstdint>

namespace helper {

namespace {

char32_t LowerRune(char32_t r) {
  if (r >= U'A' && r <= U'Z') return r + 0x20;
  if (r < 0x80) return r;
  // Latin-1: À..Þ without ×.
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;
  // Greek capitals.
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 0x20;
  // Cyrillic: Ѐ..Џ, А..Я, then the pairs of the extended blocks.
  if (r >= 0x400 && r <= 0x40F) return r + 0x50;
  // The lead byte can change too: U+0420 (D0 A0) becomes U+0440 (D1 80), so case is mapped on code
  // points, not on bytes.
  if (r >= 0x410 && r <= 0x42F) return r + 0x20;
  // In these ranges a capital is even and its small letter is the next code; from U+04C1 to U+04CE
  // the capitals are odd, so the test there is reversed.
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F))
    return (r % 2 == 0) ? r + 1 : r;
  if (r == 0x4C0) return 0x4CF;
  if (r >= 0x4C1 && r <= 0x4CE) return (r % 2 == 1) ? r + 1 : r;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(LowerRune(b)));
      ++i;
      continue;
    }
    // Only two-byte sequences hold letters that change here.
    if ((b & 0xE0) == 0xC0 && i + 1 < text.size() && (static_cast<std::uint8_t>(text[i + 1]) & 0xC0) == 0x80) {
      const char32_t r = ((b & 0x1F) << 6) | (static_cast<std::uint8_t>(text[i + 1]) & 0x3F);
      // An overlong pair fails here: C1 81 would decode to U+0041, so its bytes are copied as they
      // came instead of becoming a letter.
      if (r >= 0x80) {
        AppendRune(out, LowerRune(r));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

bool HasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

bool FixedDigits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  // Comparing `at` first keeps the unsigned subtraction from wrapping round.
  if (at > text.size() || n > text.size() - at) return false;
  // Built aside so that a bad byte leaves `out` alone; up to nine digits fit an int. "2024-05"
  // read at 5 for 2 digits gives 0, then 5.
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  out = v;
  return true;
}

std::string PercentEncode(std::string_view value, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Unsigned, so the shift below gives an index of 0 to 15: byte 0xD0 becomes "%D0". A "%"
    // outside `keep` becomes "%25", so text already encoded is encoded twice.
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || ch == '-' || ch == '_' ||
        ch == '.' || ch == '~' || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace helper
