// The exact decimal of quantities and amounts, six decimals. What a person or a peer enters has
// at most 15 significant digits (Parse, FromDouble); what the system stored or computed (a
// column, a database sum, a sum made here, a number another service wrote) is held whole up to
// 30 integer digits. Texts and numbers beyond that are refused, never rounded; sums are exact.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace json {
class Writer;
}

namespace record {
class TapeView;
}

namespace helper {

class Decimal {
 public:
  static constexpr int kScale = 6;           // decimals kept
  static constexpr int kMaxDigits = 15;      // significant digits of input
  static constexpr int kMaxHeldDigits = 30;  // integer digits of a stored or computed value

  // Zero.
  constexpr Decimal() = default;

  // A decimal text: optional sign, digits with an optional point, an optional exponent
  // ("12.5", "-0.000001", "1.5e3", "12.500000" as PostgreSQL writes numeric). Blanks, commas,
  // "Inf", "NaN" and values past the limits are refused with kInvalid.
  static base::Result<Decimal> Parse(std::string_view text);
  // A stored or computed value's text ("19999999999999.980000"): at most six decimals and
  // kMaxHeldDigits integer digits, any number of significant digits.
  static base::Result<Decimal> ParseHeld(std::string_view text);
  // A decimal text the database computed (a sum of products has more decimals), rounded half
  // away from zero to six decimals, then read as ParseHeld reads it.
  static base::Result<Decimal> ParseRounded(std::string_view text);
  // A double by its shortest round-trip text (0.1 is 0.1, 0.1 + 0.2 is 0.30000000000000004 and
  // refused); NaN and infinities are refused.
  static base::Result<Decimal> FromDouble(double v);
  static base::Result<Decimal> FromInt(std::int64_t v);

  // Exact sums and differences; a result past the held limit fails with kInvalid.
  base::Result<Decimal> Plus(const Decimal& other) const;
  base::Result<Decimal> Minus(const Decimal& other) const;
  Decimal Negated() const;

  bool IsZero() const { return units_ == 0; }
  bool IsNegative() const { return units_ < 0; }
  int Sign() const { return units_ < 0 ? -1 : units_ > 0 ? 1 : 0; }

  // The shortest plain text: "12.5", "-3", "0"; never an exponent. JSON numbers are written so.
  std::string Text() const;
  // Six decimals, as "%f" prints: "12.500000"; exact, as six decimals are all a value has.
  std::string Fixed() const;
  // As the "%v" verb prints a number, from the decimal's own digits: the shortest text, in the
  // exponent form ("1.5e+06", "1e-05") from six integer digits on and below 0.0001.
  std::string TextV() const;
  // The nearest double, for display arithmetic only.
  double ToDouble() const;

  // A database column in its text form (numeric as PostgreSQL writes it); NULL is refused.
  base::Result<> Scan(std::optional<std::string_view> column);

  friend bool operator==(const Decimal&, const Decimal&) = default;
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) { return a.units_ <=> b.units_; }

 private:
  __extension__ using Units = __int128;  // millionths
  explicit constexpr Decimal(Units units) : units_(units) {}
  static base::Result<Decimal> Checked(Units units);

  Units units_ = 0;
};

// Integer digits past which RoundText gives up: far beyond any double.
inline constexpr long kMaxRoundedDigits = 400;

// A decimal text (as Decimal::Parse reads it, of any length) written with exactly `decimals`
// decimals, rounded half away from zero on its digits, never through a double:
// ("2.675", 2) is "2.68", ("-0.0000005", 6) is "-0.000001", ("-0.0000004", 6) is "0.000000".
// nullopt for a text that is no number or has more than kMaxRoundedDigits integer digits.
std::optional<std::string> RoundText(std::string_view text, int decimals);

// Written as a JSON number in its shortest text.
void JsonEncode(::json::Writer& w, const Decimal& d);
// A JSON number: an integer exactly, a float by its shortest round-trip text (a double carries
// no more than 15 digits); a text, null or anything else is a type error, a number past the
// limits is invalid input.
base::Result<> JsonDecode(const nlohmann::json& j, Decimal& d);
// The same read straight from a scanned text, whose digits are read whole (what JsonEncode
// wrote); false (d unchanged) where neither reading takes it.
bool JsonDecodeTape(const record::TapeView& j, Decimal& d);

}  // namespace helper
