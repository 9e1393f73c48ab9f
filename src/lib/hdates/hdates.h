// Moments and the zones they are shown in.
//
// One rule for instants: inside the system a moment is absolute (UTC in memory, timestamptz in
// the database, whose sessions run in UTC). A wall-clock time exists only at an edge, and every
// edge names its zone: pages and mail show the reader's zone (the user record's "t"), forms read
// what a user typed in his zone, and the work calendar counts its days in the system zone. None
// of them depends on the process's TZ.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"

namespace date {
class time_zone;
}  // namespace date

namespace lib::hdates {

using Clock = std::chrono::system_clock;
using Instant = std::chrono::sys_time<std::chrono::microseconds>;
using Wall = std::chrono::local_time<std::chrono::microseconds>;

// The zone new installations run in, and users without a zone of their own see.
inline constexpr std::string_view kDefaultZone = "Europe/Moscow";
// The environment variable that names the system zone.
inline constexpr const char* kZoneVariable = "TOLM_TZ";

// A zone of the time-zone database. Cheap to copy; the database lives as long as the process.
class Zone {
 public:
  // The zone of that name ("Europe/Moscow"); an error for a name the database lacks.
  static base::Result<Zone> Named(std::string_view name);

  std::string_view Name() const;
  // Seconds east of UTC at that moment.
  int OffsetAt(Instant at) const;
  // The wall clock of that moment in this zone.
  Wall ToWall(Instant at) const;
  // The moment a wall-clock time stands for here: a time a clock change skipped is read with
  // the offset before the change (so it lands after the gap), a repeated one is the earlier.
  Instant FromWall(Wall wall) const;
  // The moment carrying this zone's offset at it, as pages and the calendar read it.
  lib::sql::Date In(Instant at) const { return lib::sql::Date(at, OffsetAt(at)); }

  friend bool operator==(const Zone& a, const Zone& b) { return a.tz_ == b.tz_; }

 private:
  explicit Zone(const date::time_zone* tz) : tz_(tz) {}
  const date::time_zone* tz_;
};

// The system zone: TOLM_TZ when it names a zone, else Europe/Moscow.
Zone SystemZone();
// The zone a user record's time-zone id ("t", 1 to 25) stands for; the system zone for 0 and
// for ids outside the table.
Zone UserZone(std::int64_t timezone_id);
// The database name of a time-zone id, nullopt outside the table.
std::optional<std::string_view> ZoneName(std::int64_t timezone_id);

// The layouts pages use.
inline constexpr std::string_view kDayTime = "02.01.2006 15:04";
inline constexpr std::string_view kDay = "02.01.2006";

// A moment as a reader in that zone sees it, by a Go reference-time layout; "" for the zero date.
std::string Format(const lib::sql::Date& at, const Zone& zone, std::string_view layout = kDayTime);
// "DD.MM.YYYY HH:MM" or "DD.MM.YYYY" typed in that zone; nullopt when the text is neither.
std::optional<Instant> ParseDayTime(std::string_view text, const Zone& zone);

// "Только что" up to ten minutes (and for future moments), "N минут назад"
// within the hour, "Сегодня в 15:04:05" later today, else "02.01.2006 15:04:05".
// Moments and "today" are read in the given zone.
std::string HumanReadableInterval(Clock::time_point dt, Clock::time_point now, const Zone& zone);
// The same in the process's local time zone.
std::string HumanReadableInterval(Clock::time_point dt);
std::string HumanReadableInterval(Clock::time_point dt, Clock::time_point now);

}  // namespace lib::hdates
