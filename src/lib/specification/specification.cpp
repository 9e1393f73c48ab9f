/*
 * Reads the parts of a specification line from database columns and JSON, and writes them back.
 * The unit and the classifiers share ScanJson for reading columns, while Time relies on the form
 * elements' date functions. NULL is treated by type: units, classifiers and times refuse it, Meta
 * takes "{}" and SFE becomes empty.
 */
#include "lib/specification/specification.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"

namespace lib::specification {

namespace {

// A JSON column into out; NULL fails with the text given, a decoding error comes back as it is.
template <class T>
base::Result<> ScanJson(std::optional<std::string_view> column, std::string_view incompatible, T& out) {
  if (!column) return base::Fail(std::string(incompatible));
  // Decoding goes into a temporary, so a failure leaves out as it was.
  T read{};
  if (auto done = record::Unmarshal(*column, read); !done) return done;
  out = std::move(read);
  return {};
}

template <class T>
std::string JsonText(const T& value) {
  auto text = record::Marshal(value, false);
  // A value that cannot be encoded gives an empty string, not an error.
  return text ? std::move(*text) : std::string();
}

}  // namespace

// Copies field by field, so a field added to the form's unit is not carried over until it is named
// here too.
OkeiMeta OkeiMeta::From(const lib::form::elements::OKEI& unit) {
  return OkeiMeta{.Value = unit.Value,
                  .CategoryID = unit.CategoryID,
                  .Name = unit.Name,
                  .Code = unit.Code,
                  .RuName = unit.RuName,
                  .EngName = unit.EngName,
                  .RuCodeName = unit.RuCodeName,
                  .EngCodeName = unit.EngCodeName,
                  .Nominal = unit.Nominal};
}

base::Result<> OkeiMeta::Scan(std::optional<std::string_view> column) {
  return ScanJson(column, "Incompatible type for OkeiMeta", *this);
}

std::string OkeiMeta::ToJson() const { return JsonText(*this); }

template <int Tag>
base::Result<> ClassifierMeta<Tag>::Scan(std::optional<std::string_view> column) {
  return ScanJson(column, Tag == 1 ? "Incompatible type for OkdpMeta" : "Incompatible type for OkvedMeta", *this);
}

template <int Tag>
std::string ClassifierMeta<Tag>::ToJson() const {
  return JsonText(*this);
}

// The member bodies are visible only in this file, so other files can link just the tags
// instantiated here.
template struct ClassifierMeta<1>;
template struct ClassifierMeta<2>;

template <int Tag>
base::Result<> ClassifierIds<Tag>::Scan(std::optional<std::string_view> column) {
  return ScanJson(column, Tag == 1 ? "Incompatible type for OKDPID" : "Incompatible type for OKVEDID", Items);
}

template <int Tag>
std::string ClassifierIds<Tag>::Literal() const {
  std::string out = "{";
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(Items[i]);
  }
  return out + "}";
}

template <int Tag>
void JsonEncode(json::Writer& w, const ClassifierIds<Tag>& ids) {
  record::Encode(w, ids.Items);
}

template <int Tag>
base::Result<> JsonDecode(const nlohmann::json& j, ClassifierIds<Tag>& ids) {
  // A JSON null means no ids, whereas a NULL column is an error in Scan.
  if (j.is_null()) {
    ids.Items.clear();
    return {};
  }
  return record::Decode(j, ids.Items);
}

template struct ClassifierIds<1>;
template struct ClassifierIds<2>;
// Free functions are not covered by the struct's instantiation and need their own for each tag.
template void JsonEncode(json::Writer&, const ClassifierIds<1>&);
template void JsonEncode(json::Writer&, const ClassifierIds<2>&);
template base::Result<> JsonDecode(const nlohmann::json&, ClassifierIds<1>&);
template base::Result<> JsonDecode(const nlohmann::json&, ClassifierIds<2>&);

base::Result<> Time::Scan(std::optional<std::string_view> column) {
  if (!column) return base::Fail("Incompatible type for Time");
  // Text the parser refuses returns its error and leaves at unchanged.
  auto read = lib::form::elements::ParseRfc3339(*column);
  if (!read) return std::unexpected(read.error());
  at = *read;
  return {};
}

void JsonEncode(json::Writer& w, const Time& t) { lib::form::elements::JsonEncode(w, t.at); }

base::Result<> JsonDecode(const nlohmann::json& j, Time& t) { return lib::form::elements::JsonDecode(j, t.at); }

base::Result<> Meta::Scan(std::optional<std::string_view> column) {
  // The column's text is kept character for character, and equality compares that text.
  text = column ? std::string(*column) : std::string("{}");
  return {};
}

void JsonEncode(json::Writer& w, const Meta& m) { w.Raw(m.text.empty() ? std::string_view("{}") : m.text); }

base::Result<> JsonDecode(const nlohmann::json& j, Meta& m) {
  // Checked first, so a refused value leaves the old text in place.
  if (auto clean = record::RefuseNul(j, "MetaInfo"); !clean) return clean;
  // The text is written anew from the parsed value, without spaces and with keys sorted: {"b": 1,
  // "a": 2} is kept as {"a":2,"b":1}.
  m.text = j.is_null() ? std::string("{}") : j.dump();
  return {};
}

base::Result<> SFE::Scan(std::optional<std::string_view> column) {
  // Cleared before anything is read, so lines from an earlier scan do not survive a NULL or a
  // failure.
  Items.clear();
  if (!column) return {};
  {
    // A listing scans one of these per line: read from the text when it is plain.
    record::TapeLease tape;
    if (tape->Scan(*column)) {
      const record::TapeView value(*tape, 0);
      if (value.IsNull()) return {};
      std::vector<FE> read;
      // A failed read is not reported here: the partial list is dropped and the full parser below
      // reads the column again, giving either the value or the error.
      if (value.Kind() == record::TapeKind::kArray && record::DecodeTape(value, read)) {
        Items = std::move(read);
        return {};
      }
    }
  }
  auto parsed = record::detail::Parse(*column);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_null()) return {};
  if (!parsed->is_array()) return base::Fail("Incompatible type for FE");
  return record::Decode(*parsed, Items);
}

void JsonEncode(json::Writer& w, const SFE& list) {
  // An empty list is written as null, which JsonDecode reads back as empty.
  if (list.Items.empty()) {
    w.Null();
    return;
  }
  record::Encode(w, list.Items);
}

base::Result<> JsonDecode(const nlohmann::json& j, SFE& list) {
  list.Items.clear();
  if (j.is_null()) return {};
  return record::Decode(j, list.Items);
}

// Reports failure only as false, without an error text.
bool JsonDecodeTape(const record::TapeView& j, SFE& list) {
  list.Items.clear();
  return record::DecodeTape(j, list.Items);
}

}  // namespace lib::specification
