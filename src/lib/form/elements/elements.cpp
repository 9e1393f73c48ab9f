/*
 * Converts instants to text and back, reads form values out of JSON columns and answers which
 * labels or items are chosen. Split cuts an instant into a UTC date and time of day, and each
 * formatter builds on it; ParseRfc3339 goes the other way. JsonEncode and JsonDecode pass through
 * Rfc3339 and ParseRfc3339, so a change to one of that pair must be matched in the other. The Scan
 * methods share ScanJson and differ in target and message.
 */
#include "lib/form/elements/elements.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "helper/text.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::form::elements {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::seconds;

struct Parts {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<microseconds> time;
};

// Floor, not truncation, keeps the time of day non-negative for instants before 1970, which
// include the zero instant of year 1.
Parts Split(const DateTime& t) {
  const auto day = std::chrono::floor<std::chrono::days>(t.at);
  return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss<microseconds>(t.at - day)};
}

// ".25" for 250000 microseconds; nothing for none.
std::string Fraction(microseconds sub) {
  // This return also protects the trimming loop below, which stops only at a nonzero digit.
  if (sub.count() == 0) return {};
  // Padding to six digits keeps leading zeros: 5000 microseconds become "005000", then ".005".
  std::string digits = fmt::format("{:06}", sub.count());
  while (digits.back() == '0') digits.pop_back();
  return "." + digits;
}

template <class T>
base::Result<> ScanJson(std::optional<std::string_view> source, T& into, std::string_view message) {
  if (!source) return base::Fail(base::Code::kInvalid, std::string(message));
  return record::Unmarshal(*source, into);
}

}  // namespace

std::string Rfc3339(const DateTime& t) {
  const auto [date, time] = Split(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), Fraction(time.subseconds()));
}

base::Result<DateTime> ParseRfc3339(std::string_view s) {
  const auto bad = [&] { return base::Fail(base::Code::kInvalid, fmt::format("parsing time \"{}\" as RFC 3339", s)); };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test must stay ahead of the indexed reads. Twenty characters is the shortest full
  // form, with "Z" as the zone, so s[19] exists too.
  if (!helper::FixedDigits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !helper::FixedDigits(s, 5, 2, month) ||
      s[7] != '-' || !helper::FixedDigits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !helper::FixedDigits(s, 11, 2, hour) || s[13] != ':' || !helper::FixedDigits(s, 14, 2, minute) || s[16] != ':' ||
      !helper::FixedDigits(s, 17, 2, second))
    return bad();
  std::size_t at = 19;
  microseconds sub{0};
  if (s[at] == '.') {
    std::size_t end = at + 1;
    std::int64_t scale = 100000, v = 0;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') {
      // Each digit adds its share of microseconds: ".25" gives 2 * 100000 + 5 * 10000 = 250000.
      // From the seventh digit on scale is 0, so further digits are accepted but cut off, not
      // rounded.
      if (scale > 0) v += (s[end] - '0') * scale;
      scale /= 10;
      ++end;
    }
    if (end == at + 1) return bad();
    sub = microseconds(v);
    at = end;
  }
  int offset = 0;
  // Either zone form must end the text exactly; trailing characters fall through to the failure.
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) {
    offset = 0;
  } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
    int oh = 0, om = 0;
    if (!helper::FixedDigits(s, at + 1, 2, oh) || !helper::FixedDigits(s, at + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 60 + om) * 60 * (s[at] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Digits alone may still name no real date, such as 30 February. Hour 24 and a leap second of 60
  // are refused as well.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return bad();
  DateTime t;
  // Local time minus its offset is UTC: 12:07 at +03:00 subtracts 10800 seconds and gives 09:07.
  t.at = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(second) + sub -
         seconds(offset);
  return t;
}

std::string TimeText(const DateTime& t) {
  const auto [date, time] = Split(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} +0000 UTC", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), Fraction(time.subseconds()));
}

std::string DateText(const DateTime& t) {
  const auto [date, time] = Split(t);
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                     static_cast<int>(date.year()));
}

std::string DatetimeText(const DateTime& t) {
  const auto [date, time] = Split(t);
  return fmt::format("{} {:02}:{:02}", DateText(t), time.hours().count(), time.minutes().count());
}

void JsonEncode(json::Writer& w, const DateTime& t) { w.String(Rfc3339(t)); }

base::Result<> JsonDecode(const nlohmann::json& j, DateTime& t) {
  if (!j.is_string())
    return base::Fail(base::Code::kInvalid, "json: cannot unmarshal " + std::string(j.type_name()) + " into a time");
  // Parsing into a separate result leaves t untouched on failure.
  auto read = ParseRfc3339(j.get_ref<const std::string&>());
  if (!read) return std::unexpected(read.error());
  t = *read;
  return {};
}

std::string SimpleSelect::Label() const {
  for (const auto& o : Options)
    if (o.ID == Value) return o.Label;
  return {};
}

std::vector<std::string> MultipleSelect::Label() const {
  std::vector<std::string> out;
  // With options 1, 2, 3 and chosen ids {3, 1} the labels come out for 1, then 3; an id chosen
  // twice yields its label twice.
  for (const auto& o : Options)
    for (const auto id : Value)
      if (id == o.ID) out.push_back(o.Label);
  return out;
}

void MultipleSelect::AppendOptions(const std::vector<SimpleSelectOption>& options) {
  // The argument must not be this select's own Options, as insert may not read from the vector it
  // grows.
  Options.insert(Options.end(), options.begin(), options.end());
}

base::Result<> OKEI::Scan(std::optional<std::string_view> source) {
  return ScanJson(source, *this, "Incompatible type for OKEI");
}

template <int Tag>
base::Result<> ItemList<Tag>::Scan(std::optional<std::string_view> source) {
  // Decodes into items, not the struct, because the column is a bare array, as JsonEncode writes
  // it.
  return ScanJson(source, items, Tag == 805 ? "Incompatible type for OKDP2Items" : "Incompatible type for OKVEDItems");
}

template <int Tag>
ClassifierItems Classifier<Tag>::SelectedItems() const {
  ClassifierItems sorted = Items;
  // Entries with equal ids may come out in either order, since this sort is not stable.
  std::ranges::sort(sorted, {}, &ClassifierItem::ID);
  return sorted;
}

template <int Tag>
base::Result<> SpecItems<Tag>::Scan(std::optional<std::string_view> source) {
  return ScanJson(source, *this, "Incompatible type for SpecItems");
}

// The template members are defined in this source file, so other sources can link only to the tags
// listed here; a new tag needs its own line.
template struct ItemList<805>;
template struct ItemList<804>;
template struct Classifier<805>;
template struct Classifier<804>;
template struct SpecItems<807>;
template struct SpecItems<808>;

}  // namespace lib::form::elements
