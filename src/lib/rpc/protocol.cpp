#include "lib/rpc/protocol.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace lib::rpc {

namespace {

constexpr std::pair<base::Code, std::string_view> kWireCodes[] = {
    {base::Code::kInternal, "internal"}, {base::Code::kNotFound, "not_found"},
    {base::Code::kInvalid, "invalid"},   {base::Code::kForbidden, "forbidden"},
    {base::Code::kConflict, "conflict"}, {base::Code::kUnavailable, "unavailable"},
};

}  // namespace

std::string_view WireCode(base::Code code) {
  for (const auto& [c, name] : kWireCodes)
    if (c == code) return name;
  return "internal";
}

base::Code CodeOfWire(std::string_view name) {
  for (const auto& [c, known] : kWireCodes)
    if (known == name) return c;
  return base::Code::kInternal;
}

base::Error FromWire(const Error& e) {
  if (e.Code.empty()) return base::Error(e.Message);
  return base::Error(CodeOfWire(e.Code), e.Message);
}

bool IsProtocolRefusal(std::string_view text) { return text.starts_with("Invalid params") || text.starts_with("NF: "); }

bool HoldsProtocolRefusal(std::string_view text) {
  return text.find("Invalid params") != std::string_view::npos || text.find("NF: ") != std::string_view::npos;
}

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
