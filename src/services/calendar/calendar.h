// The work calendar: Monday to Friday are working days unless listed as holidays, Saturdays
// and Sundays are days off unless listed as working days. The lists live in a small JSON file
// that is read once and rewritten on every toggle; every answer comes from memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace services::calendar {

// A wall-clock moment and a calendar day. The service counts days on the wall clock of the
// moments it is sent; its client sends and reads them in the system zone (lib/hdates), so the
// calendar's days are that zone's days whatever the process's TZ is.
using LocalTime = std::chrono::local_seconds;
using LocalDay = std::chrono::local_days;

// The wall-clock fields of a time as read in the zone it carries, fractions dropped.
LocalTime ToLocal(const lib::sql::Date& t);
// The instant of a wall-clock moment of the system zone, carrying that zone's offset.
lib::sql::Date FromLocal(LocalTime t);
// 1 January of year 1 at midnight of the system zone: the time that failed answers carry.
lib::sql::Date FailureTime();

// "DD.MM.YYYY" and "DD.MM.YYYY hh:mm:ss".
std::string FormatDay(LocalDay day);
std::string FormatDayTime(LocalTime t);
// Strict: two-digit day and month, four-digit year, a real date.
std::optional<LocalDay> ParseDay(std::string_view text);
std::optional<LocalTime> ParseDayTime(std::string_view text);

// The calendar file: {"Holidays": [...], "WorkDays": [...]}, dates "DD.MM.YYYY".
struct CalendarFile {
  std::vector<std::string> Holidays;  // Monday to Friday days off
  std::vector<std::string> WorkDays;  // Saturdays and Sundays that are working days
  template <class = void>
  static constexpr auto Fields() {
    using Self = CalendarFile;
    return record::Describe(TOLM_FIELD(Holidays), TOLM_FIELD(WorkDays));
  }
};

// One cell of the year grid: a day, or an empty cell (zero time) that pads a week.
struct Cell {
  lib::sql::Date Date;
  bool IsHoliday = false;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Cell;
    return record::Describe(TOLM_FIELD(Date), TOLM_FIELD(IsHoliday));
  }
};

struct Week {
  std::int64_t Number = 0;
  std::vector<Cell> Dates;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Week;
    return record::Describe(TOLM_FIELD(Number), TOLM_FIELD(Dates));
  }
};

struct Month {
  std::string Name;
  std::vector<Week> Dates;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Month;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Dates));
  }
};

struct YearCalendar {
  std::vector<Month> Monthes;
  template <class = void>
  static constexpr auto Fields() {
    using Self = YearCalendar;
    return record::Describe(TOLM_FIELD(Monthes));
  }
};

// The calendar service's state. Safe for concurrent use: readers share one lock, a toggle
// holds it alone for the change and the rewrite of the file.
class Calendar {
 public:
  // Working-day counts beyond this are refused: no deadline lies a century away.
  static constexpr std::uint64_t kMaxDays = 36600;
  static constexpr int kMaxYear = 9999;

  // Reads the file; "Error reading config: ..." or "Error parsing config: ..." on failure.
  static base::Result<std::unique_ptr<Calendar>> Load(const std::filesystem::path& path);
  // A calendar kept in the given file, starting from the given lists.
  static std::unique_ptr<Calendar> FromFile(const CalendarFile& file, std::filesystem::path path);

  // True when the day of t (its date as read in local wall-clock terms) is a day off.
  bool IsHoliday(LocalDay day) const;
  // The moment n working days after (before) t, keeping its time of day; t's own day is never counted.
  base::Result<LocalTime> AddWorkDays(LocalTime t, std::uint64_t n) const;
  base::Result<LocalTime> SubWorkDays(LocalTime t, std::uint64_t n) const;
  // Turns a working day into a day off or back and rewrites the file. A failed write is
  // returned; the day stays toggled in memory.
  base::Result<> ToggleHoliday(LocalDay day);
  base::Result<YearCalendar> BuildYearCalendar(std::int64_t year) const;

  // The lists as the file would hold them now.
  CalendarFile Snapshot() const;

  explicit Calendar(std::filesystem::path path) : path_(std::move(path)) {}

 private:
  bool IsHolidayLocked(LocalDay day) const;
  base::Result<LocalTime> Step(LocalTime t, std::uint64_t n, int direction) const;
  CalendarFile Lists() const;

  mutable std::shared_mutex mu_;
  std::filesystem::path path_;
  std::map<LocalDay, bool> holidays_time_;
  std::map<LocalDay, bool> workdays_time_;
};

// Writes text over the file by way of a temporary file in the same folder and a rename, so a
// crash leaves either the old or the new text. A new file gets mode 0644; an existing one
// keeps its mode.
base::Result<> ReplaceFile(const std::filesystem::path& path, std::string_view text);

}  // namespace services::calendar
