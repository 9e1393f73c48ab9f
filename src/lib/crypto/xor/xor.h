// Repeating-key exclusive-or followed by URL-safe Base64 (RFC 4648 section 5,
// with "=" filling). The outside back end scrambles ids the same way, so the
// bytes must not change. (Namespace xor_: "xor" is a C++ keyword.)
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lib::crypto::xor_ {

// Byte i of the text combined with byte i mod n of the key, then Base64 with "=".
// An empty key leaves the bytes as they are.
std::string Encrypt(std::string_view plain, std::string_view key);

// Base64 decoding (a length that is no multiple of four, a misplaced "=" or a
// character outside the alphabet is an error), then the same combination.
base::Result<std::string> Decrypt(std::string_view text, std::string_view key);

// The Base64 halves alone, for tests and callers that need them.
std::string EncodeBase64URL(std::string_view bytes);
base::Result<std::string> DecodeBase64URL(std::string_view text);

}  // namespace lib::crypto::xor_
