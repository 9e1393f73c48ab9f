/*
 * Keeps a decimal as a signed 128-bit count of millionths and converts it from and to text, JSON,
 * doubles and database columns. Texts go through ReadDigits, which splits them into significant
 * digits and a power of ten; Parse and ParseHeld then apply their limits and scale the digits to
 * millionths, while RoundText rounds on the digits alone. Sums and differences pass Checked, so a
 * result past the held limit is an error. Output text is made from the integer itself.
 */
#include "helper/decimal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/json/writer.h"
#include "platform/record/json_tape.h"

namespace helper {

namespace {

__extension__ using Wide = __int128;

// Fits for n up to 38, as the signed 128-bit range ends near 1.7e38; the largest power taken here
// is 36.
constexpr Wide Pow10(int n) {
  Wide p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

constexpr Wide kOne = Pow10(Decimal::kScale);
// The room of stored and computed values; a sum of two still fits the 128 bits.
constexpr Wide kHeldLimit = Pow10(Decimal::kMaxHeldDigits + Decimal::kScale);

// Only the first 64 bytes of the text are quoted, so that a huge input cannot swell the message.
std::unexpected<base::Error> Refuse(std::string_view text, std::string_view why) {
  return base::Fail(base::Code::kInvalid, "\"" + std::string(text.substr(0, 64)) + "\" " + std::string(why));
}

// Takes values of zero and above only: a negative remainder would give characters below '0'.
// Digits come out lowest first, hence the reversal.
std::string DigitText(Wide v) {
  if (v == 0) return "0";
  std::string s;
  for (; v != 0; v /= 10) s += static_cast<char>('0' + static_cast<int>(v % 10));
  std::reverse(s.begin(), s.end());
  return s;
}

// A decimal text split into its significant digits (no leading zeros) and the power of ten
// just above the first of them: "-0.0125" is {true, "125", -1}, "1.5e3" is {false, "15", 4}.
struct Digits10 {
  bool negative = false;
  std::string digits;
  long point = 0;
};

std::optional<Digits10> ReadDigits(std::string_view text) {
  Digits10 out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  bool any_digit = false, seen_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      any_digit = true;
      // Leading zeros are not stored, but after the point each one moves the first digit down a
      // place: "0.0125" ends with point at -1.
      if (out.digits.empty() && c == '0') {
        if (seen_point) --out.point;
        continue;
      }
      out.digits += c;
      if (!seen_point) ++out.point;
    } else {
      break;
    }
  }
  if (!any_digit) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    long exponent = 0;
    bool exp_digit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      exp_digit = true;
      // The cap keeps a long run of exponent digits from overflowing.
      exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
    }
    if (!exp_digit) return std::nullopt;
    out.point += exp_negative ? -exponent : exponent;
  }
  if (i != text.size()) return std::nullopt;
  // Zero has no first digit, so its point is reset; otherwise RoundText would refuse "0e500" as
  // too large.
  if (out.digits.empty()) out.point = 0;
  return out;
}

}  // namespace

std::optional<std::string> RoundText(std::string_view text, int decimals) {
  auto read = ReadDigits(text);
  // The bound on point also limits the zeros appended below: "1e100000" stops here.
  if (!read || decimals < 0 || read->point > kMaxRoundedDigits) return std::nullopt;
  const std::string& digits = read->digits;
  const auto scale = static_cast<std::size_t>(decimals);
  // Kept are the digits down to the last decimal; the next one decides the rounding.
  const long keep = read->point + decimals;
  std::string units;  // the rounded magnitude in units of the last decimal
  // With a negative keep the first digit lies at least two places below the last decimal, so the
  // result is zero: "0.0004" to 2 decimals has keep -1. At keep 0 that digit still decides:
  // "0.005" becomes "0.01".
  if (keep >= 0) {
    const auto kept = static_cast<std::size_t>(keep);
    units = digits.substr(0, std::min(kept, digits.size()));
    units.append(kept - units.size(), '0');
    if (kept < digits.size() && digits[kept] >= '5') {
      // The carry turns nines into zeros and may add a digit: "9.995" to 2 decimals goes from
      // "999" to "1000", written "10.00".
      std::size_t k = units.size();
      while (k > 0 && units[k - 1] == '9') units[--k] = '0';
      if (k == 0)
        units.insert(units.begin(), '1');
      else
        ++units[k - 1];
    }
  }
  const std::size_t first = units.find_first_not_of('0');
  units.erase(0, first == std::string::npos ? units.size() : first);
  const bool zero = units.empty();
  // At least one digit must stand before the point: "5" with scale 2 becomes "005", then "0.05".
  if (units.size() < scale + 1) units.insert(0, scale + 1 - units.size(), '0');
  std::string out = read->negative && !zero ? "-" : "";
  out.append(units, 0, units.size() - scale);
  if (scale > 0) {
    out += '.';
    out.append(units, units.size() - scale);
  }
  return out;
}

// The limit itself is refused. Both operands of a sum are below it, so the sum cannot overflow
// before this test.
base::Result<Decimal> Decimal::Checked(Units units) {
  Units magnitude = units < 0 ? -units : units;
  if (magnitude >= kHeldLimit) return base::Fail(base::Code::kInvalid, "the number has more than 30 integer digits");
  return Decimal(units);
}

base::Result<Decimal> Decimal::Parse(std::string_view text) {
  auto read = ReadDigits(text);
  if (!read) return Refuse(text, "is not a number");
  std::string& digits = read->digits;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Trailing zeros are gone by now, so "12.500000" counts as three digits and an empty list means
  // zero.
  if (digits.empty()) return Decimal();
  if (static_cast<long>(digits.size()) > kMaxDigits) return Refuse(text, "has more than 15 significant digits");
  const long decimals = static_cast<long>(digits.size()) - read->point;
  if (decimals > kScale) return Refuse(text, "has more than six decimals");
  // Few digits can still make a large number: "1e20" has one digit but point 21.
  if (read->point > kMaxDigits) return Refuse(text, "has more than 15 integer digits");
  Units units = 0;
  for (char c : digits) units = units * 10 + (c - '0');
  // "12.5" has digits 125 and one decimal, so it becomes 125 * 10^5 millionths; "1500" has digits
  // 15 and decimals -2, so 15 * 10^8.
  units *= Pow10(static_cast<int>(kScale - decimals));
  return Decimal(read->negative ? -units : units);
}

base::Result<Decimal> Decimal::ParseHeld(std::string_view text) {
  auto read = ReadDigits(text);
  if (!read) return Refuse(text, "is not a number");
  std::string& digits = read->digits;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return Decimal();
  const long decimals = static_cast<long>(digits.size()) - read->point;
  if (decimals > kScale) return Refuse(text, "has more than six decimals");
  // At most 30 integer digits and six decimals leave no more than 36 digits, so the value stays
  // below kHeldLimit without Checked.
  if (read->point > kMaxHeldDigits) return Refuse(text, "has more than 30 integer digits");
  Units units = 0;
  for (char c : digits) units = units * 10 + (c - '0');
  units *= Pow10(static_cast<int>(kScale - decimals));
  return Decimal(read->negative ? -units : units);
}

base::Result<Decimal> Decimal::ParseRounded(std::string_view text) {
  auto rounded = RoundText(text, kScale);
  if (!rounded) return Refuse(text, "is not a number");
  // The integer digits are counted after rounding, so a carry into a 31st digit is refused.
  return ParseHeld(*rounded);
}

base::Result<Decimal> Decimal::FromDouble(double v) {
  if (!std::isfinite(v)) return base::Fail(base::Code::kInvalid, "the number is not finite");
  return Parse(json::FormatFloat(v));
}

// Widened before the multiplication, which would overflow 64 bits for large v.
base::Result<Decimal> Decimal::FromInt(std::int64_t v) { return Checked(static_cast<Units>(v) * kOne); }

base::Result<Decimal> Decimal::Plus(const Decimal& other) const { return Checked(units_ + other.units_); }

base::Result<Decimal> Decimal::Minus(const Decimal& other) const { return Checked(units_ - other.units_); }

Decimal Decimal::Negated() const { return Decimal(-units_); }

std::string Decimal::Text() const {
  // Fixed always writes a point, which stops the trimming before the zeros of the integer part:
  // "100.000000" becomes "100." and then "100".
  std::string out = Fixed();
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

std::string Decimal::Fixed() const {
  Units magnitude = units_ < 0 ? -units_ : units_;
  std::string out = units_ < 0 ? "-" : "";
  out += DigitText(magnitude / kOne);
  std::string fraction = DigitText(magnitude % kOne);
  out += '.';
  // DigitText drops leading zeros: 0.05 leaves 50000, five digits, and gets one zero back.
  out.append(static_cast<std::size_t>(kScale) - fraction.size(), '0');
  out += fraction;
  return out;
}

std::string Decimal::TextV() const {
  // Zero must leave here, since trimming its only digit below would empty the string.
  if (units_ == 0) return "0";
  const Units magnitude = units_ < 0 ? -units_ : units_;
  std::string digits = DigitText(magnitude);  // in millionths
  // The power of ten just above the first digit, then the digits without trailing zeros.
  const long point = static_cast<long>(digits.size()) - kScale;
  while (digits.back() == '0') digits.pop_back();
  const long exp = point - 1;
  std::string out = units_ < 0 ? "-" : "";
  // 999999 and 0.0001 stay plain; 1500000 has exp 6 and gives "1.5e+06", 0.00001 has exp -5 and
  // gives "1e-05".
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    const long e = exp < 0 ? -exp : exp;
    out += exp < 0 ? "e-" : "e+";
    if (e < 10) out += '0';
    out += std::to_string(e);
    return out;
  }
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  const auto whole = static_cast<std::size_t>(point);
  // Puts back the trimmed zeros of a whole number: 1500 has digits "15" and whole 4.
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

double Decimal::ToDouble() const { return std::stod(Text()); }

base::Result<> Decimal::Scan(std::optional<std::string_view> column) {
  if (!column) return base::Fail("Incompatible type for Decimal");
  // Parsed apart first, so a refused column leaves the old value in place.
  auto read = ParseHeld(*column);
  if (!read) return std::unexpected(read.error());
  *this = *read;
  return {};
}

void JsonEncode(json::Writer& w, const Decimal& d) { w.Raw(d.Text()); }

base::Result<> JsonDecode(const nlohmann::json& j, Decimal& d) {
  base::Result<Decimal> read =
      base::Fail(base::Code::kInvalid, "json: cannot unmarshal " + std::string(j.type_name()) + " into a decimal");
  // Unsigned is asked first because is_number_integer is true for it too, and a value above the
  // signed 64-bit range would be read wrongly.
  if (j.is_number_unsigned())
    read = Decimal::ParseHeld(std::to_string(j.get<std::uint64_t>()));
  else if (j.is_number_integer())
    read = Decimal::ParseHeld(std::to_string(j.get<std::int64_t>()));
  else if (j.is_number_float())
    read = Decimal::FromDouble(j.get<double>());
  if (!read) return std::unexpected(read.error());
  d = *read;
  return {};
}

bool JsonDecodeTape(const record::TapeView& j, Decimal& d) {
  base::Result<Decimal> read = base::Fail(base::Code::kInvalid, "not a number");
  const record::TapeNode& n = j.Node();
  if (n.kind == record::TapeKind::kUnsigned) {
    read = Decimal::ParseHeld(std::to_string(n.number.u));
  } else if (n.kind == record::TapeKind::kInteger) {
    read = Decimal::ParseHeld(std::to_string(n.number.i));
  } else if (n.kind == record::TapeKind::kFloat) {
    // The number's own digits ("19999999999999.98" as a service wrote a sum); a text with more
    // decimals or an exponent past them goes through the double, as JsonDecode reads it.
    read = Decimal::ParseHeld(j.Raw());
    // "0.10000000000000000001" fails above for its decimals, but its double is 0.1 and is taken.
    if (!read) read = Decimal::FromDouble(n.number.d);
  }
  if (!read) return false;
  d = *read;
  return true;
}

}  // namespace helper
