/*
 * Builds the fallback name and the encoded name of a download header in one pass over the bytes.
 */
#include "platform/http/disposition.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace http {

std::string AttachmentDisposition(std::string_view name) {
  std::string ascii;
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    // UTF-8 continuation bytes match no branch here, so "é" (C3 A9) adds one "_" to ascii but
    // "%C3%A9" to encoded.
    if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') {
      ascii += '_';
    } else if (b < 0x80) {
      ascii += static_cast<char>(b);
    } else if ((b & 0xC0) != 0x80) {
      ascii += '_';  // one mark per character outside ASCII
    }
    // The characters RFC 8187 lets stand unencoded; a space becomes "%20".
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       std::string_view("!#$&+-.^_`|~").find(static_cast<char>(b)) != std::string_view::npos;
    if (plain) {
      encoded += static_cast<char>(b);
    } else {
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 0xF];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace http
