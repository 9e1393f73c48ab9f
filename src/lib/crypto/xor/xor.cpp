/*
 * Scrambles text by exclusive-or with a repeating key and writes the result as URL-safe Base64, or
 * reads such text back. Encrypt combines and then encodes; Decrypt decodes and then combines, and
 * one Combine serves both because exclusive-or undoes itself. Decrypt's errors come from the
 * Base64 step alone, so a wrong key gives other bytes and not an error.
 */
#include "lib/crypto/xor/xor.h"

#include <array>
#include <cstdint>

namespace lib::crypto::xor_ {
namespace {

// A character's position is its 6-bit value. kDecode is built from this string, so both directions
// change together.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Marks bytes outside the alphabet with -1. That includes "=", so the decoder must handle filling
// before it looks a character up.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

std::string Combine(std::string_view bytes, std::string_view key) {
  std::string out(bytes);
  // Must come before the loop, where i % key.size() would divide by zero.
  if (key.empty()) return out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

base::Error Corrupt(std::size_t at) { return base::Error("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

std::string EncodeBase64URL(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, placed in the high bits as in a full group. The single byte 0x41
    // gives 16 and 16, so "QQ==".
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

base::Result<std::string> DecodeBase64URL(std::string_view text) {
  // Reports the start of the incomplete group: a length of 6 gives 4. Empty text passes and
  // decodes to an empty string.
  if (text.size() % 4 != 0) return std::unexpected(Corrupt(text.size() / 4 * 4));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t q = 0; q < text.size(); q += 4) {
    std::uint32_t v = 0;
    int n = 0;  // characters of this quantum before any "="
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[q + k];
      if (c == '=') {
        // "=" only fills the last quantum, after at least two characters, up to its end.
        if (q + 4 != text.size() || k < 2) return std::unexpected(Corrupt(q + k));
        for (std::size_t j = k + 1; j < 4; ++j)
          if (text[q + j] != '=') return std::unexpected(Corrupt(q + j));
        break;
      }
      const std::int8_t d = kDecode[static_cast<unsigned char>(c)];
      if (d < 0) return std::unexpected(Corrupt(q + k));
      // The shifts are 18, 12, 6 and 0 for k from 0 to 3, the reverse of the encoder.
      v |= static_cast<std::uint32_t>(d) << (18 - 6 * k);
      ++n;
    }
    // n is at least 2 here, since "=" in the first two places was refused, so the first byte is
    // complete.
    out += static_cast<char>(v >> 16 & 0xFF);
    if (n >= 3) out += static_cast<char>(v >> 8 & 0xFF);
    if (n == 4) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string Encrypt(std::string_view plain, std::string_view key) { return EncodeBase64URL(Combine(plain, key)); }

base::Result<std::string> Decrypt(std::string_view text, std::string_view key) {
  auto bytes = DecodeBase64URL(text);
  if (!bytes) return std::unexpected(bytes.error());
  return Combine(*bytes, key);
}

}  // namespace lib::crypto::xor_
