// Hexadecimal digits of bytes, for digests, byte literals and percent escapes.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Appends the two digits of one byte.
inline void AppendHex(std::string& out, unsigned char c, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 15]);
}

// Two lower-case digits per byte.
inline std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) AppendHex(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace base
