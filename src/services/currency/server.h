// The service "Currency": which currencies the system works with (for every organisation
// alike) and their rates to the ruble by date.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/currency/api.h"
#include "services/currency/request.h"
#include "services/currency/response.h"
#include "services/currency/types.h"

namespace services::currency {

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<lib::rpc::NoResult> AddCourse(const types::Course& p) const;
  base::Result<lib::rpc::NoResult> AddCurrency(const request::AddCurrency& p) const;
  base::Result<lib::rpc::NoResult> DeleteCourse(const request::DeleteCourse& p) const;
  base::Result<std::vector<std::uint16_t>> ExcludeCurrency(const lib::rpc::EmptyParams& p) const;
  base::Result<std::vector<types::Currency>> GetCurrencies(const lib::rpc::EmptyParams& p) const;
  base::Result<types::Course> GetCurrencyCourseOnDate(const request::GetCurrencyCourseOnDate& p) const;
  base::Result<response::CurrencyCourses> GetCurrencyCourses(const request::GetCurrencyCourses& p) const;
  base::Result<types::Course> GetCurrentCurrencyCourse(const request::GetCurrentCurrencyCourse& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::currency
