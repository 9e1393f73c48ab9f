/*
 * Reads form values from a JSON column, looks them up by alias, and writes them back as one JSON
 * object. Each entry is coded by the record functions for MetaValue, which the macro at the end
 * defines.
 */
#include "lib/procedure/values.h"

#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/tmpl/value.h"

namespace lib::procedure {

base::Result<> EntityValues::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail("Incompatible type for user");
  // Decoding into a separate map leaves the current values untouched on failure and drops them as
  // a whole on success.
  EntityValues read;
  if (auto ok = record::Unmarshal(*source, read); !ok) return ok;
  *this = std::move(read);
  return {};
}

const nlohmann::json& EntityValues::ValueOf(std::string_view alias) const {
  // One shared null lets the lookup return a reference even when the alias is absent.
  static const nlohmann::json kAbsent;
  auto it = find(alias);
  return it == end() ? kAbsent : it->second.Value;
}

void JsonEncode(json::Writer& w, const EntityValues& v) {
  w.BeginObject();
  for (const auto& [alias, value] : v) {
    w.Key(alias);
    record::Encode(w, value);
  }
  w.EndObject();
}

// Adds to what v already holds and replaces equal aliases; on failure the entries decoded so far
// remain in v.
base::Result<> JsonDecode(const nlohmann::json& j, EntityValues& v) {
  if (!j.is_object()) return base::Fail(record::detail::TypeError(j, "values", "object"));
  for (const auto& [alias, e] : j.items()) {
    if (record::detail::HasNul(alias)) return record::detail::HoldsNul("values");
    MetaValue value;
    if (auto ok = record::Decode(e, value, alias); !ok) return ok;
    v.insert_or_assign(alias, std::move(value));
  }
  return {};
}

tmpl::Value ToTemplateValue(const EntityValues& v) {
  return tmpl::Value::From(static_cast<const std::map<std::string, MetaValue, std::less<>>&>(v));
}

TOLM_RECORD_JSON_DEFINE(MetaValue)

}  // namespace lib::procedure
