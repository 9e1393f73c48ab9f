// Formatting by schema type: Value turns one form value into what a message field of a type
// name holds (a number, a flag, a date text, a record built from a directory), and the field
// formatters turn fields of item records into message values. Nothing here keeps state or
// logs; failures are values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_messages/response/response.h"
#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "helper/decimal.h"
#include "platform/base/error.h"

namespace components::integration::formatter {

// Record name to record: what the formatters read of a stored message schema.
using Schema = bridge_messages::response::SchemaResponse;
// The fields of a record of the schema; null when it has no such record.
const std::map<std::string, bridge_messages::response::SchemaItem>* SchemaFields(const Schema& s,
                                                                                 std::string_view record);

// The message value of a form value for the type name t ("uint", "*request.Customer", ...).
// A name no row lists fails with "Incompatible format type %s"; a formatter's failure is
// passed on alone.
base::Result<Any> Value(const FormValue& v, std::string_view t, const Schema& s, const Context& ctx);

// Strict number readers: digits only for unsigned, an optional sign for signed; failures
// quote the text and say whether its syntax is wrong or its value out of range.
base::Result<std::uint64_t> ParseUint(std::string_view text);
base::Result<std::int64_t> ParseInt(std::string_view text, int bits = 64);
// A decimal number: sign, digits with at most one point, an optional exponent; no blanks,
// commas, "inf" or "nan"; values the exact decimal cannot hold are out of range.
base::Result<helper::Decimal> ParseFloat(std::string_view text);

struct ValueUint {
  std::string_view Label;
  base::Result<std::uint64_t> Format(const FormValue& v) const;
};
struct ValueUint64 {
  std::string_view Label;
  base::Result<std::uint64_t> Format(const FormValue& v) const;
};
struct ValueInt64 {
  std::string_view Label;
  base::Result<std::int64_t> Format(const FormValue& v) const;
};
// A PrettyFloat, or the integer 0 for an absent value or the empty text.
struct ValueFloat64 {
  std::string_view Label;
  base::Result<Any> Format(const FormValue& v) const;
};
// "25.12.2019" (a trailing time cut off) to "2019-12-25".
struct ValueJSONDate {
  std::string_view Label;
  base::Result<std::string> Format(const FormValue& v) const;
};
// "25.12.2019 9:05" to "2019-12-25T09:05:00".
struct ValueJSONDT {
  std::string_view Label;
  base::Result<std::string> Format(const FormValue& v) const;
};
// A date and time, or a date alone at midnight, to "2019-12-25T00:00:00".
struct ValueONECDT {
  std::string_view Label;
  base::Result<std::string> Format(const FormValue& v) const;
};

inline constexpr ValueUint fmtValueUint{"Значение в Uint"};
inline constexpr ValueUint64 fmtValueUint64{"Значение в Uint64"};
inline constexpr ValueInt64 fmtValueInt64{"Значение в Int64"};
inline constexpr ValueFloat64 fmtValueFloat64{"Значение в Float64"};
inline constexpr ValueJSONDate fmtValueJSONDate{"Значение в JSONDate"};
inline constexpr ValueJSONDT fmtValueJSONDT{"Значение в JsonDateTime"};
inline constexpr ValueONECDT fmtValueONECDT{"Значение в JsonDateTime"};

// One field of an item record with its kind, as the field formatters take it. Texts are
// views: the record the field was taken from outlives it.
class Field {
 public:
  enum class Kind { kSigned, kUnsigned, kFloat, kText, kReference, kOther };

  static Field Signed(std::int64_t v, std::string_view type = "int64");
  static Field Unsigned(std::uint64_t v, std::string_view type = "uint64");
  static Field Float(const helper::Decimal& v, std::string_view type = "float64");
  static Field Text(std::string_view v);
  // A reference to target, which outlives it.
  static Field Reference(const Field& target);
  // Any other kind (a flag, a record, a time), with its type name and default text form.
  static Field Other(std::string_view type, std::string_view text);

  Kind kind() const { return kind_; }
  bool Numeric() const { return kind_ == Kind::kSigned || kind_ == Kind::kUnsigned || kind_ == Kind::kFloat; }
  std::string TypeName() const;
  // The field referred to, once; this field when it is none.
  const Field& Followed() const { return kind_ == Kind::kReference ? *target_ : *this; }

  std::int64_t signed_value() const { return signed_; }
  std::uint64_t unsigned_value() const { return unsigned_; }
  const helper::Decimal& float_value() const { return float_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_ = Kind::kOther;
  std::string_view type_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  helper::Decimal float_;
  std::string_view text_;
  const Field* target_ = nullptr;
};

struct ReflectValueUint {
  std::string_view Label;
  base::Result<std::uint64_t> Format(const Field& f) const;
};
struct ReflectValueFloat64 {
  std::string_view Label;
  base::Result<helper::Decimal> Format(const Field& f) const;
};
struct ReflectValueString {
  std::string_view Label;
  std::string Format(const Field& f) const;
};
struct ReflectValueSliceString {
  std::string_view Label;
  base::Result<std::vector<std::string>> Format(const Field& f) const;
};

inline constexpr ReflectValueUint fmtReflectValueToUint{"Reflect value to uint (system)"};
inline constexpr ReflectValueFloat64 fmtReflectValueToFloat64{"Reflect value to float64 (system)"};
inline constexpr ReflectValueString fmtReflectValueToString{"Reflect value to string (system)"};
inline constexpr ReflectValueSliceString fmtReflectValueToSliceString{"Reflect value to []string (system)"};

// By the field's own kind, a reference not followed: integers to unsigned, floating-point
// numbers to floats, texts as they are; any other kind fails with "Incompatible format type
// for ReflectValue".
base::Result<Any> ReflectValue(const Field& f);

// The default text form of a field, a reference followed once.
std::string FieldText(const Field& f);

}  // namespace components::integration::formatter
