/*
 * Converts template records to and from JSON, with shared pointers written as the records they
 * hold and templates written as their raw meta text.
 */
#include "lib/procedure/template.h"

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::procedure {

namespace {

template <class T>
void EncodeShared(json::Writer& w, const std::shared_ptr<T>& p) {
  if (p)
    record::EncodeRecord(w, *p);
  else
    w.Null();
}

template <class T>
base::Result<> DecodeShared(const nlohmann::json& j, std::shared_ptr<T>& p) {
  // Decodes into a fresh record and assigns it only on success, so a failure leaves the caller's
  // pointer as it was.
  auto read = std::make_shared<T>();
  if (auto ok = record::DecodeRecord(j, *read); !ok) return ok;
  p = std::move(read);
  return {};
}

// Quotes and escapes the text: {"a":1} becomes "{\"a\":1}", a string rather than an object.
std::string QuotedMeta(const std::string& meta) {
  std::string out;
  json::AppendString(out, meta);
  return out;
}

}  // namespace

void JsonEncode(json::Writer& w, const std::shared_ptr<Component>& c) { EncodeShared(w, c); }
base::Result<> JsonDecode(const nlohmann::json& j, std::shared_ptr<Component>& c) { return DecodeShared(j, c); }
void JsonEncode(json::Writer& w, const std::shared_ptr<DocContainer>& c) { EncodeShared(w, c); }
base::Result<> JsonDecode(const nlohmann::json& j, std::shared_ptr<DocContainer>& c) { return DecodeShared(j, c); }

// MetaInfo is both the source and a member of the target; it is marked NoJson, so decoding does
// not overwrite the text being read.
base::Result<> DocContainer::Unmarshal() { return record::Unmarshal(MetaInfo, *this); }

base::Result<> MetaInfo::Scan(std::optional<std::string_view> source) {
  // NULL is refused here, before the optional is dereferenced.
  if (!source) return base::Fail("Incompatible type for template meta");
  return record::Unmarshal(*source, *this);
}

std::string Template::Marshal() const { return QuotedMeta(Meta_info); }
std::string Ptemplate::Marshal() const { return QuotedMeta(Meta_info); }

void JsonEncode(json::Writer& w, const Template& t) { w.String(t.Meta_info); }
void JsonEncode(json::Writer& w, const Ptemplate& t) { w.String(t.Meta_info); }

}  // namespace lib::procedure
