// The internal report pages under "/reports/inside/": the bank's quarterly report, procedure
// types by day, the detailed purchases, the deals and the work time. They share the form
// record, the page flow and the CSV rules of the report pages.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/reports/reports.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "platform/base/error.h"
#include "services/report/inside.h"
#include "services/report/request.h"

namespace middleware::deps {
struct Deps;
}

namespace controller::reports {

// The right of the internal reports (analytics).
inline constexpr std::string_view kInsideRight = "reports/analysis";

// The quarter of a month: 1 for January to March, 4 for October to December.
std::int64_t QuarterOf(unsigned month);

// "1, 2 квартал 2024".
std::string Period(const std::vector<std::int64_t>& quarters, std::uint16_t year);

// Takes one download row; an error stops the rows (the client has gone).
using RowSink = std::function<base::Result<>(std::span<const std::string>)>;

// The bank download's rows handed over one at a time, as they are made.
base::Result<> EachBankRow(const services::report::response::BankReport& result, const reportForm& form,
                           const lib::auth::User& user, const RowSink& row);
// Reads one page of the bank report.
using BankPages =
    std::function<base::Result<services::report::response::BankPage>(const services::report::request::BankPage&)>;
// The lines the bank download asks for at a time: its memory is a page's, not the year's.
inline constexpr std::uint64_t kBankPageLines = 10'000;
// The rows of EachBankRow, the report read a page of `lines` at a time through `pages`: nothing
// is handed over before the first page is read, so that its failure can still be answered with
// the error page; a later page from another refresh of the copy fails the rest.
base::Result<> EachBankRowPaged(const BankPages& pages, const reportForm& form, const lib::auth::User& user,
                                const RowSink& row, std::uint64_t lines = kBankPageLines);
// The download rows.
Rows BankRows(const services::report::response::BankReport& result, const reportForm& form,
              const lib::auth::User& user);
Rows ProcedureTypesRows(const services::report::response::ProcedureTypesReport& result);
Rows PurchaseDetailedRows(const services::report::response::PurchaseDetailed& result);

// One section row of the procedure-types download: the number, the label, then per month and
// day of the header the total of the section's last entry for that day, 0 without one.
std::vector<std::string> gr(const services::report::response::Header2& header,
                            const std::vector<services::report::response::PrSec>& section, std::string number,
                            std::string label);

std::vector<diverere::Route> InsideRoutes(const middleware::deps::Deps& deps, Clock clock);

}  // namespace controller::reports
