/*
 * Compares the stored value of a field with a control value, both given as text or labels, and
 * reports a relation that does not hold as an error. ValueCheck picks one of four comparisons by
 * the field's kind: texts, references, dates or numbers. Each fetches the value by its alias,
 * converts both sides and applies the operator. Dates become seconds since the epoch in the local
 * zone, with the calendar helpers used for adding days. Nothing is kept between calls, but results
 * for relative dates depend on the current time.
 */
#include "lib/procedure/meta/form/validator/value_check.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "helper/text.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "lib/procedure/text.h"
#include "platform/logger/log.h"

namespace lib::procedure::meta::form::validator {

namespace {

// Failures share one code, so only the text separates a relation that does not hold ("FAILED")
// from input that could not be compared.
base::Result<> Fail(std::string text) { return base::Fail(base::Code::kInvalid, std::move(text)); }

base::Result<> Held(bool holds) { return holds ? base::Result<>() : Fail("FAILED"); }

std::string Odd(std::string_view ph) { return fmt::format("Что-то не так с проверкой элемента {}", ph); }

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end of a year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Subtracting 399 for negative years makes the division round down, which keeps yoe within 0 to
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March to July have 153 days, and the pattern repeats, so this formula gives the days before
  // the month. For 1 January m + 9 is 10, and (1530 + 2) / 5 gives 306 days since 1 March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count of days from 1 March of year 0 to 1970-01-01. For that date era is 4 and
  // doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reverses DaysFromCivil with the same March-based years; the time of day stays 0 for the caller
// to fill in.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The leap days passed so far are taken out before dividing by 365; otherwise days near the end
  // of the era would land in the wrong year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp 0 is March, so 10 and 11 are January and February; the year set below is then one higher.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  Civil c;
  c.year = static_cast<int>(y + (m <= 2));
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  return c;
}

// Seconds since the epoch of a wall-clock time in the local zone.
std::int64_t LocalMoment(const Civil& c) {
  std::tm t{};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = c.second;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  std::time_t at = std::mktime(&t);
  if (at == static_cast<std::time_t>(-1)) {
    // Outside what the zone data covers: read as UTC.
    return DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) * 86400 + c.hour * 3600 +
           c.minute * 60 + c.second;
  }
  return static_cast<std::int64_t>(at);
}

// Seconds are left at 0, so "now" means the start of the current minute.
Civil LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  Civil c;
  c.year = t.tm_year + 1900;
  c.month = t.tm_mon + 1;
  c.day = t.tm_mday;
  c.hour = t.tm_hour;
  c.minute = t.tm_min;
  return c;
}

// Writes the form that ReadMoment accepts, so a computed control date can be read back like a
// typed one.
std::string DateTimeText(const Civil& c) {
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", c.day, c.month, c.year, c.hour, c.minute);
}

std::string MomentText(std::int64_t at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  // Serves the log line of the date comparison; strftime returns 0 when the text does not fit,
  // which gives "".
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &local);
  return std::string(buf, n);
}

// "add N days" anywhere in the text: the digits as written, with their sign.
std::optional<std::string> AddDays(std::string_view text) {
  // The search resumes one character further after a miss, so in "add x, add 5 days" the second
  // "add " is still found.
  for (std::size_t at = text.find("add "); at != std::string_view::npos; at = text.find("add ", at + 1)) {
    std::size_t i = at + 4;
    const std::size_t from = i;
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // At least one digit and then " days" are needed: "add -3 days" gives "-3", while "add 5 day"
    // is passed over.
    if (i == digits || !text.substr(i).starts_with(" days")) continue;
    return std::string(text.substr(from, i - from));
  }
  return std::nullopt;
}

// A date alone means local midnight. Seconds are not accepted here, unlike in the date-time
// validator.
std::optional<std::int64_t> ReadMoment(std::string_view text) {
  if (auto d = ParseDate(text)) return LocalMoment(*d);
  if (auto dt = ParseDateTime(text, false)) return LocalMoment(*dt);
  return std::nullopt;
}

bool Ordered(std::string_view eq) {
  return eq == "<" || eq == "<=" || eq == "==" || eq == "!=" || eq == ">=" || eq == ">";
}

base::Result<> Texts(const EntityValues& values, std::string_view eq, std::string_view ph, std::string_view v) {
  if (eq != "==" && eq != "!=") return Fail("Текст и чекбокс можно проверить только == и !=");
  const auto& stored = values.ValueOf(ph);
  if (!stored.is_string()) return Fail(Odd(ph));
  // Both sides go through the same trimming and lowering, so " Yes " equals "yes".
  const bool same = helper::ToLower(TrimBlanks(stored.get_ref<const std::string&>())) == helper::ToLower(TrimBlanks(v));
  return Held(eq == "==" ? same : !same);
}

// Reduces a label or control to a comparable form: "[[Moscow]]" becomes "moscow". Blanks inside
// the brackets stay, since trimming comes first.
std::string Reference(std::string_view text) {
  std::string lowered = helper::ToLower(TrimBlanks(text));
  std::string_view s = lowered;
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return std::string(s);
}

base::Result<> References(const EntityValues& values, std::string_view eq, std::string_view ph, std::string_view v) {
  if (eq != "==" && eq != "!=") return Fail("Справочники можно проверить только == и !=");
  auto it = values.find(ph);
  const nlohmann::json* labels = it == values.end() ? nullptr : &it->second.Label;
  if (labels == nullptr || !labels->is_array()) return Fail(Odd(ph));
  // An empty list of labels satisfies both == and !=.
  if (labels->empty()) return {};
  const std::string control = Reference(v);
  bool found = false;
  // One matching label decides: with labels "A" and "B" and control "b", == holds and != does not.
  for (const auto& label : *labels) found = found || Reference(GeneralText(label)) == control;
  if (eq == "==" ? found : !found) return {};
  return Fail(fmt::format("Какое-то из значений справочника {} не ({}) контрольному '{}' при проверке", ph, eq, v));
}

base::Result<> Dates(const EntityValues& values, std::string_view eq, std::string_view ph, std::string_view v) {
  const auto& stored = values.ValueOf(ph);
  if (!stored.is_string()) return Fail(Odd(ph));
  const std::string& text = stored.get_ref<const std::string&>();
  std::string control(v);
  // Relative controls are turned into date text first, so they take the same path through
  // ReadMoment as written dates.
  if (control == "now") control = DateTimeText(LocalNow());
  if (auto days = AddDays(control)) {
    std::int32_t n = 0;
    auto [end, ec] = std::from_chars(days->data(), days->data() + days->size(), n);
    // A count beyond 32 bits ends here. The whole of days must be consumed.
    if (ec != std::errc() || end != days->data() + days->size())
      return Fail(fmt::format("Не понятно, сколько добавить к дате \"{}\"", *days));
    // The shift is made in calendar days, not in seconds, so the clock time stays the same across
    // a daylight saving change. Two days after 28.02.2024 is 01.03.2024.
    Civil now = LocalNow();
    Civil later =
        CivilFromDays(DaysFromCivil(now.year, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day)) + n);
    later.hour = now.hour;
    later.minute = now.minute;
    control = DateTimeText(later);
  }
  std::int64_t value = 0;
  // An empty stored date counts as very early, so "<" holds against a present-day control, and ">"
  // does not.
  if (text.empty()) {
    value = DaysFromCivil(1, 1, 1) * 86400;  // the first day of year 1
  } else if (auto read = ReadMoment(text)) {
    value = *read;
  } else {
    return Fail(fmt::format("Это не дата в формате 02.01.2006 и не дата в формате 02.01.206 15:04 \"{}\"", text));
  }
  auto against = ReadMoment(control);
  if (!against)
    return Fail(fmt::format(
        "Контрольная дата - не дата в формате 02.01.2006 и не дата в формате 02.01.206 15:04 \"{}\"", control));
  logger::Print(fmt::format("Comparing values: {} {} {}", MomentText(value), eq, MomentText(*against)));
  if (eq == "<") return Held(value < *against);
  if (eq == ">") return Held(value > *against);
  // Both sides are whole seconds, so value < against + 1 means the same as value <= against; the
  // next line mirrors it.
  if (eq == "<=") return Held(value < *against + 1);
  if (eq == ">=") return Held(value + 1 > *against);
  if (eq == "==") return Held(value == *against);
  if (eq == "!=") return Held(value != *against);
  return Fail(fmt::format("Это не оператор сравнения \"{}\"", eq));
}

base::Result<> Numbers(const EntityValues& values, std::string_view eq, std::string_view ph, std::string_view v) {
  const auto& stored = values.ValueOf(ph);
  if (!stored.is_string()) return Fail(Odd(ph));
  const std::string& text = stored.get_ref<const std::string&>();
  std::string_view trimmed = TrimBlanks(text);
  // A blank stored value counts as 0; a blank control gets no such treatment and is an error.
  auto value = ParseNumber(trimmed.empty() ? std::string_view("0") : trimmed);
  if (!value) return Fail(fmt::format("Значение не float {}", text));
  auto against = ParseNumber(TrimBlanks(v));
  if (!against) return Fail(fmt::format("Контольное значение не float {}", v));
  // The operator is checked before the comparisons, so the last return can only be ">".
  if (!Ordered(eq)) return Fail(fmt::format("Это не оператор сравнения \"{}\"", eq));
  if (eq == "<") return Held(*value < *against);
  if (eq == "<=") return Held(*value <= *against);
  // The numbers are compared, not their texts, so "1.50" equals "1.5"; there is no tolerance.
  if (eq == "==") return Held(*value == *against);
  if (eq == "!=") return Held(*value != *against);
  if (eq == ">=") return Held(*value >= *against);
  return Held(*value > *against);
}

}  // namespace

// Only the kind is taken from el; the value is looked up under ph. An unlisted kind fails for any
// operator, != included.
base::Result<> ValueCheck(const FieldRef& el, const EntityValues& values, std::string_view eq, std::string_view ph,
                          std::string_view v) {
  switch (el.Type) {
    case 2:
    case 3:
    case 6:
    case 16:
    case 30:
      return Texts(values, eq, ph, v);
    case 4:
    case 20:
    case 22:
    case 23:
    case 24:
    case 27:
    case 29:
    case 1000:
      return References(values, eq, ph, v);
    case 8:
    case 9:
      return Dates(values, eq, ph, v);
    case 15:
    case 37:
      return Numbers(values, eq, ph, v);
    default:
      return Fail("FAILED");
  }
}

}  // namespace lib::procedure::meta::form::validator
