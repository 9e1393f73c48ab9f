#include "helper/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "helper/naming.h"
#include "helper/text.h"
#include "platform/base/ascii.h"

namespace helper {

namespace {

using base::EqualFold;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal floating-point text: optional sign, digits with an optional
// point, optional exponent; also "inf", "infinity" and "nan" in any letter case.
// nullopt when the text is no number or its magnitude is beyond a double.
std::optional<double> ParseFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (EqualFold(body, "nan")) {
    if (body.size() != s.size()) return std::nullopt;  // a signed NaN is no number
    return std::nan("");
  }
  // Validate the syntax ourselves; from_chars alone would accept a prefix.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && IsDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsDigit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && IsDigit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow (no number) from underflow (zero): find the decimal
    // exponent of the first significant digit.
    long long position = 0;  // power of ten of the first significant digit
    bool seen_point = false, found = false;
    long long int_digits = 0, lead_zeros_after_point = 0;
    std::size_t k = 0;
    for (; k < body.size() && body[k] != 'e' && body[k] != 'E'; ++k) {
      if (body[k] == '.') {
        seen_point = true;
        continue;
      }
      if (!found && body[k] == '0') {
        if (seen_point) ++lead_zeros_after_point;
        continue;
      }
      if (!found) found = true;
      if (!seen_point) ++int_digits;
    }
    if (!found) return negative ? -0.0 : 0.0;
    position = int_digits > 0 ? int_digits - 1 : -(lead_zeros_after_point + 1);
    long long exponent = 0;
    if (k < body.size()) {
      std::string_view e = body.substr(k + 1);
      bool e_negative = false;
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
        e_negative = e[0] == '-';
        e.remove_prefix(1);
      }
      for (char c : e) {
        if (exponent < 100000) exponent = exponent * 10 + (c - '0');
      }
      if (e_negative) exponent = -exponent;
    }
    if (position + exponent > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

std::string Join(std::span<const std::string> texts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += sep;
    out += texts[i];
  }
  return out;
}

// "-1234567.50" -> "-1 234 567.50": spaces between groups of three of the integer part.
std::string GroupDigits(std::string_view fixed) {
  std::string out;
  std::string_view sign, digits = fixed, rest;
  if (!digits.empty() && digits[0] == '-') {
    sign = digits.substr(0, 1);
    digits.remove_prefix(1);
  }
  if (const auto point = digits.find('.'); point != std::string_view::npos) {
    rest = digits.substr(point);
    digits = digits.substr(0, point);
  }
  out += sign;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  out += rest;
  return out;
}

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-Inf" : "+Inf";
}

// Form rule: 0 for one, 1 for two to four, 2 for the rest and for 11 to 19.
std::size_t FormIndex(std::uint64_t n) {
  const auto tens = n % 100;
  if (tens >= 11 && tens <= 19) return 2;
  const auto units = n % 10;
  if (units == 1) return 0;
  if (units >= 2 && units <= 4) return 1;
  return 2;
}

constexpr std::array<std::string_view, 20> kNumerals = {
    "",           "один",        "два",        "три",          "четыре",
    "пять",       "шесть",       "семь",       "восемь",       "девять",
    "десять",     "одиннадцать", "двенадцать", "тринадцать",   "четырнадцать",
    "пятнадцать", "шестнадцать", "семнадцать", "восемнадцать", "девятнадцать"};

constexpr std::array<std::string_view, 10> kTens = {"",          "",           "двадцать",  "тридцать",    "сорок",
                                                    "пятьдесят", "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};

constexpr std::array<std::string_view, 10> kHundreds = {"",        "сто",      "двести",  "триста",    "четыреста",
                                                        "пятьсот", "шестьсот", "семьсот", "восемьсот", "девятьсот"};

struct Scale {
  std::array<std::string_view, 3> forms;
};

// Index 1 is thousands, up to 4 for trillions; index 0 (units) has no word.
constexpr std::array<Scale, 5> kScales = {{
    {{"", "", ""}},
    {{"тысяча", "тысячи", "тысяч"}},
    {{"миллион", "миллиона", "миллионов"}},
    {{"миллиард", "миллиарда", "миллиардов"}},
    {{"триллион", "триллиона", "триллионов"}},
}};

constexpr std::uint64_t kMaxWhole = 999'999'999'999'999ULL;

void AddWord(std::vector<std::string>& words, std::string_view w) {
  if (!w.empty()) words.emplace_back(w);
}

// Words of a group of three digits; one and two of the units digit are given.
void GroupWords(std::vector<std::string>& words, unsigned g, std::string_view one, std::string_view two) {
  AddWord(words, kHundreds[g / 100]);
  const unsigned rest = g % 100;
  if (rest >= 10 && rest <= 19) {
    AddWord(words, kNumerals[rest]);
    return;
  }
  AddWord(words, kTens[rest / 10]);
  const unsigned units = rest % 10;
  if (units == 1)
    AddWord(words, one);
  else if (units == 2)
    AddWord(words, two);
  else
    AddWord(words, kNumerals[units]);
}

// The joined texts as a finite decimal number with the given decimals, or nullopt with
// `value` the double read (NaN or an infinity) or nothing when they are no number.
std::optional<std::string> FormatFixed(std::span<const std::string> texts, int decimals, std::optional<double>& value) {
  const std::string joined = Join(texts, "");
  value = ParseFloat(joined);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // The double only told a number from no number; the digits come from the text.
  return RoundText(joined, decimals);
}

}  // namespace

std::string FormatNumber(std::span<const std::string> texts) {
  std::optional<double> value;
  const auto fixed = FormatFixed(texts, 6, value);
  // Infinities and NaN are kept as typed, like any other text that is no number.
  if (!fixed) return Join(texts, " ");
  std::string out = GroupDigits(*fixed);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  if (const auto point = out.find('.'); point != std::string::npos) out[point] = ',';
  return out;
}

std::string FormatNumber(std::string_view text) {
  const std::string one(text);
  return FormatNumber(std::span<const std::string>(&one, 1));
}

std::string FormatNumber(const Decimal& d) { return FormatNumber(d.Text()); }

std::string FormatPrice(std::span<const std::string> texts) {
  std::optional<double> value;
  const auto fixed = FormatFixed(texts, 2, value);
  if (!value) return Join(texts, " ");
  if (!fixed) return NonFinite(*value);
  std::string out = GroupDigits(*fixed);
  if (out.ends_with(".00")) out.resize(out.size() - 3);
  if (const auto point = out.find('.'); point != std::string::npos) out[point] = ',';
  return out;
}

std::string FormatPrice(std::string_view text) {
  const std::string one(text);
  return FormatPrice(std::span<const std::string>(&one, 1));
}

std::string FormatPrice(const Decimal& d) { return FormatPrice(d.Text()); }

base::Result<std::string> NumInWords(double fSum, int currency) {
  auto naming = Naming(currency);
  if (!naming) return std::unexpected(naming.error());
  const Nc& nc = *naming;

  // Callers pass amounts of zero and above; anything else is refused rather
  // than written with a sign that no table has.
  if (std::isnan(fSum) || fSum < 0) return base::Fail("Сумма должна быть неотрицательным числом");

  const double whole = std::trunc(fSum);
  if (whole > static_cast<double>(kMaxWhole)) {
    return base::Fail("Число должно быть меньше квадриллиона");
  }
  const auto w = static_cast<std::uint64_t>(whole);
  const double cents = 100.0 * (fSum - whole);
  double cents_whole = std::floor(cents);
  if (cents - cents_whole >= 0.5) cents_whole += 1;
  const auto m = static_cast<std::uint64_t>(cents_whole);
  if (m > 99) return base::Fail("Получилось больше 99 копеек, что-то не так");

  const bool count_mode = currency < 0;
  std::vector<std::string> words;
  if (w > 0) {
    std::array<unsigned, 5> groups{};
    std::uint64_t rest = w;
    for (auto& g : groups) {
      g = static_cast<unsigned>(rest % 1000);
      rest /= 1000;
    }
    for (std::size_t i = groups.size(); i-- > 0;) {
      const unsigned g = groups[i];
      if (g == 0) continue;
      std::string_view one = "один", two = "два";
      if (i == 1) {
        one = "одна";
        two = "две";
      } else if (i == 0 && count_mode) {
        one = nc.MF[0];
        two = nc.MF[1];
      }
      GroupWords(words, g, one, two);
      if (i > 0) AddWord(words, kScales[i].forms[FormIndex(g)]);
    }
    AddWord(words, ToLower(nc.Full[FormIndex(w)]));
  }
  if (m > 0) {
    GroupWords(words, static_cast<unsigned>(m), nc.MF[0], nc.MF[1]);
    AddWord(words, ToLower(nc.Unit[FormIndex(m)]));
  }

  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

double Round(double f) {
  if (f < 0) return std::ceil(f - 0.5);
  return std::floor(f + 0.5);
}

double RoundPrecision(double f, int prec) {
  const double power = std::pow(10.0, prec);
  return Round(f * power) / power;
}

}  // namespace helper
