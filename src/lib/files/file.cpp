/*
 * Converts file records between their JSON text and the structs, leaning on the record library for
 * the fields. MetaMap has its own pair of functions because it carries an object's JSON text, not
 * decoded fields.
 */
#include "lib/files/file.h"

#include <nlohmann/json.hpp>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::files {

void JsonEncode(json::Writer& w, const MetaMap& m) {
  // The text goes out through Raw, so whoever fills object must put valid JSON there.
  if (m.object)
    w.Raw(*m.object);
  else
    w.Null();
}

base::Result<> JsonDecode(const nlohmann::json& j, MetaMap& m) {
  if (!j.is_object()) return base::Fail("json: cannot unmarshal into user meta: not an object");
  std::string text;
  json::Writer w(text);
  w.Value(j);
  m.object = std::move(text);
  return {};
}

MetaMap File::UserMeta() const {
  // Never fails: whatever does not read as an object is an empty one.
  const MetaMap empty{std::string("{}")};
  auto j = nlohmann::json::parse(Meta, nullptr, false);
  if (j.is_discarded()) return empty;
  // The literal null gives a MetaMap with no object, written as null again; "", "[1]" and broken
  // text give "{}".
  if (j.is_null()) return {};
  if (!j.is_object()) return empty;
  MetaMap out;
  if (!JsonDecode(j, out)) return empty;
  return out;
}

base::Result<> File::Scan(std::optional<std::string_view> value) {
  if (!value) return base::Fail("Incompatible type for File");
  // Decoding into a separate record leaves this one unchanged when the text does not read.
  File read;
  if (auto decoded = record::Unmarshal(*value, read); !decoded) return decoded;
  *this = std::move(read);
  return {};
}

base::Result<> ScanFiles(std::optional<std::string_view> value, Files& out) {
  if (!value) return base::Fail("Incompatible type for Files");
  return record::Unmarshal(*value, out);
}

base::Result<> Column(std::optional<std::string_view> value, Files& out) { return ScanFiles(value, out); }

std::string Value(const UploadedFiles& files) { return record::MarshalString(files); }

}  // namespace lib::files
