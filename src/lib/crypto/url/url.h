// Ids in URLs: scrambled with the installation's key ("general" url-id-key)
// by lib::crypto::xor_::Encrypt without the trailing "=". Not encryption: it hides ids,
// it never stands in for an access check.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lib::crypto::url {

// The configuration key that holds the scrambling key.
inline constexpr std::string_view kKeySetting = "url-id-key";

// Scrambles and reads ids with one key. Built once at start-up from the setting and handed
// to the guards, the controllers and the template filters; immutable, so any thread may use it.
class Scrambler {
 public:
  // An empty key is an error: every id would read back under any key.
  static base::Result<Scrambler> New(std::string key);
  // From the "general" map; the error names the missing setting.
  static base::Result<Scrambler> FromGeneral(const std::map<std::string, std::string>& general);

  const std::string& Key() const { return key_; }

  std::string EncryptURL(std::string_view param) const;
  std::string EncryptURLUint(std::uint64_t param) const;
  // The plain text, or "" when the text is no valid scrambled text.
  std::string DecryptURL(std::string_view param) const;
  // The number the text unscrambles to: "0x" hexadecimal, a leading "0" octal,
  // else decimal; an error (and no number) when it is none or exceeds 64 bits.
  base::Result<std::uint64_t> DecryptURLUint(std::string_view param) const;

 private:
  explicit Scrambler(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// Go's strconv.ParseUint(s, 0, 64) without "0b", "0o" and "_": the reading
// DecryptURLUint applies to the plain text.
base::Result<std::uint64_t> ParseUintBase0(std::string_view s);

}  // namespace lib::crypto::url
