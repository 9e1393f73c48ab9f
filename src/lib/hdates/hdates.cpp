/*
 * Converts between absolute moments and wall-clock time through the time-zone database, and
 * formats, parses and phrases moments for readers. Zone wraps a database entry and does the offset
 * arithmetic; SystemZone and UserZone choose one and fall back when a name or id is not found. The
 * phrased intervals share one routine, which gets its clock from a Reading, filled either from a
 * Zone or from the process's local time.
 */
#include "lib/hdates/hdates.h"

// The library was built against the system's zone files; its headers must say so too.
#ifndef USE_OS_TZDB
#define USE_OS_TZDB 1
#endif
#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include "helper/naming.h"
#include "helper/numbers.h"

namespace lib::hdates {

namespace {

using std::chrono::duration_cast;

// The zones of the user record's time-zone ids, by the offsets and places their labels name.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 25> kZones = {{
    {1, "Pacific/Pago_Pago"},
    {2, "Pacific/Honolulu"},
    {3, "America/Anchorage"},
    {4, "America/Los_Angeles"},
    {5, "America/Denver"},
    {6, "America/Chicago"},
    {7, "America/New_York"},
    {8, "America/Halifax"},
    {9, "America/Argentina/Buenos_Aires"},
    {10, "Atlantic/South_Georgia"},
    {11, "Atlantic/Azores"},
    {12, "Europe/London"},
    {13, "Europe/Paris"},
    {14, "Europe/Kaliningrad"},
    {15, "Europe/Moscow"},
    {16, "Asia/Baku"},
    {17, "Asia/Yekaterinburg"},
    {18, "Asia/Omsk"},
    {19, "Asia/Krasnoyarsk"},
    {20, "Asia/Irkutsk"},
    {21, "Asia/Yakutsk"},
    {22, "Asia/Vladivostok"},
    {23, "Asia/Magadan"},
    {24, "Pacific/Auckland"},
    {25, "Pacific/Tongatapu"},
}};

// locate_zone throws for an unknown name; callers get null instead. The entry belongs to the
// database and must not be freed.
const date::time_zone* Find(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The wall-clock fields of a moment, as the texts below print them.
struct Fields {
  int year = 0;
  unsigned month = 0, day = 0;
  long hour = 0, minute = 0, second = 0;
  std::chrono::local_days date;
};

Fields Split(std::chrono::local_seconds wall) {
  using namespace std::chrono;
  Fields f;
  // Rounding down rather than towards zero keeps the clock part non-negative before 1970: one
  // second before the epoch becomes 23:59:59 of the previous day.
  f.date = floor<days>(wall);
  year_month_day ymd{f.date};
  hh_mm_ss<seconds> clock{wall - f.date};
  f.year = static_cast<int>(ymd.year());
  f.month = static_cast<unsigned>(ymd.month());
  f.day = static_cast<unsigned>(ymd.day());
  f.hour = clock.hours().count();
  f.minute = clock.minutes().count();
  f.second = clock.seconds().count();
  return f;
}

std::chrono::local_seconds LocalWall(Clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const std::time_t at = Clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&at, &tm);
  // Adding the local offset turns the UTC count into a local one, so Split can read it without
  // knowing the zone.
  return local_seconds((secs + seconds(tm.tm_gmtoff)).time_since_epoch());
}

// 00:00:00.01 of now's local date.
Clock::time_point LocalStartOfToday(Clock::time_point now) {
  const Fields f = Split(LocalWall(now));
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = static_cast<int>(f.month) - 1;
  tm.tm_mday = static_cast<int>(f.day);
  // A negative value lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(10);
}

// How a zone reads moments: their wall clock, and the start of the day of "now".
struct Reading {
  std::function<std::chrono::local_seconds(Clock::time_point)> wall;
  std::function<Clock::time_point(Clock::time_point)> start_of_today;
};

std::string Interval(Clock::time_point dt, Clock::time_point now, const Reading& zone) {
  const auto d = now - dt;
  // A future moment gives a negative difference and ends here too.
  if (d <= std::chrono::minutes(10)) return "Только что";

  const Fields local = Split(zone.wall(dt));
  const std::string time = fmt::format("{:02}:{:02}:{:02}", local.hour, local.minute, local.second);
  const std::string today = "Сегодня в " + time;
  if (d < std::chrono::hours(1)) {
    // Whole minutes are cut, not rounded: 59 minutes 50 seconds counts as 59.
    const auto minutes = duration_cast<std::chrono::minutes>(d).count();
    auto words = helper::NumInWords(static_cast<double>(minutes), helper::kCountMinutes);
    if (!words) return today;
    return *words + " назад";
  }
  // Age alone is not enough: 23:00 seen at 08:00 next morning is nine hours old but belongs to
  // yesterday, so it gets its date. The start of today lies 10 ms after midnight, so a moment
  // exactly at midnight also counts as earlier.
  if (d < std::chrono::hours(24) && dt > zone.start_of_today(now)) return today;
  return fmt::format("{:02}.{:02}.{:04} {}", local.day, local.month, local.year, time);
}

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects text that has passed Digits and is short enough for an int; callers here pass two or
// four characters.
int Num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

// The constructor is private and called only here with a found entry, so a Zone never holds a null
// pointer.
base::Result<Zone> Zone::Named(std::string_view name) {
  if (const auto* tz = Find(name)) return Zone(tz);
  return base::Fail(base::Code::kInvalid, fmt::format("unknown time zone \"{}\"", name));
}

std::string_view Zone::Name() const { return tz_->name(); }

int Zone::OffsetAt(Instant at) const {
  // Zone data is looked up by whole seconds; the offset includes daylight saving in force at that
  // moment.
  return static_cast<int>(tz_->get_info(std::chrono::floor<std::chrono::seconds>(at)).offset.count());
}

Wall Zone::ToWall(Instant at) const { return Wall((at + std::chrono::seconds(OffsetAt(at))).time_since_epoch()); }

Instant Zone::FromWall(Wall wall) const {
  using namespace std::chrono;
  // The lookup drops fractions of a second, but the result below is computed from the full wall
  // time and keeps them. In New York a skipped 02:30 is read at -5 hours, giving 07:30 UTC, which
  // shows as 03:30. A repeated 01:30 takes the first offset, -4, giving 05:30 UTC.
  const auto info = tz_->get_info(date::local_seconds(floor<seconds>(wall).time_since_epoch()));
  // For a skipped time both sides name the transition; the first carries the offset before it.
  const auto offset = info.first.offset;
  return Instant((wall - offset).time_since_epoch());
}

Zone SystemZone() {
  // The variable is read on each call; an unset, empty or unknown name falls through to the
  // default zone, which is looked up once and must exist in the database.
  if (const char* name = std::getenv(kZoneVariable); name != nullptr && *name != '\0')
    if (const auto* tz = Find(name)) return Zone::Named(tz->name()).value();
  static const Zone fallback = Zone::Named(kDefaultZone).value();
  return fallback;
}

std::optional<std::string_view> ZoneName(std::int64_t timezone_id) {
  for (const auto& [id, name] : kZones)
    if (id == timezone_id) return name;
  return std::nullopt;
}

Zone UserZone(std::int64_t timezone_id) {
  // There are two ways to the system zone: an id outside the table, or a name the installed
  // database lacks.
  if (auto name = ZoneName(timezone_id))
    if (auto zone = Zone::Named(*name)) return *zone;
  return SystemZone();
}

std::string Format(const lib::sql::Date& at, const Zone& zone, std::string_view layout) {
  if (at.IsZero()) return {};
  return zone.In(at.At()).Format(layout);
}

std::optional<Instant> ParseDayTime(std::string_view s, const Zone& zone) {
  using namespace std::chrono;
  // The length test comes first because the fixed positions below rely on it: 10 characters for a
  // date, 16 with a time.
  if (s.size() != 10 && s.size() != 16) return std::nullopt;
  if (s[2] != '.' || s[5] != '.') return std::nullopt;
  const auto dd = s.substr(0, 2), mm = s.substr(3, 2), yyyy = s.substr(6, 4);
  if (!Digits(dd) || !Digits(mm) || !Digits(yyyy)) return std::nullopt;
  const year_month_day ymd{year{Num(yyyy)}, month{static_cast<unsigned>(Num(mm))}, day{static_cast<unsigned>(Num(dd))}};
  // Rejects dates that do not exist, such as 31 April.
  if (!ymd.ok()) return std::nullopt;
  int h = 0, m = 0;
  if (s.size() == 16) {
    if (s[10] != ' ' || s[13] != ':' || !Digits(s.substr(11, 2)) || !Digits(s.substr(14, 2))) return std::nullopt;
    h = Num(s.substr(11, 2));
    m = Num(s.substr(14, 2));
    if (h > 23 || m > 59) return std::nullopt;
  }
  // A date without a time means midnight in the given zone, not in UTC.
  return zone.FromWall(Wall(local_days(ymd)) + hours(h) + minutes(m));
}

std::string HumanReadableInterval(Clock::time_point dt, Clock::time_point now, const Zone& zone) {
  using namespace std::chrono;
  // The lambdas hold the zone by reference, so the Reading must not outlive this call. Clock may
  // be finer than Instant, hence the rounding down to microseconds.
  const Reading reading{
      .wall = [&zone](Clock::time_point t) { return floor<seconds>(zone.ToWall(floor<microseconds>(t))); },
      .start_of_today = [&zone](Clock::time_point t) -> Clock::time_point {
        const auto midnight = floor<days>(zone.ToWall(floor<microseconds>(t)));
        return zone.FromWall(Wall(midnight)) + milliseconds(10);
      }};
  return Interval(dt, now, reading);
}

std::string HumanReadableInterval(Clock::time_point dt) { return HumanReadableInterval(dt, Clock::now()); }

std::string HumanReadableInterval(Clock::time_point dt, Clock::time_point now) {
  return Interval(dt, now, Reading{.wall = LocalWall, .start_of_today = LocalStartOfToday});
}

}  // namespace lib::hdates
