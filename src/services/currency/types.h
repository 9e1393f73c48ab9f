// Records of the currency service: the currencies the system knows (a table compiled into the
// program) and one exchange rate of a currency on a date.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/record/record.h"

namespace json {
class Writer;
}
namespace tmpl {
class Value;
}

namespace services::currency::types {

// Ids are ISO 4217 numeric codes (643 for the ruble).
struct Currency {
  static constexpr std::string_view kTypeName = "types.Currency";

  std::uint16_t CurrencyID = 0;
  std::string Name;
  std::string CharCode;
  std::uint16_t NumCode = 0;
  std::uint16_t Nominal = 0;  // units the central bank quotes a rate for

  template <class = void>
  static constexpr auto Fields() {
    using Self = Currency;
    return record::Describe(TOLM_FIELD(CurrencyID).Json("i"), TOLM_FIELD(Name).Json("m"),
                            TOLM_FIELD(CharCode).Json("c"), TOLM_FIELD(NumCode).Json("n"),
                            TOLM_FIELD(Nominal).Json("l"));
  }
};

// The 35 currencies the system knows, in the order the pages offer them.
std::span<const Currency> Currencies();
// The row of the id; nullptr when the table lacks it.
const Currency* FindCurrency(std::uint16_t id);

// A rate as 32-bit floating point, written in its shortest 32-bit form ("45.3658"), so it reads
// back as the value the source stated rather than its widened double.
struct Rate {
  float value = 0;

  // Finite and above zero: the only rates worth storing.
  bool IsValid() const;
  // The shortest text that reads back to the same float.
  std::string Text() const;
  // From a real column; NULL or an unreadable text fails.
  base::Result<> Scan(std::optional<std::string_view> source);

  friend bool operator==(const Rate&, const Rate&) = default;
};
void JsonEncode(::json::Writer& w, const Rate& v);
// A JSON number that fits a finite float.
base::Result<> JsonDecode(const nlohmann::json& j, Rate& v);
tmpl::Value ToTemplateValue(const Rate& v);

// "dd.mm.yyyy" (blanks around it ignored when trim is set), a real calendar day.
std::optional<std::chrono::year_month_day> ParseDayMonthYear(std::string_view text, bool trim = false);
// "yyyy-mm-dd", a real calendar day.
std::optional<std::chrono::year_month_day> ParseIsoDate(std::string_view text);
// "yyyy-mm-dd".
std::string IsoDate(std::chrono::year_month_day day);

// Three ASCII letters, or empty when the caller does not know the letter code.
bool ValidCharCode(std::string_view code);

// One rate: rubles for the currency's nominal number of units on a date.
struct Course {
  static constexpr std::string_view kTypeName = "types.Course";

  std::uint16_t CurrencyID = 0;
  std::string CurrencyCode;
  std::string CourseDate;  // "yyyy-mm-dd"
  Rate CourseValue;
  std::uint64_t ChangerID = 0;  // 1 for the automatic import

  bool IsValid() const {
    return CurrencyID != 0 && ChangerID != 0 && ParseIsoDate(CourseDate) && CourseValue.IsValid() &&
           ValidCharCode(CurrencyCode);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Course;
    return record::Describe(TOLM_FIELD(CurrencyID).Json("i").Db("currency_id"),
                            TOLM_FIELD(CurrencyCode).Json("cc").OmitEmpty().Db("currency_code"),
                            TOLM_FIELD(CourseDate).Json("d").Db("course_date"),
                            TOLM_FIELD(CourseValue).Json("v").Db("course_value"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

}  // namespace services::currency::types
