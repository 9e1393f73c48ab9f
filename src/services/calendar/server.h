// The service "calendar": the work calendar's methods over the loopback protocol.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "services/calendar/api.h"
#include "services/calendar/calendar.h"
#include "services/calendar/request.h"

namespace services::calendar {

// The environment variable that names the calendar file.
inline constexpr const char* kConfigVariable = "CALENDAR_CFG";

class Server {
 public:
  explicit Server(std::unique_ptr<Calendar> calendar) : calendar_(std::move(calendar)) {}

  base::Result<bool> IsHoliday(const request::CalendarParams& p) const;
  base::Result<bool> IsWorkday(const request::CalendarParams& p) const;
  // "DD.MM.YYYY" of the day Days working days after (before) Date.
  base::Result<std::string> AddWorkDays(const request::CalendarIntervalParams& p) const;
  base::Result<std::string> SubWorkDays(const request::CalendarIntervalParams& p) const;
  // "DD.MM.YYYY hh:mm:ss", keeping Date's time of day.
  base::Result<std::string> AddWorkDaysPreserveTime(const request::CalendarIntervalParams& p) const;
  base::Result<lib::rpc::NoResult> ToggleHoliday(const request::CalendarParams& p);
  base::Result<YearCalendar> BuildYearCalendar(const request::YearParams& p) const;

  lib::rpc::server::Bindings<api::Api> Methods();
  Calendar& State() { return *calendar_; }

 private:
  std::unique_ptr<Calendar> calendar_;
};

// Loads the file named by CALENDAR_CFG (a missing or broken file ends the process with
// "Error reading config" or "Error parsing config"), registers the service and serves the
// listener; returns only when serving ends.
void InitServer(lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::calendar
