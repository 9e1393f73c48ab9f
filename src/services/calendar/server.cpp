#include "services/calendar/server.h"

#include <cstdlib>

#include "platform/log/log.h"
#include "services/serve.h"

namespace services::calendar {

base::Result<bool> Service::IsHoliday(const request::CalendarParams& p) const {
  return calendar_->IsHoliday(std::chrono::floor<std::chrono::days>(p.Normalised()));
}

base::Result<bool> Service::IsWorkday(const request::CalendarParams& p) const {
  return !calendar_->IsHoliday(std::chrono::floor<std::chrono::days>(p.Normalised()));
}

base::Result<std::string> Service::AddWorkDays(const request::CalendarIntervalParams& p) const {
  auto t = calendar_->AddWorkDays(p.Normalised(), p.Days);
  if (!t) return std::unexpected(t.error());
  return FormatDay(std::chrono::floor<std::chrono::days>(*t));
}

base::Result<std::string> Service::SubWorkDays(const request::CalendarIntervalParams& p) const {
  auto t = calendar_->SubWorkDays(p.Normalised(), p.Days);
  if (!t) return std::unexpected(t.error());
  return FormatDay(std::chrono::floor<std::chrono::days>(*t));
}

base::Result<std::string> Service::AddWorkDaysPreserveTime(const request::CalendarIntervalParams& p) const {
  auto t = calendar_->AddWorkDays(p.Normalised(), p.Days);
  if (!t) return std::unexpected(t.error());
  return FormatDayTime(*t);
}

base::Result<rpc::NoResult> Service::ToggleHoliday(const request::CalendarParams& p) {
  if (auto done = calendar_->ToggleHoliday(std::chrono::floor<std::chrono::days>(p.Normalised())); !done)
    return std::unexpected(done.error());
  return rpc::NoResult{};
}

base::Result<YearCalendar> Service::BuildYearCalendar(const request::YearParams& p) const {
  return calendar_->BuildYearCalendar(p.Year);
}

std::vector<rpc::server::Method> Service::Methods() {
  using rpc::server::Bind;
  return {
      Bind("AddWorkDays", *this, &Service::AddWorkDays),
      Bind("AddWorkDaysPreserveTime", *this, &Service::AddWorkDaysPreserveTime),
      Bind("BuildYearCalendar", *this, &Service::BuildYearCalendar),
      Bind("IsHoliday", *this, &Service::IsHoliday),
      Bind("IsWorkday", *this, &Service::IsWorkday),
      Bind("SubWorkDays", *this, &Service::SubWorkDays),
      Bind("ToggleHoliday", *this, &Service::ToggleHoliday),
  };
}

void InitServer(rpc::Listener& listener) {
  const char* path = std::getenv(kConfigVariable);
  auto loaded = Calendar::Load(path != nullptr ? path : "");
  if (!loaded) logger::Fatal(loaded.error().Text());
  Service service(std::move(*loaded));
  Serve(kServiceName, service, listener);
}

}  // namespace services::calendar
