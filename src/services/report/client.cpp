/*
 * Packs the arguments of each call into a CommonReport and sends it through the stub, with the
 * method chosen by the template argument; the stub's result or error is returned unchanged. The
 * arguments are not checked here.
 */
#include "services/report/client.h"

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::report {

base::Result<response::SummaryReportOnContractsUnder223FZ> Client::SummaryReportOnContractsUnder223FZ(
    std::uint64_t organization_id, std::uint64_t organizer_id, std::uint16_t year,
    const std::vector<std::int64_t>& monthes) const {
  request::CommonReport p;
  p.OrganizationID = organization_id;
  p.OrganizerID = organizer_id;
  p.Year = year;
  p.Month = monthes;
  return rpc_.Call<api::SummaryReportOnContractsUnder223FZ>(p);
}

base::Result<response::AnnualReportOfProcurementEntitiesHaveSMP> Client::AnnualReportOfProcurementEntitiesHaveSMP(
    std::uint64_t organization_id, std::uint64_t organizer_id, std::uint16_t year) const {
  // Month stays at its default, as this report is asked for a whole year.
  request::CommonReport p;
  p.OrganizationID = organization_id;
  p.OrganizerID = organizer_id;
  p.Year = year;
  return rpc_.Call<api::AnnualReportOfProcurementEntitiesHaveSMP>(p);
}

base::Result<response::BargainSD> Client::WorkTime(std::uint64_t organization_id, const lib::sql::Date& date_begin,
                                                   const lib::sql::Date& date_end) const {
  // The period is given by two dates here, so Year, Month and OrganizerID keep their defaults.
  request::CommonReport p;
  p.OrganizationID = organization_id;
  p.DateBegin = date_begin;
  p.DateEnd = date_end;
  return rpc_.Call<api::WorkTime>(p);
}

}  // namespace services::report
