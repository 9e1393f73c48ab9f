// Ids in URLs: scrambled with the installation's key ("general" url-id-key)
// by xor_::Encrypt without the trailing "=". Not encryption: it hides ids,
// it never stands in for an access check.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace url {

// The configuration key that holds the scrambling key.
inline constexpr std::string_view kKeySetting = "url-id-key";

// Sets the process-wide key once at start-up, before the first id is scrambled;
// an empty key is an error.
base::Result<> SetKey(std::string key);
// SetKey from the "general" map; the error names the missing setting.
base::Result<> InitFromGeneral(const std::map<std::string, std::string>& general);
const std::string& Key();

std::string EncryptURL(std::string_view param);
std::string EncryptURLUint(std::uint64_t param);
// The plain text, or "" when the text is no valid scrambled text.
std::string DecryptURL(std::string_view param);
// The number the text unscrambles to: "0x" hexadecimal, a leading "0" octal,
// else decimal; an error (and no number) when it is none or exceeds 64 bits.
base::Result<std::uint64_t> DecryptURLUint(std::string_view param);

// Go's strconv.ParseUint(s, 0, 64) without "0b", "0o" and "_": the reading
// DecryptURLUint applies to the plain text.
base::Result<std::uint64_t> ParseUintBase0(std::string_view s);

}  // namespace url
