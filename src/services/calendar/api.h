// The methods of the calendar service, shared by its server and its client.
#pragma once

#include <string>

#include "lib/rpc/method.h"
#include "services/calendar/calendar.h"
#include "services/calendar/request.h"

namespace services::calendar::api {

struct IsHoliday : rpc::Method<"IsHoliday", request::CalendarParams, bool> {};
struct IsWorkday : rpc::Method<"IsWorkday", request::CalendarParams, bool> {};
struct AddWorkDays : rpc::Method<"AddWorkDays", request::CalendarIntervalParams, std::string> {};
struct SubWorkDays : rpc::Method<"SubWorkDays", request::CalendarIntervalParams, std::string> {};
struct AddWorkDaysPreserveTime : rpc::Method<"AddWorkDaysPreserveTime", request::CalendarIntervalParams, std::string> {
};
struct ToggleHoliday : rpc::Method<"ToggleHoliday", request::CalendarParams, rpc::NoResult> {};
struct BuildYearCalendar : rpc::Method<"BuildYearCalendar", request::YearParams, YearCalendar> {};

using Api = rpc::Service<"calendar", IsHoliday, IsWorkday, AddWorkDays, SubWorkDays, AddWorkDaysPreserveTime,
                         ToggleHoliday, BuildYearCalendar>;

}  // namespace services::calendar::api
