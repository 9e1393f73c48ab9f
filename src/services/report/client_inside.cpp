/*
 * Packs the arguments of each internal report into a request record and hands it to rpc_.Call,
 * whose template argument selects the endpoint. The reply or the error comes back unchanged, and
 * nothing is checked here: the server refuses quarters outside 1 to 4 and months outside 1 to 12.
 */
#include <cstdint>
#include <vector>

#include "services/report/client.h"

namespace services::report {

base::Result<response::BankReport> Client::BankReportInside(std::uint64_t organization_id,
                                                            const std::vector<std::int64_t>& quarters,
                                                            std::uint16_t year) const {
  // Members left unset keep their defaults; this report takes its period from Quarter, not Month.
  request::CommonReport p;
  p.OrganizationID = organization_id;
  p.Quarter = quarters;
  p.Year = year;
  return rpc_.Call<api::BankReport>(p);
}

// To continue, the caller puts the reply's Last into After; a zero day there starts from the first
// line.
base::Result<response::BankPage> Client::BankReportPage(const request::BankPage& page) const {
  return rpc_.Call<api::BankPage>(page);
}

base::Result<response::ProcedureTypesReport> Client::ProcedureTypesInside(
    std::uint64_t organization_id, const std::vector<std::int64_t>& monthes, std::uint16_t year,
    const std::vector<std::uint64_t>& users) const {
  request::CommonReport p;
  p.OrganizationID = organization_id;
  p.Month = monthes;
  p.Year = year;
  // An empty list means all users, not none.
  p.Users = users;
  return rpc_.Call<api::ProcedureTypesReport>(p);
}

base::Result<response::PurchaseDetailed> Client::PurchaseDetailedInside(
    std::uint64_t organization_id, const std::vector<std::int64_t>& monthes, std::uint16_t year,
    const std::vector<std::uint64_t>& purchase_types, const std::vector<std::uint64_t>& users) const {
  request::CommonReport p;
  p.OrganizationID = organization_id;
  p.Month = monthes;
  p.Year = year;
  // Matched against the template of the contract's procedure; empty means all templates.
  p.Ptmpl = purchase_types;
  p.Users = users;
  return rpc_.Call<api::PurchaseDetailedInside>(p);
}

base::Result<response::BargainSD> Client::BargainSD(std::uint64_t organization_id,
                                                    const std::vector<std::int64_t>& monthes,
                                                    std::uint16_t year) const {
  request::CommonReport p;
  p.OrganizationID = organization_id;
  p.Month = monthes;
  p.Year = year;
  return rpc_.Call<api::BargainSD>(p);
}

}  // namespace services::report
