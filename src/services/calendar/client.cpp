/*
 * Turns calendar questions into RPC calls and the service's text answers back into typed values.
 * The three workday methods differ in the method type and the with_time flag they hand to
 * Interval, which sends the date, parses the reply and folds a failure into the FailureTime()
 * pair. A browser request comes as a method name with raw JSON, passes the check of the right in
 * ToggleHolidayAs and leaves as a JSON object, errors included. The RPC stub is the one thing the
 * methods share.
 */
#include "services/calendar/client.h"

#include <fmt/format.h>

#include <map>

#include "lib/hdates/hdates.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"
#include "services/calendar/request.h"

namespace services::calendar {

namespace {

TimeAnswer Failed(base::Error e) { return {FailureTime(), std::unexpected(std::move(e))}; }

nlohmann::json ErrorAnswer(std::string_view text) { return nlohmann::json::object({{"Error", text}}); }

}  // namespace

template <class M>
TimeAnswer Client::Interval(std::uint64_t days, const lib::sql::Date& date, bool with_time) const {
  // The service counts the days of the wall clock it is sent: the system zone's. The zero date
  // stays as it is, to be refused as such.
  const auto sent = date.IsZero() ? date : lib::hdates::SystemZone().In(date.At());
  auto answer = rpc_.Call<M>(request::CalendarIntervalParams{.Days = days, .Date = sent});
  if (!answer) return Failed(answer.error());
  const std::string& text = *answer;
  // with_time must fit the text the server sends for M: AddWorkDaysPreserveTime answers through
  // FormatDayTime, the other two through FormatDay. A bare day becomes the LocalTime of its
  // midnight.
  std::optional<LocalTime> at;
  if (with_time)
    at = ParseDayTime(text);
  else if (auto day = ParseDay(text))
    at = LocalTime(*day);
  if (!at) {
    return Failed(base::Error(fmt::format("parsing time \"{}\" as \"{}\": cannot parse", text,
                                          with_time ? "02.01.2006 15:04:05" : "02.01.2006")));
  }
  return {FromLocal(*at), base::Result<>()};
}

TimeAnswer Client::AddWorkdays(std::uint64_t days, const lib::sql::Date& date) const {
  return Interval<api::AddWorkDays>(days, date, false);
}

TimeAnswer Client::SubWorkdays(std::uint64_t days, const lib::sql::Date& date) const {
  return Interval<api::SubWorkDays>(days, date, false);
}

TimeAnswer Client::AddWorkdaysPreserveTime(std::uint64_t days, const lib::sql::Date& date) const {
  return Interval<api::AddWorkDaysPreserveTime>(days, date, true);
}

base::Result<std::vector<Month>> Client::BuildYearCalendar(std::int64_t year) const {
  auto answer = rpc_.Call<api::BuildYearCalendar>(request::YearParams{.Year = year});
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->Monthes);
}

nlohmann::json Client::Browser(std::string_view method, bool may_toggle, std::string_view raw_params) const {
  if (method == "ToggleHoliday") return ToggleHolidayAs(may_toggle, raw_params);
  logger::Stdout(fmt::format("Method not found {}", method));
  return nlohmann::json::object();
}

nlohmann::json Client::ToggleHolidayAs(bool may_toggle, std::string_view raw_params) const {
  // The right is tested before the parameters are read, so a user without it gets "forbidden" even
  // for a body that can't be decoded.
  if (!may_toggle) return ErrorAnswer("forbidden");
  std::map<std::string, std::string> params;
  if (auto decoded = record::Unmarshal(raw_params, params); !decoded) {
    logger::Stdout(fmt::format("RPC unmarshal params error: {}", decoded.error().Text()));
    return ErrorAnswer(decoded.error().Text());
  }
  // operator[] adds an empty string when "d" is absent, so a missing day reaches the parser as an
  // empty text.
  const std::string& text = params["d"];
  auto day = ParseDay(text);
  if (!day) {
    std::string e = fmt::format("parsing time \"{}\" as \"02.01.2006\": cannot parse", text);
    logger::Stdout(fmt::format("RPC ToggleHoliday error: {}", e));
    return ErrorAnswer(e);
  }
  // The day at midnight UTC; the service reads its wall-clock date as local.
  auto utc_midnight = lib::sql::Micros(std::chrono::sys_days(day->time_since_epoch()));
  request::CalendarParams p{.Date = lib::sql::Date(utc_midnight, 0)};
  if (auto sent = rpc_.Call<api::ToggleHoliday>(p); !sent) {
    logger::Stdout(fmt::format("RPC ToggleHoliday error: {}", sent.error().Text()));
    return ErrorAnswer(sent.error().Text());
  }
  // The service returns no value, so the answer echoes the day just as the caller wrote it.
  return nlohmann::json::object({{"Success", text}});
}

}  // namespace services::calendar
