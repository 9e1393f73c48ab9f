// The service "Reports": the statutory reports over the reporting copy (schema "report") and
// the organisation data of their headers. It writes nothing and keeps nothing between calls.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/report/api.h"
#include "services/report/inside.h"
#include "services/report/request.h"
#include "services/report/response.h"

namespace services::report::server {

// The designated contract type of Government resolution 1352, and the identifier of none.
inline constexpr std::string_view kDesignatedType = "{000f424e-0000-0053-450a-0154c4ecc048}";
inline constexpr std::string_view kNoType = "{00000000-0000-0000-0000-000000000000}";

template <class R>
using Encoded = lib::rpc::server::Encoded<R>;

class Server {
 public:
  using Accessor = std::function<db::Pool()>;

  // Postgres: the report statements; Passport: the header statements.
  Server(Accessor postgres, Accessor passport) : Postgres(std::move(postgres)), Passport(std::move(passport)) {}

  base::Result<response::SummaryReportOnContractsUnder223FZ> SummaryReportOnContractsUnder223FZ(
      const request::CommonReport& p) const;
  base::Result<response::AnnualReportOfProcurementEntitiesHaveSMP> AnnualReportOfProcurementEntitiesHaveSMP(
      const request::CommonReport& p) const;
  // The internal reports (inside_server.cpp).
  // The long ones answer their JSON text, written row by row as the cursor hands the rows over.
  base::Result<Encoded<response::BankReport>> BankReport(const request::CommonReport& p) const;
  base::Result<Encoded<response::BankPage>> BankPage(const request::BankPage& p) const;
  base::Result<response::ProcedureTypesReport> ProcedureTypesReport(const request::CommonReport& p) const;
  base::Result<Encoded<response::PurchaseDetailed>> PurchaseDetailedInside(const request::CommonReport& p) const;
  base::Result<Encoded<response::BargainSD>> BargainSD(const request::CommonReport& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

  Accessor Postgres;
  Accessor Passport;
};

// The numbers as one text parameter in array form: "{1,2}", "{}" for none.
template <class N>
std::string ArrayText(const std::vector<N>& numbers) {
  std::string out = "{";
  for (std::size_t i = 0; i < numbers.size(); ++i) out += (i == 0 ? "" : ",") + std::to_string(numbers[i]);
  return out + "}";
}

// How many rows a cursor hands over at a time.
inline constexpr std::size_t kFetchRows = 1000;

// Runs the statement through a cursor in a transaction of its own and hands each row to `each`,
// kFetchRows at a time, so that the database's answer is never held whole. The first failure
// (the statement's, a fetch's or `each`'s) ends the walk and is returned unchanged.
base::Result<> EachRow(db::Pool pool, std::string_view sql, const db::Params& params,
                       const std::function<base::Result<>(const db::Row&)>& each);

// Registers a Server over the pool and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::report::server
