#include "services/elements/response.h"

#include <nlohmann/json.hpp>

#include "lib/sql/scan.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::elements::response {

namespace element = lib::procedure::meta::element;

// Kind 24 is left out: no mapping places it on a form, so a field of that kind could be
// made but never shown.
OptionsGroup NewOptionsGroup() {
  OptionsGroup group;
  for (const auto& [kind, info] : element::Info()) {
    if (kind < 1 || kind > 37 || !info.IsActive || kind == 24) continue;
    group.System.push_back({.Type = kind, .Reference = 0, .Label = std::string(info.Label)});
  }
  return group;
}

element::Type OptionsGroup::GetTypeByReference(std::uint64_t reference) const {
  // Classifier ids start at 1000, so the two ranges never overlap.
  const auto& options = IsUserType(reference) ? Users : System;
  for (const Option& o : options) {
    if (IsUserType(reference) ? o.Reference == reference : o.Type == reference) return o.Type;
  }
  return 0;
}

base::Result<> Fields::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Fields", Items);
}

void JsonEncode(json::Writer& w, const Fields& v) { record::Encode(w, v.Items); }

base::Result<> JsonDecode(const nlohmann::json& j, Fields& v) { return record::Decode(j, v.Items, "Fields"); }

}  // namespace services::elements::response
