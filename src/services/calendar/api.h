// The methods of the calendar service, shared by its server and its client.
#pragma once

#include <string>

#include "lib/rpc/method.h"
#include "services/calendar/calendar.h"
#include "services/calendar/request.h"

namespace services::calendar::api {

// The arguments are the method's name, its parameters and its result. Each method is a struct of
// its own, and it belongs to the service only once it is also listed in Api below.
struct IsHoliday : lib::rpc::Method<"IsHoliday", request::CalendarParams, bool> {};
struct IsWorkday : lib::rpc::Method<"IsWorkday", request::CalendarParams, bool> {};
struct AddWorkDays : lib::rpc::Method<"AddWorkDays", request::CalendarIntervalParams, std::string> {};
struct SubWorkDays : lib::rpc::Method<"SubWorkDays", request::CalendarIntervalParams, std::string> {};
struct AddWorkDaysPreserveTime
    : lib::rpc::Method<"AddWorkDaysPreserveTime", request::CalendarIntervalParams, std::string> {};
// Carries no value back, so the caller learns only whether the call succeeded.
struct ToggleHoliday : lib::rpc::Method<"ToggleHoliday", request::CalendarParams, lib::rpc::NoResult> {};
struct BuildYearCalendar : lib::rpc::Method<"BuildYearCalendar", request::YearParams, YearCalendar> {};

using Api = lib::rpc::Service<"calendar", IsHoliday, IsWorkday, AddWorkDays, SubWorkDays, AddWorkDaysPreserveTime,
                              ToggleHoliday, BuildYearCalendar>;

}  // namespace services::calendar::api
