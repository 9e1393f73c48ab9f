#include "platform/record/json_decode.h"

#include <fmt/format.h>

#include "platform/base/ascii.h"

#include <algorithm>

namespace record::detail {

std::string TypeError(const nlohmann::json& j, std::string_view where, std::string_view type) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", j.type_name(), where, type);
}

base::Result<nlohmann::json> Parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte >= text.size() || text.find_first_not_of(" \t\r\n") == std::string_view::npos)
      return base::Fail("unexpected end of JSON input");
    char c = e.byte > 0 ? text[e.byte - 1] : text[0];
    return base::Fail(fmt::format("invalid character '{}' in JSON input at offset {}", c, e.byte));
  }
}

const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key,
                              std::span<const std::string_view> record_keys) {
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  for (auto i = object.begin(); i != object.end(); ++i) {
    if (!base::EqualFold(i.key(), key)) continue;
    if (std::find(record_keys.begin(), record_keys.end(), i.key()) != record_keys.end()) continue;
    return &*i;
  }
  return nullptr;
}

}  // namespace record::detail
