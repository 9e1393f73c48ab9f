// The typed client of the reports service.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/rpc/client.h"
#include "lib/sql/sqltypes.h"
#include "services/report/api.h"
#include "services/report/inside.h"
#include "services/report/request.h"
#include "services/report/response.h"

namespace services::report {

// Each method stands for one remote call and returns either the typed response or an error, so
// callers must test the Result before using it. The object holds nothing but the stub.
class Client {
 public:
  // The connection is shared: several clients can be built on the same rpc object, which lives at
  // least as long as any holder.
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // Both ids have the same type, so swapping them still compiles: the organisation comes first,
  // the organizer second.
  base::Result<response::SummaryReportOnContractsUnder223FZ> SummaryReportOnContractsUnder223FZ(
      std::uint64_t organization_id, std::uint64_t organizer_id, std::uint16_t year,
      const std::vector<std::int64_t>& monthes) const;
  base::Result<response::AnnualReportOfProcurementEntitiesHaveSMP> AnnualReportOfProcurementEntitiesHaveSMP(
      std::uint64_t organization_id, std::uint64_t organizer_id, std::uint16_t year) const;
  // The internal reports (client_inside.cpp).
  base::Result<response::BankReport> BankReportInside(std::uint64_t organization_id,
                                                      const std::vector<std::int64_t>& quarters,
                                                      std::uint16_t year) const;
  // One page of the bank report; the download reads the report so, a page at a time.
  base::Result<response::BankPage> BankReportPage(const request::BankPage& page) const;
  // Here the months come before the year, the reverse of the summary report above.
  base::Result<response::ProcedureTypesReport> ProcedureTypesInside(std::uint64_t organization_id,
                                                                    const std::vector<std::int64_t>& monthes,
                                                                    std::uint16_t year,
                                                                    const std::vector<std::uint64_t>& users) const;
  // The last two lists have the same type, so the compiler does not notice them exchanged:
  // purchase types first, then users.
  base::Result<response::PurchaseDetailed> PurchaseDetailedInside(std::uint64_t organization_id,
                                                                  const std::vector<std::int64_t>& monthes,
                                                                  std::uint16_t year,
                                                                  const std::vector<std::uint64_t>& purchase_types,
                                                                  const std::vector<std::uint64_t>& users) const;
  // Takes no list of users, unlike the two reports above it.
  base::Result<response::BargainSD> BargainSD(std::uint64_t organization_id, const std::vector<std::int64_t>& monthes,
                                              std::uint16_t year) const;
  // No method answers it yet: always the service's not-found error for "Reports.WorkTime".
  base::Result<response::BargainSD> WorkTime(std::uint64_t organization_id, const lib::sql::Date& date_begin,
                                             const lib::sql::Date& date_end) const;

 private:
  // Typed by ClientApi and not Api because WorkTime is listed only there. A new method has to be
  // added to ClientApi for this client to send it, and to Api for the service to answer it.
  lib::rpc::client::Stub<api::ClientApi> rpc_;
};

}  // namespace services::report
