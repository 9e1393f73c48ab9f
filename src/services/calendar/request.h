// Parameters of the calendar service's methods. Times travel as RFC 3339 texts.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/sql/sqltypes.h"
#include "platform/record/record.h"
#include "services/calendar/calendar.h"

namespace services::calendar::request {

struct CalendarParams {
  static constexpr std::string_view kTypeName = "calendar.CalendarParams";
  lib::sql::Date Date;
  // The zero date is the one value refused here; Client::Interval passes it on without a zone
  // change, so this test can still recognise it.
  bool IsValid() const { return !Date.IsZero(); }
  // The wall-clock day and time as sent, read as local; fractions dropped.
  LocalTime Normalised() const { return ToLocal(Date); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = CalendarParams;
    return record::Describe(TOLM_FIELD(Date).Json("d"));
  }
};

struct CalendarIntervalParams {
  static constexpr std::string_view kTypeName = "calendar.CalendarIntervalParams";
  std::uint64_t Days = 0;
  lib::sql::Date Date;
  // Both parts are needed: a Days of 0 is invalid even with a good date, so the smallest step is
  // the 1 that GetNextWorkday and GetPrevWorkday send.
  bool IsValid() const { return !Date.IsZero() && Days != 0; }
  LocalTime Normalised() const { return ToLocal(Date); }
  template <class = void>
  static constexpr auto Fields() {
    using Self = CalendarIntervalParams;
    // The key "d" holds the day count here, while in CalendarParams it holds the date; here the
    // date goes under "t".
    return record::Describe(TOLM_FIELD(Days).Json("d"), TOLM_FIELD(Date).Json("t"));
  }
};

struct YearParams {
  static constexpr std::string_view kTypeName = "calendar.YearParams";
  std::int64_t Year = 0;
  // Year 0 passes, -1 does not.
  bool IsValid() const { return Year >= 0; }
  template <class = void>
  static constexpr auto Fields() {
    using Self = YearParams;
    return record::Describe(TOLM_FIELD(Year).Json("y"));
  }
};

}  // namespace services::calendar::request
