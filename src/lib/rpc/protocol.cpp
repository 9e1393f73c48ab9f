#include "lib/rpc/protocol.h"

#include <cstring>
#include <string>
#include <string_view>

namespace lib::rpc {

bool HasLineBreak(std::string_view json) {
  // Two memchr passes: find_first_of with a set looks each byte up in the set, one call a byte,
  // and replies run to megabytes.
  return !json.empty() && (std::memchr(json.data(), '\n', json.size()) != nullptr ||
                           std::memchr(json.data(), '\r', json.size()) != nullptr);
}

void AppendOneLine(std::string& out, std::string_view json) {
  if (!HasLineBreak(json)) {
    out.append(json);
    return;
  }
  out.reserve(out.size() + json.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : json) {
    if (!in_string) {
      // Whitespace between tokens carries nothing.
      if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '\n' || c == '\r') {
      // Not valid JSON inside a string, but the text it meant, on one line.
      if (!escaped) out += '\\';
      out += c == '\n' ? 'n' : 'r';
      escaped = false;
      continue;
    }
    if (escaped)
      escaped = false;
    else if (c == '\\')
      escaped = true;
    else if (c == '"')
      in_string = false;
    out += c;
  }
}

}  // namespace lib::rpc
