/*
 * Turns parsed JSON into the tagged value Any, and turns such values back into plain text, a type
 * name or message JSON. FromJson, AppendText and JsonEncode each branch on the kind and call
 * themselves for list elements and record entries, so nesting depth becomes call depth. The kind
 * chosen on the way in decides the output on the way out. FormValue applies the same reading to
 * its three parts, either from a stored meta value or from a record already converted.
 */
#include "components/integration/formatter/any.h"

#include <nlohmann/json.hpp>

#include "lib/procedure/values.h"
#include "platform/json/writer.h"

namespace components::integration::formatter {

Any Any::FromJson(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::boolean:
      return Flag(j.get<bool>());
    // Integers become doubles too, so whole numbers above 2^53 may lose their last digit:
    // 9007199254740993 is kept as 9007199254740992.
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float:
      return Number(j.get<double>());
    case T::string:
      return Text(j.get<std::string>());
    case T::array: {
      List out;
      out.reserve(j.size());
      for (const auto& e : j) out.push_back(FromJson(e));
      return Of(std::move(out));
    }
    case T::object: {
      Record out;
      for (const auto& [k, e] : j.items()) out.emplace(k, FromJson(e));
      return Of(std::move(out));
    }
    // A null inside an array still becomes an absent element, so the later elements keep their
    // positions.
    case T::null:
    case T::discarded:
    case T::binary:
      break;
  }
  return Any();
}

// The pointer refers into this record and dies with it. An entry stored as null is found and comes
// back as a non-null pointer to an absent value, so callers test Absent() as well.
const Any* Any::Find(std::string_view key) const {
  if (!IsRecord()) return nullptr;
  const Record& r = AsRecord();
  auto it = r.find(key);
  return it == r.end() ? nullptr : &it->second;
}

FormValue FormValue::From(const lib::procedure::MetaValue& v) {
  return FormValue{Any::FromJson(v.Value), Any::FromJson(v.Label), Any::FromJson(v.Info)};
}

// Missing keys leave their part absent and other keys are ignored; an empty record therefore gives
// a form value with three absent parts, not nullopt.
std::optional<FormValue> FormValue::FromRecord(const Any& record) {
  if (!record.IsRecord()) return std::nullopt;
  FormValue out;
  if (const Any* v = record.Find("v")) out.Value = *v;
  if (const Any* l = record.Find("l")) out.Label = *l;
  if (const Any* i = record.Find("i")) out.Info = *i;
  return out;
}

namespace {

void AppendText(std::string& out, const Any& v) {
  // kind() is the variant's index, so each case must use the accessor of its own alternative;
  // std::get throws on a mismatch.
  switch (v.kind()) {
    case Any::Kind::kAbsent:
      out += "<nil>";
      return;
    case Any::Kind::kFlag:
      out += v.AsFlag() ? "true" : "false";
      return;
    case Any::Kind::kNumber:
      out += json::FormatFloatV(v.AsNumber());
      return;
    case Any::Kind::kUint:
      out += std::to_string(v.AsUint());
      return;
    case Any::Kind::kInt:
      out += std::to_string(v.AsInt());
      return;
    case Any::Kind::kText:
      out += v.AsText();
      return;
    // The decimal's own digits, in the form a float takes here.
    case Any::Kind::kFloat:
      out += v.AsFloat().value.TextV();
      return;
    case Any::Kind::kPrettyFloat:
      out += v.AsPrettyFloat().value.TextV();
      return;
    // Elements are neither quoted nor escaped, so the text can't be parsed back: the list of "a b"
    // and the list of "a", "b" both give [a b].
    case Any::Kind::kList: {
      out += '[';
      bool first = true;
      for (const auto& e : v.AsList()) {
        if (!first) out += ' ';
        first = false;
        AppendText(out, e);
      }
      out += ']';
      return;
    }
    case Any::Kind::kRecord: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.AsRecord()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        AppendText(out, e);
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::string DefaultText(const Any& v) {
  if (v.IsText()) return v.AsText();
  std::string out;
  AppendText(out, v);
  return out;
}

std::string_view TypeName(const Any& v) {
  switch (v.kind()) {
    case Any::Kind::kAbsent:
      return "<nil>";
    case Any::Kind::kFlag:
      return "bool";
    case Any::Kind::kNumber:
      return "float64";
    case Any::Kind::kUint:
      return "uint64";
    case Any::Kind::kInt:
      return "int64";
    case Any::Kind::kText:
      return "string";
    // Exact decimals share the name of JSON numbers, so a failure text doesn't tell the two apart.
    case Any::Kind::kFloat:
      return "float64";
    case Any::Kind::kPrettyFloat:
      return "bridge.PrettyFloat";
    case Any::Kind::kList:
      return "[]interface {}";
    case Any::Kind::kRecord:
      return "map[string]interface {}";
  }
  return "<nil>";
}

void JsonEncode(json::Writer& w, const Any& v) {
  switch (v.kind()) {
    case Any::Kind::kAbsent:
      w.Null();
      return;
    case Any::Kind::kFlag:
      w.Bool(v.AsFlag());
      return;
    case Any::Kind::kNumber:
      w.Float(v.AsNumber());
      return;
    case Any::Kind::kUint:
      w.Uint(v.AsUint());
      return;
    case Any::Kind::kInt:
      w.Int(v.AsInt());
      return;
    case Any::Kind::kText:
      w.String(v.AsText());
      return;
    // The decimal's own digits go out as ready text, without passing through a double and its
    // rounding.
    case Any::Kind::kFloat:
      w.Raw(v.AsFloat().value.Text());
      return;
    case Any::Kind::kPrettyFloat:
      w.Raw(v.AsPrettyFloat().value.Fixed());
      return;
    case Any::Kind::kList:
      w.BeginArray();
      for (const auto& e : v.AsList()) JsonEncode(w, e);
      w.EndArray();
      return;
    case Any::Kind::kRecord:
      w.BeginObject();
      for (const auto& [k, e] : v.AsRecord()) {
        w.Key(k);
        JsonEncode(w, e);
      }
      w.EndObject();
      return;
  }
}

std::string ToJson(const Any& v) {
  std::string out;
  json::Writer w(out);
  JsonEncode(w, v);
  return out;
}

}  // namespace components::integration::formatter
