/*
 * Converts form values and typed fields into message values. Value maps a schema type name to a
 * Row through RowOf and hands the form value to the reader for that row; the number and date
 * readers rest on ParseUint, ParseInt, ParseFloat and the date parsers. On the other side, Field
 * wraps one value with its kind, FieldText prints it, and the Reflect readers turn it into a
 * number, a text or a list. Malformed input comes back as a kInvalid error, while the number and
 * date readers here turn an absent or empty form value into zero or an empty text.
 */
#include "components/integration/formatter/values.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "components/integration/formatter/parties.h"
#include "lib/procedure/text.h"

namespace components::integration::formatter {

namespace {

// The text a failure quotes: at most 100 bytes of it, cut on a character's start.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kMost = 100;
  std::string out = "\"";
  if (text.size() <= kMost) {
    out += text;
  } else {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. With a two-byte character at bytes 99
    // and 100, text[100] is a continuation, so end steps back to 99 and the character is left out
    // whole.
    std::size_t end = kMost;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    out += text.substr(0, end);
    out += "...";
  }
  out += '"';
  return out;
}

// For text that breaks the grammar; Range is for well-formed text whose value does not fit. The
// reader's name goes into the message alone.
std::unexpected<base::Error> Syntax(std::string_view reader, std::string_view text) {
  return base::Fail(base::Code::kInvalid, fmt::format("strconv.{}: parsing {}: invalid syntax", reader, Quoted(text)));
}
std::unexpected<base::Error> Range(std::string_view reader, std::string_view text) {
  return base::Fail(base::Code::kInvalid,
                    fmt::format("strconv.{}: parsing {}: value out of range", reader, Quoted(text)));
}
// A present value of a kind a text reader does not take.
std::unexpected<base::Error> NotText(std::string_view reader, const Any& v) {
  return base::Fail(base::Code::kInvalid,
                    fmt::format("{}: cannot read {} {}", reader, TypeName(v), Quoted(DefaultText(v))));
}

// An empty text is refused and only ASCII digits pass, so Num and Magnitude can subtract '0'
// without a test of their own.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The digits as a magnitude; false past `most`.
bool Magnitude(std::string_view digits, std::uint64_t most, std::uint64_t& out) {
  std::uint64_t n = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The limit is tested before multiplying, so n never wraps; most must be at least 9 for most -
    // d to stay valid. With most 127, "128" reaches n 12 and d 8, and 12 > (127 - 8) / 10 = 11
    // refuses it, while "127" asks 12 > 12, which is false.
    if (n > (most - d) / 10) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}

// ----- dates

inline constexpr std::string_view kDateLayout = "02.01.2006";
// Both layouts are written in Go's reference-time form and are only quoted in BadTime messages;
// the parsing goes by position in ReadDate and ParseDateTime.
inline constexpr std::string_view kDateTimeLayout = "02.01.2006 15:04";

// Hour and minute stay 0 when a bare date is read, which DateTimeText prints as midnight.
struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, as it indexes the table.
int DaysIn(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// There is no overflow test: callers pass one to four digits already checked by AllDigits.
int Num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// "dd.mm.yyyy" at the start of s; the rest after it.
bool ReadDate(std::string_view s, Civil& out, std::string_view& rest) {
  if (s.size() < 10 || s[2] != '.' || s[5] != '.') return false;
  if (!AllDigits(s.substr(0, 2)) || !AllDigits(s.substr(3, 2)) || !AllDigits(s.substr(6, 4))) return false;
  // out is filled before the range test, so after a failure it may hold an impossible date.
  out.day = Num(s.substr(0, 2));
  out.month = Num(s.substr(3, 2));
  out.year = Num(s.substr(6, 4));
  // The month is tested before DaysIn uses it as an index. 29.02.2024 passes, 29.02.2023 does not.
  if (out.month < 1 || out.month > 12 || out.day < 1 || out.day > DaysIn(out.year, out.month)) return false;
  rest = s.substr(10);
  return true;
}

bool ParseDate(std::string_view s, Civil& out) {
  std::string_view rest;
  return ReadDate(s, out, rest) && rest.empty();
}

// "dd.mm.yyyy H:MM" with the hour in one or two digits.
bool ParseDateTime(std::string_view s, Civil& out) {
  std::string_view rest;
  if (!ReadDate(s, out, rest) || rest.empty() || rest[0] != ' ') return false;
  rest.remove_prefix(1);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
  // "9:05" and "09:05" pass; "9:5" and "09:05:30" fail, because exactly two digits must follow the
  // first colon.
  const auto hour = rest.substr(0, colon), minute = rest.substr(colon + 1);
  if (!AllDigits(hour) || minute.size() != 2 || !AllDigits(minute)) return false;
  out.hour = Num(hour);
  out.minute = Num(minute);
  return out.hour <= 23 && out.minute <= 59;
}

std::unexpected<base::Error> BadTime(std::string_view text, std::string_view layout) {
  return base::Fail(base::Code::kInvalid, fmt::format("parsing time {} as \"{}\": cannot parse", Quoted(text), layout));
}

std::string DateText(const Civil& c) { return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day); }
// Seconds are always 00, since the parsers read none; no time zone is written.
std::string DateTimeText(const Civil& c) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00", c.year, c.month, c.day, c.hour, c.minute);
}

// The text without a trailing "digits:digits" (the leftmost such end of it), then without one
// trailing colon, then without white space at both ends.
std::string_view CutTime(std::string_view s) {
  std::size_t end = s.size();
  std::size_t i = end;
  while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
  // In "01.02.2024 10:30" i stops after the colon and j before "10", which leaves "01.02.2024 ",
  // and the trim gives "01.02.2024".
  if (i < end && i > 0 && s[i - 1] == ':') {
    std::size_t j = i - 1;
    while (j > 0 && s[j - 1] >= '0' && s[j - 1] <= '9') --j;
    if (j < i - 1) s = s.substr(0, j);
  }
  if (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return lib::procedure::TrimSpace(s);
}

// ----- flags

bool IntegerIn(const Any& v, std::initializer_list<std::int64_t> values) {
  // Only the two integer kinds are compared, so a text "0" or a kNumber 0 matches nothing.
  for (auto n : values) {
    if (v.kind() == Any::Kind::kInt && v.AsInt() == n) return true;
    if (v.kind() == Any::Kind::kUint && n >= 0 && v.AsUint() == static_cast<std::uint64_t>(n)) return true;
  }
  return false;
}

// False for an absent value, an empty text and integer 0; anything else counts as set.
bool FlagRule(const Any& v) { return !(v.AbsentOrEmptyText() || IntegerIn(v, {0})); }
// Integers 99 and 100 also give false, so 20 gives true while 99 does not.
bool VatFlagRule(const Any& v) { return !(v.AbsentOrEmptyText() || IntegerIn(v, {0, 99, 100})); }

// ----- dispatch

enum class Row {
  kUint = 1,
  kUint64,
  kFloat64,
  kInt64,
  kInt,
  kBool,
  kJsonDate,
  kJsonDateTime,
  kOnecDateTime,
  kHasNDS,
  kElectronicPlace,
  kCustomer,
  kSBCustomers,
  kSupplier,
  kContractSuppliers,
  kOnecUid,
  kNonResident,
  kContact,
  kOrganizer,
  kString,
  kRegionCode,
  kNone,
};

struct Name {
  std::string_view name;
  Row row;
};

// Several names may share a row. The size goes up with each added pair: too many pairs do not
// compile, and too few leave entries with an empty name. A new Row also needs a case in Value.
constexpr std::array<Name, 32> kRows{{
    {"uint", Row::kUint},
    {"tender.TypeId", Row::kUint},
    {"types.Currency", Row::kUint},
    {"uint64", Row::kUint64},
    {"float64", Row::kFloat64},
    {"types.MoneyType", Row::kFloat64},
    {"float32", Row::kFloat64},
    {"types.Percent", Row::kFloat64},
    {"int64", Row::kInt64},
    {"int", Row::kInt},
    {"bool", Row::kBool},
    {"types.BooleanInt", Row::kBool},
    {"types.RequiredType", Row::kBool},
    {"types.AdmitReject", Row::kBool},
    {"types.YesNoType", Row::kBool},
    {"request.JsonDate", Row::kJsonDate},
    {"types.SbDate", Row::kJsonDate},
    {"request.JsonDateTime", Row::kJsonDateTime},
    {"types.SbDateTime", Row::kJsonDateTime},
    {"types.SbDateTimeSec", Row::kJsonDateTime},
    {"onec.DateTime", Row::kOnecDateTime},
    {"onec.HasNDS", Row::kHasNDS},
    {"request.ElectronicPlaceInfoType", Row::kElectronicPlace},
    {"request.Customer", Row::kCustomer},
    {"[]tender.Customer", Row::kSBCustomers},
    {"request.SupplierInfo", Row::kSupplier},
    {"[]request.ContractSupplierInfo", Row::kContractSuppliers},
    {"onec.uid", Row::kOnecUid},
    {"request.NonResidentInfo", Row::kNonResident},
    {"request.Contact", Row::kContact},
    {"tender.Organizer", Row::kOrganizer},
    {"string", Row::kString},
}};

Row RowOf(std::string_view t) {
  // One star is dropped, so "*uint" reads as "uint"; "**uint" finds no row.
  if (!t.empty() && t[0] == '*') t.remove_prefix(1);
  if (t == "types.RegionCode") return Row::kRegionCode;
  for (const auto& n : kRows)
    if (n.name == t) return n.row;
  return Row::kNone;
}

// Carries an error through as it is and otherwise puts the value into an Any. T is deduced from
// both arguments, so a reader paired with a factory of another type does not compile.
template <class T>
base::Result<Any> Wrap(base::Result<T> r, Any (*make)(T)) {
  if (!r) return std::unexpected(std::move(r.error()));
  return make(std::move(*r));
}

}  // namespace

// Null when the schema has no such record; otherwise the pointer is into s and holds only while s
// lives and keeps that record.
const std::map<std::string, bridge_messages::response::SchemaItem>* SchemaFields(const Schema& s,
                                                                                 std::string_view record) {
  auto it = s.find(std::string(record));
  return it == s.end() ? nullptr : &it->second.Schema;
}

base::Result<std::uint64_t> ParseUint(std::string_view text) {
  // No sign is taken, so "+5" and "-0" are syntax errors, as is an empty text.
  if (!AllDigits(text)) return Syntax("ParseUint", text);
  std::uint64_t n = 0;
  if (!Magnitude(text, std::numeric_limits<std::uint64_t>::max(), n)) return Range("ParseUint", text);
  return n;
}

base::Result<std::int64_t> ParseInt(std::string_view text, int bits) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!AllDigits(digits)) return Syntax("ParseInt", text);
  // The negative side reaches one further: with bits 8 the limits are 127 and 128. bits must lie
  // between 5 and 64: the shift sets the upper end, and Magnitude, which needs a limit of at least
  // 9, sets the lower.
  const std::uint64_t most = (std::uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  std::uint64_t n = 0;
  if (!Magnitude(digits, most, n)) return Range("ParseInt", text);
  if (!negative) return static_cast<std::int64_t>(n);
  // Negating 2^63 as an int64_t would overflow, so the minimum is returned directly.
  return n == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
}

base::Result<helper::Decimal> ParseFloat(std::string_view text) {
  // The grammar first: what passes it and still fails does not fit the exact decimal.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digit = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digit = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // "5." and ".5" pass, "." and "inf" do not: at least one digit must come before any exponent.
  if (!digit) return Syntax("ParseFloat", text);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // An exponent needs digits: "1e5" passes, "1e" and "1e+" are syntax errors.
    if (i == start) return Syntax("ParseFloat", text);
  }
  if (i != text.size()) return Syntax("ParseFloat", text);
  auto d = helper::Decimal::Parse(text);
  if (!d) return Range("ParseFloat", text);
  return *d;
}

base::Result<std::uint64_t> ValueUint::Format(const FormValue& v) const {
  if (v.Value.Absent()) return 0;
  // Takes a value of a non-text kind through its printed form, unlike ValueUint64, which refuses
  // it.
  std::string text = DefaultText(v.Value);
  if (text.empty()) return 0;
  return ParseUint(text);
}

base::Result<std::uint64_t> ValueUint64::Format(const FormValue& v) const {
  if (v.Value.AbsentOrEmptyText()) return 0;
  if (!v.Value.IsText()) return NotText("ParseUint", v.Value);
  return ParseUint(v.Value.AsText());
}

base::Result<std::int64_t> ValueInt64::Format(const FormValue& v) const {
  if (v.Value.Absent()) return 0;
  std::string text = DefaultText(v.Value);
  if (text.empty()) return 0;
  return ParseInt(text);
}

base::Result<Any> ValueFloat64::Format(const FormValue& v) const {
  // The empty case gives an integer 0, while a parsed number is a PrettyFloat.
  if (v.Value.AbsentOrEmptyText()) return Any::Int(0);
  if (!v.Value.IsText()) return NotText("ParseFloat", v.Value);
  auto d = ParseFloat(v.Value.AsText());
  if (!d) return std::unexpected(std::move(d.error()));
  return Any::Of(PrettyFloat{*d});
}

base::Result<std::string> ValueJSONDate::Format(const FormValue& v) const {
  if (v.Value.AbsentOrEmptyText()) return std::string();
  if (!v.Value.IsText()) return NotText("time.Parse", v.Value);
  // A time after the date is dropped: "05.03.2024 14:20" gives "2024-03-05".
  const std::string_view cut = CutTime(v.Value.AsText());
  Civil c;
  if (!ParseDate(cut, c)) return BadTime(cut, kDateLayout);
  return DateText(c);
}

base::Result<std::string> ValueJSONDT::Format(const FormValue& v) const {
  if (v.Value.AbsentOrEmptyText()) return std::string();
  if (!v.Value.IsText()) return NotText("time.Parse", v.Value);
  const std::string_view text = lib::procedure::TrimSpace(v.Value.AsText());
  Civil c;
  if (!ParseDateTime(text, c)) return BadTime(text, kDateTimeLayout);
  return DateTimeText(c);
}

base::Result<std::string> ValueONECDT::Format(const FormValue& v) const {
  if (v.Value.AbsentOrEmptyText()) return std::string();
  if (!v.Value.IsText()) return NotText("time.Parse", v.Value);
  const std::string_view text = lib::procedure::TrimSpace(v.Value.AsText());
  Civil c;
  if (ParseDateTime(text, c)) return DateTimeText(c);
  // The failed attempt may have left fields in c, so the second starts from zeros. A bare
  // "05.03.2024" then gives "2024-03-05T00:00:00".
  c = Civil{};
  if (!ParseDate(text, c)) return BadTime(text, kDateLayout);
  return DateTimeText(c);
}

// t selects the reader; s reaches only the contact and organiser rows. A starred type gives the
// same value as the plain one.
base::Result<Any> Value(const FormValue& v, std::string_view t, const Schema& s, const Context& ctx) {
  switch (RowOf(t)) {
    case Row::kUint:
      return Wrap(fmtValueUint.Format(v), &Any::Uint);
    case Row::kUint64:
      return Wrap(fmtValueUint64.Format(v), &Any::Uint);
    case Row::kFloat64:
      return fmtValueFloat64.Format(v);
    case Row::kInt64:
    // Both use the same reader, so "int" has no narrower limit than "int64".
    case Row::kInt:
      return Wrap(fmtValueInt64.Format(v), &Any::Int);
    case Row::kBool:
      return Any::Flag(FlagRule(v.Value));
    case Row::kJsonDate:
      return Wrap(fmtValueJSONDate.Format(v), &Any::Text);
    case Row::kJsonDateTime:
      return Wrap(fmtValueJSONDT.Format(v), &Any::Text);
    case Row::kOnecDateTime:
      return Wrap(fmtValueONECDT.Format(v), &Any::Text);
    case Row::kHasNDS:
      return Any::Flag(VatFlagRule(v.Value));
    case Row::kElectronicPlace:
      return fmtUserClassifierElPlaceInfo.Format(v);
    case Row::kCustomer:
      return fmtInfoToCustomer.Format(v, ctx).Take();
    case Row::kSBCustomers:
      return fmtInfoToSBCustomer.Format(v, ctx).Take();
    case Row::kSupplier:
      return fmtCounteragentToSupplier.Format(v, ctx).Take();
    case Row::kContractSuppliers: {
      // The type is a list, but the form value gives one supplier, so it is wrapped in a list of
      // one.
      auto supplier = fmtCounteragentToSupplierInfo.Format(v, ctx).Take();
      if (!supplier) return std::unexpected(std::move(supplier.error()));
      return Any::Of(List{std::move(*supplier)});
    }
    case Row::kOnecUid:
      return Wrap(fmtCounteragentToOnecUID.Format(v, ctx), &Any::Text);
    case Row::kNonResident:
      return fmtCounteragentToNonResident.Format(v, ctx).Take();
    case Row::kContact:
      return fmtUserClassifierContact.Format(v, s, ctx).Take();
    case Row::kOrganizer:
      return fmtUserClassifierSBOrganizer.Format(v, s, ctx).Take();
    case Row::kString:
      return Any::Text(v.Value.Absent() ? std::string() : DefaultText(v.Value));
    case Row::kRegionCode:
      return Wrap(fmtOKATOSBRegCode.Format(v), &Any::Int);
    // There is no default label, so a compiler with switch warnings on points out a Row without a
    // case. The error quotes t as given, star included.
    case Row::kNone:
      break;
  }
  return base::Fail(base::Code::kInvalid, fmt::format("Incompatible format type {}", t));
}

// ----- fields

Field Field::Signed(std::int64_t v, std::string_view type) {
  Field f;
  f.kind_ = Kind::kSigned;
  f.type_ = type;
  f.signed_ = v;
  return f;
}

Field Field::Unsigned(std::uint64_t v, std::string_view type) {
  Field f;
  f.kind_ = Kind::kUnsigned;
  f.type_ = type;
  f.unsigned_ = v;
  return f;
}

Field Field::Float(const helper::Decimal& v, std::string_view type) {
  Field f;
  f.kind_ = Kind::kFloat;
  f.type_ = type;
  f.float_ = v;
  return f;
}

Field Field::Text(std::string_view v) {
  Field f;
  f.kind_ = Kind::kText;
  f.type_ = "string";
  f.text_ = v;
  return f;
}

Field Field::Reference(const Field& target) {
  Field f;
  f.kind_ = Kind::kReference;
  // Keeps the address, not a copy, so target must outlive the field.
  f.target_ = &target;
  return f;
}

Field Field::Other(std::string_view type, std::string_view text) {
  Field f;
  f.kind_ = Kind::kOther;
  f.type_ = type;
  f.text_ = text;
  return f;
}

std::string Field::TypeName() const {
  if (kind_ == Kind::kReference) return "*" + target_->TypeName();
  return std::string(type_);
}

std::string FieldText(const Field& field) {
  const Field& f = field.Followed();
  switch (f.kind()) {
    case Field::Kind::kSigned:
      return std::to_string(f.signed_value());
    case Field::Kind::kUnsigned:
      return std::to_string(f.unsigned_value());
    case Field::Kind::kFloat:
      return DefaultText(Any::Of(Float{f.float_value()}));
    case Field::Kind::kText:
    case Field::Kind::kOther:
      return std::string(f.text());
    case Field::Kind::kReference:
      break;
  }
  // A reference to a reference prints as what it refers to, once more.
  return FieldText(f);
}

base::Result<std::uint64_t> ReflectValueUint::Format(const Field& field) const {
  const Field& f = field.Followed();
  switch (f.kind()) {
    case Field::Kind::kUnsigned:
      return f.unsigned_value();
    case Field::Kind::kSigned:
      // A negative number is refused, as the cast would turn it into a huge one.
      if (f.signed_value() >= 0) return static_cast<std::uint64_t>(f.signed_value());
      return base::Fail(base::Code::kInvalid,
                        fmt::format("ReflectValueUint requires a number not below 0, have {}", f.signed_value()));
    case Field::Kind::kText:
      return ParseUint(f.text());
    // A decimal is refused even when whole, so 3.0 gives the error below.
    case Field::Kind::kFloat:
    case Field::Kind::kReference:
    case Field::Kind::kOther:
      break;
  }
  return base::Fail(base::Code::kInvalid,
                    fmt::format("ReflectValueUint requires string or integer, have {}", f.TypeName()));
}

base::Result<helper::Decimal> ReflectValueFloat64::Format(const Field& field) const {
  const Field& f = field.Followed();
  switch (f.kind()) {
    case Field::Kind::kFloat:
      return f.float_value();
    case Field::Kind::kSigned:
    case Field::Kind::kUnsigned: {
      const std::string text = FieldText(f);
      auto d = helper::Decimal::Parse(text);
      if (!d) return Range("ParseFloat", text);
      return *d;
    }
    case Field::Kind::kText:
      return ParseFloat(f.text());
    case Field::Kind::kReference:
    case Field::Kind::kOther:
      break;
  }
  return base::Fail(base::Code::kInvalid,
                    fmt::format("ReflectValueFloat64 requires string or numeric, have {}", f.TypeName()));
}

std::string ReflectValueString::Format(const Field& f) const { return FieldText(f); }

base::Result<std::vector<std::string>> ReflectValueSliceString::Format(const Field& field) const {
  const Field& f = field.Followed();
  if (f.kind() != Field::Kind::kText)
    return base::Fail(base::Code::kInvalid,
                      fmt::format("ReflectValueSliceString requires string, have {}", f.TypeName()));
  std::vector<std::string> out;
  std::string_view rest = f.text();
  // Splits at each ", ": in "a, b" at is 1, and 3 bytes go, the separator's 2 included. "a,b"
  // stays whole, and an empty text gives one empty string.
  for (auto at = rest.find(", "); at != std::string_view::npos; at = rest.find(", ")) {
    out.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + 2);
  }
  out.emplace_back(rest);
  return out;
}

base::Result<Any> ReflectValue(const Field& f) {
  // The kind is taken without following a reference, so a reference is refused here although the
  // readers called below would follow it.
  switch (f.kind()) {
    case Field::Kind::kSigned:
    case Field::Kind::kUnsigned:
      // Signed numbers also go out as unsigned, so -1 is an error.
      return Wrap(fmtReflectValueToUint.Format(f), &Any::Uint);
    case Field::Kind::kFloat: {
      auto d = fmtReflectValueToFloat64.Format(f);
      if (!d) return std::unexpected(std::move(d.error()));
      return Any::Of(Float{*d});
    }
    case Field::Kind::kText:
      return Any::Text(fmtReflectValueToString.Format(f));
    case Field::Kind::kReference:
    case Field::Kind::kOther:
      break;
  }
  return base::Fail(base::Code::kInvalid, "Incompatible format type for ReflectValue");
}

}  // namespace components::integration::formatter
