/*
 * Reads form sections and their elements from JSON text, both through one shared helper, and
 * writes a section as its bare element map.
 */
#include "services/configurator/form/form.h"

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::configurator::form {

namespace {

template <class T>
base::Result<> ScanJson(std::optional<std::string_view> source, T& out) {
  if (!source) return {};
  // Parsed into a fresh value first, so text that fails to parse leaves the target unchanged.
  T read;
  if (auto ok = record::Unmarshal(*source, read); !ok) return ok;
  out = std::move(read);
  return {};
}

}  // namespace

base::Result<> Element::Scan(std::optional<std::string_view> source) { return ScanJson(source, *this); }
base::Result<> Form::Scan(std::optional<std::string_view> source) { return ScanJson(source, *this); }

void JsonEncode(json::Writer& w, const Form& f) { record::Encode(w, f.Elements); }
base::Result<> JsonDecode(const nlohmann::json& j, Form& f) { return record::Decode(j, f.Elements, "Form"); }

}  // namespace services::configurator::form
