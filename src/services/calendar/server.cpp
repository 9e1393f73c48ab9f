/*
 * Answers calendar calls by turning the request's date into local time with Normalised() and
 * asking the one Calendar that the server owns. The holiday methods cut that time down to its day,
 * while the interval methods return text that the client parses back. InitServer loads the
 * calendar first, builds the server around it and then serves the listener with the handlers bound
 * in Methods().
 */
#include "services/calendar/server.h"

#include <cstdlib>

#include "platform/logger/log.h"
#include "services/serve.h"

namespace services::calendar {

base::Result<bool> Server::IsHoliday(const request::CalendarParams& p) const {
  // The calendar is asked by day, so the time is floored away: 08.03.2024 15:30 asks about
  // 08.03.2024.
  return calendar_->IsHoliday(std::chrono::floor<std::chrono::days>(p.Normalised()));
}

base::Result<bool> Server::IsWorkday(const request::CalendarParams& p) const {
  return !calendar_->IsHoliday(std::chrono::floor<std::chrono::days>(p.Normalised()));
}

base::Result<std::string> Server::AddWorkDays(const request::CalendarIntervalParams& p) const {
  auto t = calendar_->AddWorkDays(p.Normalised(), p.Days);
  if (!t) return std::unexpected(t.error());
  // AddWorkDaysPreserveTime makes the same calendar call; the two differ in the format, and the
  // time of day is dropped here.
  return FormatDay(std::chrono::floor<std::chrono::days>(*t));
}

base::Result<std::string> Server::SubWorkDays(const request::CalendarIntervalParams& p) const {
  auto t = calendar_->SubWorkDays(p.Normalised(), p.Days);
  if (!t) return std::unexpected(t.error());
  return FormatDay(std::chrono::floor<std::chrono::days>(*t));
}

base::Result<std::string> Server::AddWorkDaysPreserveTime(const request::CalendarIntervalParams& p) const {
  auto t = calendar_->AddWorkDays(p.Normalised(), p.Days);
  if (!t) return std::unexpected(t.error());
  return FormatDayTime(*t);
}

base::Result<lib::rpc::NoResult> Server::ToggleHoliday(const request::CalendarParams& p) {
  if (auto done = calendar_->ToggleHoliday(std::chrono::floor<std::chrono::days>(p.Normalised())); !done)
    return std::unexpected(done.error());
  return lib::rpc::NoResult{};
}

base::Result<YearCalendar> Server::BuildYearCalendar(const request::YearParams& p) const {
  return calendar_->BuildYearCalendar(p.Year);
}

// A Server holds a unique_ptr and can't be copied, so the bindings work on this very object, which
// must outlive them. In InitServer it lives until Serve returns.
lib::rpc::server::Bindings<api::Api> Server::Methods() {
  using lib::rpc::server::Bind;
  return {
      Bind<api::AddWorkDays>(*this, &Server::AddWorkDays),
      Bind<api::AddWorkDaysPreserveTime>(*this, &Server::AddWorkDaysPreserveTime),
      Bind<api::BuildYearCalendar>(*this, &Server::BuildYearCalendar),
      Bind<api::IsHoliday>(*this, &Server::IsHoliday),
      Bind<api::IsWorkday>(*this, &Server::IsWorkday),
      Bind<api::SubWorkDays>(*this, &Server::SubWorkDays),
      Bind<api::ToggleHoliday>(*this, &Server::ToggleHoliday),
  };
}

void InitServer(lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  const char* path = std::getenv(kConfigVariable);
  // getenv gives null for an unset variable, and no string may be built from null, so an empty
  // path stands in.
  auto loaded = Calendar::Load(path != nullptr ? path : "");
  // Fatal has to end the process, because the next step dereferences loaded.
  if (!loaded) logger::Fatal(loaded.error().Text());
  Server service(std::move(*loaded));
  Serve(service, listener, options);
}

}  // namespace services::calendar
