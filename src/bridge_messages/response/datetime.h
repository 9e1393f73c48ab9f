// A moment the bridge writes as an RFC 3339 text ("2019-03-01T10:30:00.5+03:00"), read into a
// point in time; the zone offset it was written with is kept, so writing it again gives the
// same moment in the same zone.
#pragma once

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/writer.h"

namespace bridge_messages::response {

// Holds a UTC moment and, apart from it, the offset it was written with: Parse subtracts the
// offset from the clock time and Text adds it back. A default value is 1970-01-01T00:00:00Z.
class DateTime {
 public:
  using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

  DateTime() = default;
  // The moment must already be in UTC: the offset is stored, not applied.
  DateTime(Time utc, int offset_seconds) : utc_(utc), offset_(offset_seconds) {}
  static base::Result<DateTime> Parse(std::string_view text);

  Time Utc() const { return utc_; }
  // Seconds east of UTC of the zone it was written in.
  int Offset() const { return offset_; }
  std::string Text() const;
  // Equal moments are equal whatever zone they were written in.
  friend bool operator==(const DateTime& a, const DateTime& b) { return a.utc_ == b.utc_; }

 private:
  Time utc_{};
  int offset_ = 0;
};

// Walks the text once with the cursor at, which the helpers move past what they accept.
// "2019-03-01T10:30:00.5+03:00" gives the offset 10800 and the moment 07:30:00.5 UTC.
inline base::Result<DateTime> DateTime::Parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return base::Fail(base::Code::kInvalid,
                      fmt::format("parsing time \"{}\" as RFC 3339: {}", text.substr(0, 64), why));
  };
  std::size_t at = 0;
  // Takes exactly n ASCII digits, so a month written "3" is refused. On failure the cursor stays
  // put, though out may have changed.
  auto digits = [&](std::size_t n, int& out) {
    if (at + n > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    at += n;
    return true;
  };
  auto expect = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!(digits(4, y) && expect('-') && digits(2, mo) && expect('-') && digits(2, d) && expect('T') && digits(2, h) &&
        expect(':') && digits(2, mi) && expect(':') && digits(2, s)))
    return fail("not of the form 2006-01-02T15:04:05Z07:00");
  const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // ok() knows month lengths and leap years, so 2019-02-29 is refused; so are hour 24 and a leap
  // second written as 60.
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return fail("a field out of range");
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (++n > 9) return fail("more than nine digits of a second");
      nanos = nanos * 10 + (text[at++] - '0');
    }
    if (n == 0) return fail("a point without digits");
    // Scales the fraction to nanoseconds: ".5" leaves nanos = 5 and n = 1, and eight
    // multiplications give 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  int offset = 0;
  if (expect('Z')) {
    offset = 0;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!(digits(2, oh) && expect(':') && digits(2, om)) || oh > 23 || om > 59) return fail("a bad zone offset");
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail("no zone");
  }
  if (at != text.size()) return fail("text after the zone");
  const auto local = std::chrono::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                     std::chrono::seconds(s) + std::chrono::nanoseconds(nanos);
  // The fields are clock time in the written zone, so an offset east of UTC is taken away: 10:30
  // at +03:00 is 07:30 UTC.
  return DateTime(local - std::chrono::seconds(offset), offset);
}

// The result can differ from the text that was parsed: ".50" comes back as ".5", and "+00:00" or
// "-00:00" as "Z".
inline std::string DateTime::Text() const {
  using namespace std::chrono;
  const auto local = utc_ + seconds(offset_);
  // Rounds down, not toward zero: a moment before 1970 must fall on the earlier day, or the time
  // of day left over would be negative.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> t{local - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), t.hours().count(),
                                t.minutes().count(), t.seconds().count());
  if (auto ns = t.subseconds().count(); ns != 0) {
    // The padding keeps leading zeros: 5000000 ns becomes "005000000", then ".005". As ns is not
    // 0, the trimming stops at a digit before the string is empty.
    std::string frac = fmt::format("{:09}", ns);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_ == 0) return out + "Z";
  // Dividing the magnitude keeps the sign out of both fields: -12600 gives 3 and 30, written
  // "-03:30".
  const int a = offset_ < 0 ? -offset_ : offset_;
  return out + fmt::format("{}{:02}:{:02}", offset_ < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
}

// The target is assigned only after a full parse, so a failure leaves it as it was. A JSON null is
// refused like any other value that is not a string.
inline base::Result<> JsonDecode(const nlohmann::json& j, DateTime& v) {
  if (!j.is_string())
    return base::Fail(base::Code::kInvalid,
                      "DateTime: an RFC 3339 text is expected, got " + std::string(j.type_name()));
  auto parsed = DateTime::Parse(j.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(parsed.error());
  v = *parsed;
  return {};
}

inline void JsonEncode(::json::Writer& w, const DateTime& v) { w.String(v.Text()); }

}  // namespace bridge_messages::response
