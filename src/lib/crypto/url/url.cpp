/*
 * Turns ids into URL text and back with one key, and parses the number out of the result. New and
 * FromGeneral refuse an empty key. EncryptURL drops the trailing padding that DecryptURL restores,
 * so the two must change together. Text that cannot be decrypted becomes an empty string, which
 * DecryptURLUint reports as a syntax error.
 */
#include "lib/crypto/url/url.h"

#include <limits>

#include "lib/crypto/xor/xor.h"

namespace lib::crypto::url {
namespace {

base::Error NumError(std::string_view s, std::string_view what) {
  return base::Error("strconv.ParseUint: parsing \"" + std::string(s) + "\": " + std::string(what));
}

}  // namespace

base::Result<Scrambler> Scrambler::New(std::string key) {
  if (key.empty()) return base::Fail(base::Code::kInvalid, "the id-scrambling key is empty");
  return Scrambler(std::move(key));
}

base::Result<Scrambler> Scrambler::FromGeneral(const std::map<std::string, std::string>& general) {
  const auto it = general.find(std::string(kKeySetting));
  // Tested here as well as in New so that the error names the setting to fill in.
  if (it == general.end() || it->second.empty())
    return base::Fail(base::Code::kInvalid,
                      "general:url-id-key is missing or empty in the configuration file; "
                      "ids in URLs cannot be scrambled or read without it");
  return New(it->second);
}

std::string Scrambler::EncryptURL(std::string_view param) const {
  std::string s = lib::crypto::xor_::Encrypt(param, key_);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

std::string Scrambler::EncryptURLUint(std::uint64_t param) const { return EncryptURL(std::to_string(param)); }

std::string Scrambler::DecryptURL(std::string_view param) const {
  std::string text(param);
  // Pads to a multiple of four: six characters get two '=', eight get none.
  if (text.size() % 4 != 0) text.append(4 - text.size() % 4, '=');
  auto plain = lib::crypto::xor_::Decrypt(text, key_);
  return plain ? std::move(*plain) : std::string();
}

// The prefix picks the base: "31" is decimal, "0x1F" gives 1*16+15 = 31, "017" gives 1*8+7 = 15,
// and "09" fails because 9 is no octal digit.
base::Result<std::uint64_t> ParseUintBase0(std::string_view s) {
  if (s.empty()) return std::unexpected(NumError(s, "invalid syntax"));
  unsigned base = 10;
  std::string_view digits = s;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    digits = s.substr(2);
  } else if (s[0] == '0') {
    base = 8;
    digits = s.substr(1);
    if (digits.empty()) return 0;  // "0" itself
  }
  // Reached by a bare "0x", which has a prefix but no digits.
  if (digits.empty()) return std::unexpected(NumError(s, "invalid syntax"));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  bool overflow = false;
  for (const char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z')
      d = static_cast<unsigned>(c - 'a') + 10;
    else if (c >= 'A' && c <= 'Z')
      d = static_cast<unsigned>(c - 'A') + 10;
    else
      return std::unexpected(NumError(s, "invalid syntax"));
    if (d >= base) return std::unexpected(NumError(s, "invalid syntax"));
    if (overflow) continue;  // keep checking the syntax, as strconv does
    // Tests before multiplying, since unsigned arithmetic would wrap silently. In base 10, n =
    // 1844674407370955161 still accepts the digit 5, which gives the maximum exactly, but not 6.
    if (n > (kMax - d) / base)
      overflow = true;
    else
      n = n * base + d;
  }
  if (overflow) return std::unexpected(NumError(s, "value out of range"));
  return n;
}

base::Result<std::uint64_t> Scrambler::DecryptURLUint(std::string_view param) const {
  return ParseUintBase0(DecryptURL(param));
}

}  // namespace lib::crypto::url
