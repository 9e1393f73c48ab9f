// The report pages: the list, the refresh of the reporting copy and the statutory report forms.
// The form record, the page flow and the CSV rules here are what every report page uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "services/report/response.h"
#include "services/subdivisions/response.h"

namespace middleware::deps {
struct Deps;
}

namespace controller::reports {

// The right every report page needs.
inline constexpr std::string_view kRight = "reports";

// The form of every report page, made afresh for each request.
struct reportForm {
  std::vector<std::int64_t> Quarter;
  std::uint16_t Year = 0;
  std::uint64_t OrganizerID = 0;
  bool ToCSV = false;
  std::int64_t Month = 0;
  std::vector<std::int64_t> Monthes;
  std::uint64_t SubdivisionID = 0;
  std::vector<std::uint64_t> TemplateID;
  std::string Date;
  std::string DateBegin;
  std::string DateEnd;

  template <class = void>
  static constexpr auto Fields() {
    using Self = reportForm;
    return record::Describe(
        TOLM_FIELD(Quarter).With("form", "quarter"), TOLM_FIELD(Year).With("form", "year"),
        TOLM_FIELD(OrganizerID).With("form", "organizer_id"), TOLM_FIELD(ToCSV).With("form", "to_csv"),
        TOLM_FIELD(Month).With("form", "month"), TOLM_FIELD(Monthes).With("form", "monthes"),
        TOLM_FIELD(SubdivisionID).With("form", "subdivision"), TOLM_FIELD(TemplateID).With("form", "template"),
        TOLM_FIELD(Date).With("form", "report_date"), TOLM_FIELD(DateBegin).With("form", "date_begin"),
        TOLM_FIELD(DateEnd).With("form", "date_end"));
  }
};

// A report file: rows of text cells.
using Rows = std::vector<std::vector<std::string>>;

// The local clock's reading at the request, as the pages' defaults take it.
struct Today {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;

  // day.month.year ("05.03.2024").
  std::string Text() const;
};
using Clock = std::function<Today()>;
// The server's local clock.
Today LocalToday();

// The download rows of the two statutory reports.
Rows SummaryRows(const services::report::response::SummaryReportOnContractsUnder223FZ& result, const reportForm& form,
                 const services::subdivisions::response::User& head, const Today& today);
base::Result<Rows> AnnualRows(const services::report::response::AnnualReportOfProcurementEntitiesHaveSMP& result,
                              const reportForm& form);

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Clock clock = LocalToday);

}  // namespace controller::reports
