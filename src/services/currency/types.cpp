/*
 * Holds the compiled-in currency list and converts rates and calendar dates between their stored
 * text, JSON and in-memory forms. The list is built once and handed out as a span or a row
 * pointer, so lookups share the same rows. A rate comes in through Scan or JsonDecode and goes out
 * through Text, which JSON and templates both use, so the two show identical digits. Both date
 * parsers check the fixed layout first, then the digits, then the calendar, and report failure as
 * an empty optional.
 */
#include "services/currency/types.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/json/writer.h"
#include "platform/tmpl/value.h"

namespace services::currency::types {

namespace {

// The id fills both CurrencyID and NumCode, so the two cannot drift apart within the table.
Currency Row(std::uint16_t id, const char* code, std::uint16_t nominal, const char* name) {
  return Currency{.CurrencyID = id, .Name = name, .CharCode = code, .NumCode = id, .Nominal = nominal};
}

const std::array<Currency, 35>& Table() {
  // Built on the first call and kept until the program ends, so pointers and spans into it stay
  // valid for callers. The size is part of the type: a row too many does not compile, while a row
  // too few leaves a default row with id 0 at the end.
  static const std::array<Currency, 35> table{
      Row(643, "RUB", 1, "Рубль"),
      Row(36, "AUD", 1, "Австралийский доллар"),
      Row(944, "AZN", 1, "Азербайджанский манат"),
      Row(826, "GBP", 1, "Фунт стерлингов Соединенного королевства"),
      Row(51, "AMD", 100, "Армянский драм"),
      Row(933, "BYN", 1, "Белорусский рубль"),
      Row(975, "BGN", 1, "Болгарский лев"),
      Row(986, "BRL", 1, "Бразильский реал"),
      Row(348, "HUF", 100, "Венгерских форинтов"),
      Row(344, "HKD", 10, "Гонконгский доллар"),
      Row(208, "DKK", 10, "Датская крона"),
      Row(840, "USD", 1, "Доллар США"),
      Row(978, "EUR", 1, "Евро"),
      Row(356, "INR", 100, "Индийская рупия"),
      Row(398, "KZT", 100, "Казахстанский тенге"),
      Row(124, "CAD", 1, "Канадский доллар"),
      Row(417, "KGS", 100, "Киргизский сом"),
      Row(156, "CNY", 10, "Китайский юань"),
      Row(498, "MDL", 10, "Молдавский лев"),
      Row(578, "NOK", 10, "Норвежская крона"),
      Row(985, "PLN", 1, "Польский злотый"),
      Row(946, "RON", 1, "Румынский лей"),
      Row(960, "XDR", 1, "СДР (специальные права заимствования)"),
      Row(702, "SGD", 1, "Сингапурский доллар"),
      Row(972, "TJS", 10, "Таджикский сомони"),
      Row(949, "TRY", 1, "Турецкая лира"),
      Row(934, "TMT", 1, "Новый туркменский манат"),
      Row(860, "UZS", 1000, "Узбекский сум"),
      Row(980, "UAH", 10, "Украинская гривна"),
      Row(203, "CZK", 10, "Чешская крона"),
      Row(752, "SEK", 10, "Шведская крона"),
      Row(756, "CHF", 1, "Швейцарский франк"),
      Row(710, "ZAR", 10, "Южноафриканский рэнд"),
      Row(410, "KRW", 1000, "Вон Республики Корея"),
      Row(392, "JPY", 100, "Японская иена"),
  };
  return table;
}

// Accepts plain digits alone, so signs and blanks fail. There is no overflow check: the callers
// pass two or four characters, which caps the result at 9999. On failure out may hold a partial
// number.
bool Digits(std::string_view text, unsigned& out) {
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return !text.empty();
}

// Years from 1: the database has no year 0.
std::optional<std::chrono::year_month_day> Civil(unsigned y, unsigned m, unsigned d) {
  if (y == 0) return std::nullopt;
  std::chrono::year_month_day day{std::chrono::year(static_cast<int>(y)), std::chrono::month(m), std::chrono::day(d)};
  // Rejects days the month lacks: 29.02.2023 fails while 29.02.2024 passes.
  if (!day.ok()) return std::nullopt;
  return day;
}

}  // namespace

std::span<const Currency> Currencies() { return Table(); }

const Currency* FindCurrency(std::uint16_t id) {
  for (const Currency& c : Table())
    if (c.CurrencyID == id) return &c;
  return nullptr;
}

bool Rate::IsValid() const { return std::isfinite(value) && value > 0; }

std::string Rate::Text() const {
  std::array<char, 64> buf{};
  // Without a format or precision, to_chars picks the shortest form that reads back exactly, which
  // may be an exponent: 1e10 comes out as "1e+10".
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

base::Result<> Rate::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail(base::Code::kInternal, "course_value: NULL");
  float v = 0;
  auto [end, ec] = std::from_chars(source->data(), source->data() + source->size(), v);
  // The whole text must be consumed: "45.3x" parses up to the x and is refused. The member is
  // assigned after this check, so a failed scan keeps the old rate.
  if (ec != std::errc() || end != source->data() + source->size())
    return base::Fail(base::Code::kInternal, fmt::format("course_value: \"{}\" is not a number", *source));
  value = v;
  return {};
}

void JsonEncode(json::Writer& w, const Rate& v) {
  if (!std::isfinite(v.value)) return w.Float(static_cast<double>(v.value));  // marks the writer failed
  w.Raw(v.Text());
}

base::Result<> JsonDecode(const nlohmann::json& j, Rate& v) {
  if (!j.is_number()) return base::Fail(base::Code::kInvalid, "rate: not a number");
  const double d = j.get<double>();
  const auto f = static_cast<float>(d);
  // A number such as 1e39 is finite as a double but too large for a float, hence both checks. Zero
  // and negative rates pass here; IsValid is what refuses them.
  if (!std::isfinite(d) || !std::isfinite(f)) return base::Fail(base::Code::kInvalid, "rate: out of range");
  v.value = f;
  return {};
}

tmpl::Value ToTemplateValue(const Rate& v) { return tmpl::Value::From(v.Text()); }

std::optional<std::chrono::year_month_day> ParseDayMonthYear(std::string_view text, bool trim) {
  if (trim) {
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
      text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
      text.remove_suffix(1);
  }
  unsigned d = 0, m = 0, y = 0;
  // The length is tested first, which keeps the two index reads within the text.
  if (text.size() != 10 || text[2] != '.' || text[5] != '.') return std::nullopt;
  if (!Digits(text.substr(0, 2), d) || !Digits(text.substr(3, 2), m) || !Digits(text.substr(6, 4), y))
    return std::nullopt;
  return Civil(y, m, d);
}

std::optional<std::chrono::year_month_day> ParseIsoDate(std::string_view text) {
  unsigned d = 0, m = 0, y = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!Digits(text.substr(0, 4), y) || !Digits(text.substr(5, 2), m) || !Digits(text.substr(8, 2), d))
    return std::nullopt;
  return Civil(y, m, d);
}

// Zero padding gives the fixed ten characters that ParseIsoDate demands: 5 March 2024 becomes
// "2024-03-05".
std::string IsoDate(std::chrono::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

bool ValidCharCode(std::string_view code) {
  if (code.empty()) return true;
  if (code.size() != 3) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

}  // namespace services::currency::types
