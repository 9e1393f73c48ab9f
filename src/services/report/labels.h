// The texts the report pages print for the lines of the two statutory reports.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace services::report {

// Line key to text; fixed, read-only.
const std::map<std::string, std::string, std::less<>>& SummaryLabels();
const std::map<std::string, std::string, std::less<>>& AnnualLabels();

// The text of a line key, or "N/A" for a key without one.
std::string SummaryReportOnContractsUnder223FZLabel(std::string_view key);
std::string AnnualReportOfProcurementEntitiesHaveSMPLabel(std::string_view key);

}  // namespace services::report
