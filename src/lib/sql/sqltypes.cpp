/*
 * Converts dates and lists between the server's text, JSON and memory. A Date is a UTC instant in
 * microseconds (at_) plus an offset in seconds east (offset_): parsers subtract the offset from
 * the local clock, and writers add it back. Lists pass through ArrayLiteral and ParseArray, which
 * must agree on quoting, escapes and the null word. The parsers build a complete value before they
 * assign it, so a failed read leaves the target as it was.
 */
#include "lib/sql/sqltypes.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "lib/redis2/timefmt.h"
#include "platform/tmpl/gotime.h"

namespace lib::sql {

namespace {

using namespace std::chrono;

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Callers check the text with Digits first and pass at most six characters, so the value fits an
// int; a text that does not parse would give 0.
int Num(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::optional<sys_days> CivilDay(int y, int m, int d) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // A day that does not exist, such as 30 February, is refused here; converting it to sys_days
  // would roll it into March.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

// "hh:mm:ss[.frac]" into microseconds of the day.
std::optional<microseconds> ParseClock(std::string_view s) {
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return std::nullopt;
  auto hh = s.substr(0, 2), mm = s.substr(3, 2), ss = s.substr(6, 2);
  if (!Digits(hh) || !Digits(mm) || !Digits(ss)) return std::nullopt;
  int h = Num(hh), m = Num(mm), sec = Num(ss);
  // Hour 24 and second 60 pass and roll over in the sum: "24:00:00" is 86400 seconds, the next
  // day's midnight.
  if (h > 24 || m > 59 || sec > 60) return std::nullopt;
  microseconds out = hours(h) + minutes(m) + seconds(sec);
  std::string_view rest = s.substr(8);
  if (!rest.empty()) {
    if (rest[0] != '.' || !Digits(rest.substr(1)) || rest.size() > 10) return std::nullopt;
    std::string frac(rest.substr(1));
    // Padding or cutting to six digits makes the number microseconds: ".5" becomes 500000,
    // ".123456789" becomes 123456. The size check above allows nine digits at most.
    frac.resize(6, '0');
    out += microseconds(Num(frac));
  }
  return out;
}

// "+hh", "+hh:mm", "+hh:mm:ss", "Z" into seconds east of UTC.
std::optional<int> ParseOffset(std::string_view s) {
  if (s == "Z") return 0;
  if (s.size() < 3 || (s[0] != '+' && s[0] != '-') || !Digits(s.substr(1, 2))) return std::nullopt;
  int off = Num(s.substr(1, 2)) * 3600;
  std::string_view rest = s.substr(3);
  // The first pass reads minutes, the second seconds, and either may be absent: "+05:30" gives 5 *
  // 3600 + 30 * 60 = 19800. The sign is applied to the finished sum, so "-03:30" is -12600.
  for (int unit : {60, 1}) {
    if (rest.empty()) break;
    if (rest.size() < 3 || rest[0] != ':' || !Digits(rest.substr(1, 2))) return std::nullopt;
    off += Num(rest.substr(1, 2)) * unit;
    rest = rest.substr(3);
  }
  if (!rest.empty()) return std::nullopt;
  return s[0] == '-' ? -off : off;
}

// "yyyy-mm-dd" at the start of s.
std::optional<sys_days> ParseIsoDay(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!Digits(s.substr(0, 4)) || !Digits(s.substr(5, 2)) || !Digits(s.substr(8, 2))) return std::nullopt;
  return CivilDay(Num(s.substr(0, 4)), Num(s.substr(5, 2)), Num(s.substr(8, 2)));
}

// Stricter than ScanTime: the "T" and a zone are required, and the zone is "Z" or exactly
// "+hh:mm". The shortest accepted text, "2024-05-01T10:00:00Z", has 20 characters. With "+03:00"
// in place of "Z" the instant is 07:00 UTC and the offset 10800.
std::optional<Date> ParseRFC3339(std::string_view s) {
  auto day = ParseIsoDay(s);
  if (!day || s.size() < 20 || s[10] != 'T') return std::nullopt;
  std::string_view rest = s.substr(11);
  auto zone_at = rest.find_first_of("Z+-");
  if (zone_at == std::string_view::npos) return std::nullopt;
  auto clock = ParseClock(rest.substr(0, zone_at));
  std::string_view zone = rest.substr(zone_at);
  if (!clock || (zone != "Z" && zone.size() != 6)) return std::nullopt;
  auto off = ParseOffset(zone);
  if (!off) return std::nullopt;
  return Date(Micros(*day) + *clock - seconds(*off), *off);
}

template <class T>
constexpr std::string_view SliceName() {
  if constexpr (std::is_same_v<T, std::string>)
    return "SliceString";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "SliceUint";
  else
    return "SliceUint16";
}

bool IsNullWord(std::string_view e) {
  if (e.size() != 4) return false;
  // Setting bit 0x20 lowers an ASCII capital, so "NULL" and "Null" match as well.
  for (std::size_t i = 0; i < 4; ++i)
    if ((e[i] | 0x20) != "null"[i]) return false;
  return true;
}

// Lists what ParseArray would not read back as the same text if it stood bare: an empty element,
// the null word, delimiters, escapes and blanks. The blanks must stay the same set as in IsBlank.
bool NeedsQuotes(std::string_view e) {
  if (e.empty()) return true;
  if (IsNullWord(e)) return true;
  for (char c : e)
    if (c == '{' || c == '}' || c == ',' || c == '"' || c == '\\' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
        c == '\v' || c == '\f')
      return true;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

Micros Date::Zero() { return Micros(sys_days(year{1} / 1 / 1)); }

// The day is midnight at the given offset: 2024-05-01 with 10800 is stored as 2024-04-30 21:00
// UTC. Unlike CivilDay this does not check the date, so the caller must pass one that exists.
Date Date::Civil(int y, unsigned m, unsigned d, int offset_seconds) {
  return Date(Micros(sys_days(year{y} / month{m} / day{d})) - seconds(offset_seconds), offset_seconds);
}

std::string Date::Value() const {
  auto local = at_ + seconds(offset_);
  // floor rounds towards the past also before 1970, which keeps the time of day from going
  // negative.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> t{local - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), t.hours().count(),
                                t.minutes().count(), t.seconds().count());
  if (t.subseconds().count() != 0) out += fmt::format(".{:06d}", t.subseconds().count());
  // The sign is written apart, so hours and minutes come from the absolute value: -12600 gives
  // "-03:30". Seconds follow only when there are some, a form ParseOffset reads back.
  int off = offset_ < 0 ? -offset_ : offset_;
  out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  if (off % 60 != 0) out += fmt::format(":{:02d}", off % 60);
  return out;
}

base::Result<> Date::Scan(std::optional<std::string_view> source) {
  // NULL succeeds and leaves the date unchanged.
  if (!source) return {};
  std::string_view s = *source;
  // The "dd.mm.yyyy" text comes from a form: a bad one is the user's to correct.
  auto fail = [&] {
    return base::Fail(base::Code::kInvalid, fmt::format("parsing time \"{}\" as \"02.01.2006\": cannot parse", s));
  };
  if (s.size() != 10 || s[2] != '.' || s[5] != '.') return fail();
  if (!Digits(s.substr(0, 2)) || !Digits(s.substr(3, 2)) || !Digits(s.substr(6, 4))) return fail();
  auto day = CivilDay(Num(s.substr(6, 4)), Num(s.substr(3, 2)), Num(s.substr(0, 2)));
  if (!day) return base::Fail(base::Code::kInvalid, fmt::format("parsing time \"{}\": day out of range", s));
  *this = Date(Micros(*day), 0);
  return {};
}

base::Result<> Date::ScanTime(std::optional<std::string_view> source) {
  if (!source) return {};
  std::string_view s = *source;
  auto fail = [&] { return base::Fail(fmt::format("cannot read \"{}\" as a time", s)); };
  auto day = ParseIsoDay(s);
  if (!day) return fail();
  // A bare date is midnight UTC.
  if (s.size() == 10) {
    *this = Date(Micros(*day), 0);
    return {};
  }
  if (s[10] != ' ' && s[10] != 'T') return fail();
  std::string_view rest = s.substr(11);
  // The search starts behind "hh:mm:ss". A shorter text finds no zone and is then refused by
  // ParseClock; a full clock without a zone counts as UTC.
  auto zone_at = rest.find_first_of("+-Z", 8);
  auto clock = ParseClock(rest.substr(0, zone_at));
  if (!clock) return fail();
  int off = 0;
  if (zone_at != std::string_view::npos) {
    auto parsed = ParseOffset(rest.substr(zone_at));
    if (!parsed) return fail();
    off = *parsed;
  }
  *this = Date(Micros(*day) + *clock - seconds(off), off);
  return {};
}

base::Result<std::string> Date::MarshalJSON() const {
  auto local = at_ + seconds(offset_);
  // The range is checked on the local year, the one that gets written: an instant late in 9999 UTC
  // can already be in 10000 at a positive offset.
  int y = static_cast<int>(year_month_day{floor<days>(local)}.year());
  if (y < 0 || y > 9999) return base::Fail("Time.MarshalJSON: year outside of range [0,9999]");
  // Rounding down keeps the fraction positive before 1970: a quarter second before the epoch is
  // second -1 plus 750000 microseconds.
  auto secs = floor<seconds>(at_);
  auto micros = (at_ - secs).count();
  return "\"" + lib::redis2::RFC3339Nano(secs.time_since_epoch().count(), micros * 1000, offset_) + "\"";
}

base::Result<> Date::UnmarshalJSON(std::string_view text) {
  // The text is the raw JSON token with its quotes. Escapes are not decoded, and a bare null fails
  // here.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"')
    return base::Fail(fmt::format("parsing time {} as \"\"2006-01-02T15:04:05Z07:00\"\": cannot parse", text));
  auto d = ParseRFC3339(text.substr(1, text.size() - 2));
  if (!d) return base::Fail(fmt::format("parsing time {} as \"\"2006-01-02T15:04:05Z07:00\"\": cannot parse", text));
  *this = *d;
  return {};
}

std::string Date::Format(std::string_view layout) const {
  // The layout formatter counts in nanoseconds since 1970: move far dates by whole
  // 400-year cycles (same weekdays and leap years) and put the real year back.
  auto local_year = static_cast<int>(year_month_day{floor<days>(at_ + seconds(offset_))}.year());
  int cycles = 0;
  // The division rounds up to whole cycles: year 1 gives 2098 / 400 = 5 and is formatted as 2001,
  // while year 2500 gives -1 and is formatted as 2100. A cycle has 146097 days.
  if (local_year < 1700) cycles = (1700 - local_year + 399) / 400;
  if (local_year > 2200) cycles = -((local_year - 2200 + 399) / 400);
  auto shifted = at_ + days(146097LL * cycles);
  tmpl::Time t{time_point_cast<nanoseconds>(shifted), offset_, ""};
  std::string out = tmpl::FormatTime(t, layout);
  if (cycles != 0) {
    std::string from = fmt::format("{:04d}", local_year + 400 * cycles);
    // The first match of the shifted year is replaced, "2001" by "0001" for year 1. A two-digit
    // year needs no repair, since 400 years do not change it.
    if (auto at = out.find(from); at != std::string::npos)
      out.replace(at, from.size(), fmt::format("{:04d}", local_year));
  }
  return out;
}

// Nothing is returned here, so a year MarshalJSON refuses has to travel in the writer; RowsJson
// asks w.Failed() at its end.
void JsonEncode(json::Writer& w, const Date& d) {
  auto text = d.MarshalJSON();
  if (text)
    w.Raw(*text);
  else
    w.Float(std::numeric_limits<double>::quiet_NaN());  // marks the writer failed
}

base::Result<> JsonDecode(const nlohmann::json& j, Date& d) {
  if (!j.is_string()) return base::Fail("json: cannot unmarshal " + std::string(j.type_name()) + " into Date");
  // dump() puts back the quotes that UnmarshalJSON expects.
  return d.UnmarshalJSON(j.dump());
}

// The elements a b, NULL and x"y come out as {"a b","NULL","x\"y"}; the quotes keep the second one
// a text instead of a null.
std::string ArrayLiteral(const std::vector<std::string>& elements) {
  std::string out = "{";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& e = elements[i];
    if (!NeedsQuotes(e)) {
      out += e;
      continue;
    }
    out += '"';
    for (char c : e) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

base::Result<std::vector<std::optional<std::string>>> ParseArray(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  // Each outer brace is optional, so "1,2" reads like "{1,2}".
  if (!s.empty() && s.front() == '{') s.remove_prefix(1);
  if (!s.empty() && s.back() == '}') s.remove_suffix(1);
  std::vector<std::optional<std::string>> out;
  std::size_t i = 0;
  bool trimmed_empty = true;
  for (char c : s)
    if (!IsBlank(c)) trimmed_empty = false;
  // Without this return the loop below would add one empty element for "{}".
  if (trimmed_empty) return out;
  while (true) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    std::string element;
    bool quoted = false;
    if (i < s.size() && s[i] == '"') {
      quoted = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        // A backslash takes the next character literally, so an escaped quote does not close the
        // element.
        if (c == '\\' && i < s.size()) {
          element += s[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          element += c;
        }
      }
      if (!closed) return base::Fail("malformed array literal: unterminated quoted element");
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i < s.size() && s[i] != ',') return base::Fail("malformed array literal: text after a quoted element");
    } else {
      // Blanks inside a bare element stay and trailing ones are dropped: "a b ,c" gives "a b" and
      // "c".
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        element += s[i++];
      }
      while (!element.empty() && IsBlank(element.back())) element.pop_back();
    }
    // Only an unquoted NULL is a null element; a quoted "NULL" is the text.
    bool is_null = !quoted && IsNullWord(element);
    if (is_null)
      out.push_back(std::nullopt);
    else
      out.push_back(std::move(element));
    // The end is tested before the comma is skipped, so a trailing comma starts one more, empty
    // element: "{a,}" gives "a" and "".
    if (i >= s.size()) break;
    ++i;  // the comma
  }
  return out;
}

template <class T>
std::string Slice<T>::Value() const {
  if constexpr (std::is_same_v<T, std::string>) {
    return ArrayLiteral(items_);
  } else {
    std::string out = "{";
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(items_[i]);
    }
    out += '}';
    return out;
  }
}

template <class T>
base::Result<> Slice<T>::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail(fmt::format("Incompatible type for {}", SliceName<T>()));
  auto parsed = ParseArray(*source);
  if constexpr (std::is_same_v<T, std::string>) {
    if (!parsed) return std::unexpected(parsed.error());
    // An empty array leaves the list as it was.
    if (parsed->empty()) return {};
    std::vector<std::string> items;
    items.reserve(parsed->size());
    // A null element has no counterpart in a list of strings and becomes an empty one.
    for (auto& e : *parsed) items.push_back(e ? std::move(*e) : std::string());
    items_ = std::move(items);
  } else {
    std::vector<T> items;
    // For numbers a malformed literal is not an error: the list becomes empty, as it does for an
    // empty array. For SliceUint16, "{1,x,70000,NULL,7}" gives 1 and 7.
    if (parsed) {
      for (const auto& e : *parsed) {
        // Pieces that are not such a number, or out of range, are skipped.
        if (!e || !Digits(*e)) continue;
        T v{};
        auto [end, ec] = std::from_chars(e->data(), e->data() + e->size(), v);
        if (ec == std::errc() && end == e->data() + e->size()) items.push_back(v);
      }
    }
    items_ = std::move(items);
  }
  return {};
}

// The member templates are defined in this file, so each element type used elsewhere must be
// instantiated here; a new one also needs its name in SliceName.
template class Slice<std::string>;
template class Slice<std::uint64_t>;
template class Slice<std::uint16_t>;

namespace {

// Stricter than Scan: one unfit element fails the whole list, and s keeps its items.
template <class T>
base::Result<> DecodeSlice(const nlohmann::json& j, Slice<T>& s) {
  if (!j.is_array()) return base::Fail(fmt::format("json: cannot unmarshal {} into {}", j.type_name(), SliceName<T>()));
  std::vector<T> items;
  for (const auto& e : j) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!e.is_string()) return base::Fail(fmt::format("json: cannot unmarshal {} into string", e.type_name()));
      items.push_back(e.get<std::string>());
    } else {
      // Negative numbers and fractions are not unsigned in the parsed JSON and are refused; the
      // limit check comes before the cast, which would otherwise wrap 70000 to 4464 in 16 bits.
      if (!e.is_number_unsigned() || e.get<std::uint64_t>() > std::numeric_limits<T>::max())
        return base::Fail(fmt::format("json: cannot unmarshal {} into {}", e.dump(), SliceName<T>()));
      items.push_back(static_cast<T>(e.get<std::uint64_t>()));
    }
  }
  s.Items() = std::move(items);
  return {};
}

}  // namespace

base::Result<> JsonDecode(const nlohmann::json& j, SliceString& s) { return DecodeSlice(j, s); }
base::Result<> JsonDecode(const nlohmann::json& j, SliceUint& s) { return DecodeSlice(j, s); }
base::Result<> JsonDecode(const nlohmann::json& j, SliceUint16& s) { return DecodeSlice(j, s); }

}  // namespace lib::sql
