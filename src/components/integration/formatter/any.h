// The values outgoing messages are made of. A form value read from stored JSON holds texts,
// numbers (every JSON number is a floating-point one, whole ones too), flags, lists, records or
// nothing; mappers put integers of their own into form values; formatters give exact decimals
// and nested records. One type holds all of them and keeps these kinds apart, because the
// conversions answer differently for the JSON number 0 and the integer 0.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "helper/decimal.h"
#include "platform/base/error.h"

namespace json {
class Writer;
}
namespace lib::procedure {
struct MetaValue;
}

namespace components::integration::formatter {

class Any;
using List = std::vector<Any>;
using Record = std::map<std::string, Any, std::less<>>;

// A number written with exactly six decimals and never an exponent (12.500000).
struct PrettyFloat {
  helper::Decimal value;
  friend bool operator==(const PrettyFloat&, const PrettyFloat&) = default;
};
// A number written in its shortest plain form (12.5).
struct Float {
  helper::Decimal value;
  friend bool operator==(const Float&, const Float&) = default;
};

template <class T, class... Us>
concept OneOf = (std::same_as<T, Us> || ...);

class Any {
 public:
  enum class Kind { kAbsent, kFlag, kNumber, kUint, kInt, kText, kFloat, kPrettyFloat, kList, kRecord };

  Any() = default;
  static Any Flag(bool v) { return Any(v); }
  // A number read from JSON.
  static Any Number(double v) { return Any(v); }
  // Integers built in code.
  static Any Uint(std::uint64_t v) { return Any(v); }
  static Any Int(std::int64_t v) { return Any(v); }
  static Any Text(std::string v) { return Any(std::move(v)); }
  static Any Of(Float v) { return Any(v); }
  static Any Of(PrettyFloat v) { return Any(v); }
  static Any Of(List v) { return Any(std::move(v)); }
  static Any Of(Record v) { return Any(std::move(v)); }

  // A JSON value as stored form values are read: null is absent, every number a JSON number.
  static Any FromJson(const nlohmann::json& j);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool Absent() const { return kind() == Kind::kAbsent; }
  bool IsText() const { return kind() == Kind::kText; }
  bool IsRecord() const { return kind() == Kind::kRecord; }
  bool IsList() const { return kind() == Kind::kList; }
  // An absent value or the empty text.
  bool AbsentOrEmptyText() const { return Absent() || (IsText() && AsText().empty()); }

  bool AsFlag() const { return std::get<bool>(v_); }
  double AsNumber() const { return std::get<double>(v_); }
  std::uint64_t AsUint() const { return std::get<std::uint64_t>(v_); }
  std::int64_t AsInt() const { return std::get<std::int64_t>(v_); }
  const std::string& AsText() const { return std::get<std::string>(v_); }
  const Float& AsFloat() const { return std::get<Float>(v_); }
  const PrettyFloat& AsPrettyFloat() const { return std::get<PrettyFloat>(v_); }
  const List& AsList() const { return std::get<List>(v_); }
  const Record& AsRecord() const { return std::get<Record>(v_); }
  List& AsList() { return std::get<List>(v_); }
  Record& AsRecord() { return std::get<Record>(v_); }

  // The entry of a record under key; null when this is no record or it has no such entry.
  const Any* Find(std::string_view key) const;

  friend bool operator==(const Any&, const Any&) = default;

 private:
  // Only the alternatives: an open template would make every type look convertible to Any
  // while std::expected<Any> checks its own constructors.
  template <OneOf<bool, double, std::uint64_t, std::int64_t, std::string, Float, PrettyFloat, List, Record> T>
  explicit Any(T v) : v_(std::move(v)) {}

  std::variant<std::monostate, bool, double, std::uint64_t, std::int64_t, std::string, Float, PrettyFloat, List, Record>
      v_;
};

// One form value: value, label and information, each any value or absent.
struct FormValue {
  Any Value;
  Any Label;
  Any Info;

  static FormValue From(const lib::procedure::MetaValue& v);
  // A form value of a value alone.
  static FormValue Of(Any value) { return FormValue{std::move(value), {}, {}}; }
  // A record {"v", "l", "i"} read back as a form value; nullopt when it is no record.
  static std::optional<FormValue> FromRecord(const Any& record);
};

// The default text form: a text unchanged; true or false; an integer in decimal; a number in
// the shortest form that reads back, with an exponent below 1e-4 and from 1e+06 (1.234567e+06);
// a list as "[a b]"; a record as "map[k:v]" with sorted keys; an absent value as "<nil>".
std::string DefaultText(const Any& v);

// The type name failures quote: "float64" for a JSON number, "string" for a text.
std::string_view TypeName(const Any& v);

// Message JSON: absent as null, records with sorted keys, PrettyFloat with six decimals.
void JsonEncode(::json::Writer& w, const Any& v);
std::string ToJson(const Any& v);

}  // namespace components::integration::formatter
