// The typed client of the calendar service, and its one browser method.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/rpc/client.h"
#include "lib/sql/sqltypes.h"
#include "services/calendar/api.h"
#include "services/calendar/calendar.h"

namespace services::calendar {

// The right that lets a user turn days into holidays and back.
inline constexpr std::string_view kToggleRight = "configurator/calendar";

// A time answer; on any failure the time is FailureTime() and the status holds the error.
using TimeAnswer = std::tuple<lib::sql::Date, base::Result<>>;

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // Days are the system zone's (lib/hdates), whatever zone date carries and the process's TZ.
  // The day `days` working days after (before) date's day, at midnight.
  TimeAnswer AddWorkdays(std::uint64_t days, const lib::sql::Date& date) const;
  TimeAnswer SubWorkdays(std::uint64_t days, const lib::sql::Date& date) const;
  // The same day keeping date's time of day.
  TimeAnswer AddWorkdaysPreserveTime(std::uint64_t days, const lib::sql::Date& date) const;
  TimeAnswer GetNextWorkday(const lib::sql::Date& date) const { return AddWorkdays(1, date); }
  TimeAnswer GetPrevWorkday(const lib::sql::Date& date) const { return SubWorkdays(1, date); }
  base::Result<std::vector<Month>> BuildYearCalendar(std::int64_t year) const;

  // The browser entry of "/xhr/": only "ToggleHoliday" is reachable; any other name prints
  // "Method not found" and answers an empty object.
  template <class U>
  requires requires(const U& u, std::string_view right) {
    { u.HasAccess(right) } -> std::convertible_to<bool>;
  }
  nlohmann::json Request(const U& user, std::string_view method, std::string_view raw_params) const {
    return Browser(method, user.HasAccess(kToggleRight), raw_params);
  }
  // The browser method: {"Success": "DD.MM.YYYY"} or {"Error": text}; "forbidden" without the right.
  template <class U>
  nlohmann::json ToggleHoliday(const U& user, std::string_view raw_params) const {
    return ToggleHolidayAs(user.HasAccess(kToggleRight), raw_params);
  }

  nlohmann::json Browser(std::string_view method, bool may_toggle, std::string_view raw_params) const;
  nlohmann::json ToggleHolidayAs(bool may_toggle, std::string_view raw_params) const;

 private:
  template <class M>
  TimeAnswer Interval(std::uint64_t days, const lib::sql::Date& date, bool with_time) const;
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::calendar
