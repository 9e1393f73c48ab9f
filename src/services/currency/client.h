// The typed client of the currency service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/rpc/client.h"
#include "services/currency/api.h"
#include "services/currency/request.h"
#include "services/currency/response.h"
#include "services/currency/types.h"

namespace services::currency {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The switched-on ids; empty when the call fails, since pages only leave these out of a choice.
  std::vector<std::uint16_t> ExcludeCurrency() const;
  base::Result<> AddCurrency(const request::AddCurrency& currency) const;
  base::Result<> AddCourse(const types::Course& course) const;
  base::Result<> DeleteCourse(std::uint16_t currencyID, const std::string& date, std::uint64_t changerID) const;
  base::Result<std::vector<types::Currency>> GetCurrencies() const;
  base::Result<types::Course> GetCurrentCurrencyCourse(std::uint16_t currencyID) const;
  base::Result<response::CurrencyCourses> GetCurrencyCourses(std::uint16_t currencyID, std::uint64_t limit,
                                                             std::uint64_t currentPage) const;
  base::Result<types::Course> GetCurrencyCourseOnDate(std::uint16_t currencyID, const std::string& date) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::currency
