/*
 * Packs plain arguments into the request records of the currency service and calls it through one
 * typed stub. Apart from ExcludeCurrency, the methods hand the call's result, error included,
 * straight to the caller.
 */
#include "services/currency/client.h"

namespace services::currency {

// The error is dropped without a log line, so a caller cannot tell a failed call from a service
// with no currency switched on.
std::vector<std::uint16_t> Client::ExcludeCurrency() const {
  auto ids = rpc_.Call<api::ExcludeCurrency>(lib::rpc::EmptyParams{});
  if (!ids) return {};
  return std::move(*ids);
}

base::Result<> Client::AddCurrency(const request::AddCurrency& currency) const {
  return rpc_.Call<api::AddCurrency>(currency);
}

base::Result<> Client::AddCourse(const types::Course& course) const { return rpc_.Call<api::AddCourse>(course); }

base::Result<> Client::DeleteCourse(std::uint16_t currencyID, const std::string& date, std::uint64_t changerID) const {
  return rpc_.Call<api::DeleteCourse>(
      request::DeleteCourse{.CurrencyID = currencyID, .CourseDate = date, .ChangerID = changerID});
}

base::Result<std::vector<types::Currency>> Client::GetCurrencies() const {
  return rpc_.Call<api::GetCurrencies>(lib::rpc::EmptyParams{});
}

base::Result<types::Course> Client::GetCurrentCurrencyCourse(std::uint16_t currencyID) const {
  return rpc_.Call<api::GetCurrentCurrencyCourse>(request::GetCurrentCurrencyCourse{.CurrencyID = currencyID});
}

// The limit and page number travel unchecked from here; GetCurrencyCourses::IsValid tests them
// through the Limiter, and the server turns them into LIMIT and OFFSET.
base::Result<response::CurrencyCourses> Client::GetCurrencyCourses(std::uint16_t currencyID, std::uint64_t limit,
                                                                   std::uint64_t currentPage) const {
  return rpc_.Call<api::GetCurrencyCourses>(request::GetCurrencyCourses{
      .CurrencyID = currencyID, .Limiter = lib::paginator::Limiter{.RowsLimit = limit, .Current = currentPage}});
}

base::Result<types::Course> Client::GetCurrencyCourseOnDate(std::uint16_t currencyID, const std::string& date) const {
  return rpc_.Call<api::GetCurrencyCourseOnDate>(
      request::GetCurrencyCourseOnDate{.CurrencyID = currencyID, .Date = date});
}

}  // namespace services::currency
