// The result records of the internal reports: the bank's quarterly report, lots by procedure
// events per day, the detailed list of approved contracts and the deals awaiting the board.
// Amounts are exact decimals.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "lib/files/file.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "services/report/request.h"
#include "services/report/response.h"

namespace json {
class Writer;
}

namespace record {
class TapeView;
}

namespace services::report::response {

// One contract of the bank report.
struct BR {
  std::string CompanyName;  // never filled by the service
  std::string ContractSubject;
  helper::Decimal SMPLot;  // the lot's price in roubles
  helper::Decimal ContractPrice;
  helper::Decimal Economy;  // SMPLot - ContractPrice
  std::string TRUCategory;
  std::string Counteragent;
  bool ApprovedByBank = false;
  bool BankTermsRegulated = false;
  lib::sql::Date ContractDate;
  bool LotCourseExists = false;
  bool ContractCourseExists = false;
  std::string LotCurrencyName;
  std::string ContractCurrencyName;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("CompanyName", &BR::CompanyName), F("ContractSubject", &BR::ContractSubject), F("SMPLot", &BR::SMPLot),
        F("ContractPrice", &BR::ContractPrice), F("Economy", &BR::Economy), F("TRUCategory", &BR::TRUCategory),
        F("Counteragent", &BR::Counteragent), F("ApprovedByBank", &BR::ApprovedByBank),
        F("BankTermsRegulated", &BR::BankTermsRegulated), F("ContractDate", &BR::ContractDate),
        F("LotCourseExists", &BR::LotCourseExists), F("ContractCourseExists", &BR::ContractCourseExists),
        F("LotCurrencyName", &BR::LotCurrencyName), F("ContractCurrencyName", &BR::ContractCurrencyName));
  }
};

struct BankReport {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  response::Header Header;                     // only OnTime is filled
  std::vector<BR> Report;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Header", &BankReport::Header).Json("h"),
                            record::F("Report", &BankReport::Report).Json("r"),
                            record::F("Errors", &BankReport::Errors).Json("e"));
  }
};

// One page of the bank report: its lines in the report's order, the messages of those lines, and
// the key of its last line, after which the next page starts.
struct BankPage {
  static constexpr bool kReadFromText = true;
  response::Header Header;  // only OnTime is filled
  std::vector<BR> Report;
  request::BankKey Last;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("Header", &BankPage::Header).Json("h"), record::F("Report", &BankPage::Report).Json("r"),
        record::F("Last", &BankPage::Last).Json("k"), record::F("Errors", &BankPage::Errors).Json("e"));
  }
};

struct Header2 {
  lib::sql::Date OnTime;
  std::vector<std::string> Month;  // the requested months' names, in request order
  std::uint16_t Year = 0;
  std::vector<std::uint64_t> DaysInMonth;
  std::vector<std::vector<std::uint64_t>> Days;  // 1..n for each requested month

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OnTime", &Header2::OnTime).Json("t"),
                            record::F("Month", &Header2::Month).Json("m"), record::F("Year", &Header2::Year).Json("y"),
                            record::F("DaysInMonth", &Header2::DaysInMonth).Json("dm"),
                            record::F("Days", &Header2::Days).Json("d"));
  }
};

// The number of lots of one section on one day.
struct PrSec {
  std::uint64_t Total = 0;
  std::uint64_t Pday = 0;
  std::uint64_t Pmonth = 0;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Total", &PrSec::Total), record::F("Pday", &PrSec::Pday),
                            record::F("Pmonth", &PrSec::Pmonth));
  }
};

struct PR {
  std::vector<PrSec> Sec1, Sec2, Sec3, Sec4, Sec5, Sec6, Sec7, Sec8, Sec9;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Sec1", &PR::Sec1), F("Sec2", &PR::Sec2), F("Sec3", &PR::Sec3), F("Sec4", &PR::Sec4),
                            F("Sec5", &PR::Sec5), F("Sec6", &PR::Sec6), F("Sec7", &PR::Sec7), F("Sec8", &PR::Sec8),
                            F("Sec9", &PR::Sec9));
  }
};

struct ProcedureTypesReport {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  Header2 Header;
  PR Report;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Header", &ProcedureTypesReport::Header).Json("h"),
                            record::F("Report", &ProcedureTypesReport::Report).Json("r"),
                            record::F("Errors", &ProcedureTypesReport::Errors).Json("e"));
  }
};

// One procedure template (a purchase type).
struct Pt {
  std::uint64_t TemplateID = 0;
  std::string Title;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("TemplateID", &Pt::TemplateID).Json("i"),
                            record::F("Title", &Pt::Title).Json("t"));
  }
};

struct Pts {
  std::vector<Pt> Items;

  // A JSON list of templates; NULL fails with "Incompatible type for user".
  base::Result<> Scan(std::optional<std::string_view> column);
};
void JsonEncode(::json::Writer& w, const Pts& p);
base::Result<> JsonDecode(const nlohmann::json& j, Pts& p);
bool JsonDecodeTape(const record::TapeView& j, Pts& p);

struct Header3 {
  lib::sql::Date OnTime;
  Pts PurchaseTypes;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OnTime", &Header3::OnTime).Json("t"),
                            record::F("PurchaseTypes", &Header3::PurchaseTypes).Json("pt"));
  }
};

// One approved contract of the detailed report.
struct PDR {
  std::string AccountantDate;
  std::string PaymentDate;
  lib::sql::Date ContractDate;
  std::string Counteragent;
  std::string ContractSubject;
  std::string SubdivisionName;  // empty when the work group names no user
  std::uint64_t TemplateID = 0;
  bool IsSMB = false;
  helper::Decimal Price;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("AccountantDate", &PDR::AccountantDate), F("PaymentDate", &PDR::PaymentDate),
                            F("ContractDate", &PDR::ContractDate), F("Counteragent", &PDR::Counteragent),
                            F("ContractSubject", &PDR::ContractSubject), F("SubdivisionName", &PDR::SubdivisionName),
                            F("TemplateID", &PDR::TemplateID), F("IsSMB", &PDR::IsSMB), F("Price", &PDR::Price));
  }
};

struct PurchaseDetailed {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  Header3 Header;
  std::vector<PDR> Report;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Header", &PurchaseDetailed::Header).Json("h"),
                            record::F("Report", &PurchaseDetailed::Report).Json("r"),
                            record::F("Errors", &PurchaseDetailed::Errors).Json("e"));
  }
};

struct Header4 {
  lib::sql::Date OnTime;
  lib::sql::Date ReportTime;  // when the service built the report

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OnTime", &Header4::OnTime).Json("t"),
                            record::F("ReportTime", &Header4::ReportTime).Json("pt"));
  }
};

// One document container of a deal.
struct BSDDocCont {
  std::string Title;
  std::string Entity;  // "procedure", "procedure_lot", "gpz_item" or "demand_item"
  lib::files::Files Files;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Title", &BSDDocCont::Title), record::F("Entity", &BSDDocCont::Entity),
                            record::F("Files", &BSDDocCont::Files));
  }
};

struct BSDDocConts {
  std::vector<BSDDocCont> Items;

  // A JSON list of containers (keys matched without regard to case); NULL leaves it empty.
  base::Result<> Scan(std::optional<std::string_view> column);
};
void JsonEncode(::json::Writer& w, const BSDDocConts& d);
base::Result<> JsonDecode(const nlohmann::json& j, BSDDocConts& d);
bool JsonDecodeTape(const record::TapeView& j, BSDDocConts& d);

// One deal: a lot, a plan position or a demand item.
struct BSD {
  lib::sql::Date ContractDate;
  std::string ContractSubject;
  std::string ProcNumber;
  std::string ProcType;
  std::string LotNumber;
  helper::Decimal Price;  // in its own currency
  BSDDocConts DocContainers;
  std::string CurrencyName;
  std::uint64_t Colspan = 0;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ContractDate", &BSD::ContractDate), F("ContractSubject", &BSD::ContractSubject),
                            F("ProcNumber", &BSD::ProcNumber), F("ProcType", &BSD::ProcType),
                            F("LotNumber", &BSD::LotNumber), F("Price", &BSD::Price),
                            F("DocContainers", &BSD::DocContainers), F("CurrencyName", &BSD::CurrencyName),
                            F("Colspan", &BSD::Colspan));
  }
};

struct BargainSD {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  Header4 Header;
  std::vector<BSD> Report;   // lots
  std::vector<BSD> ReportG;  // plan positions
  std::vector<BSD> ReportD;  // demand items
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("Header", &BargainSD::Header).Json("h"), record::F("Report", &BargainSD::Report).Json("r"),
        record::F("ReportG", &BargainSD::ReportG).Json("g"), record::F("ReportD", &BargainSD::ReportD).Json("d"),
        record::F("Errors", &BargainSD::Errors).Json("e"));
  }
};

// A currency or plan-type label as the deals report prints it: surrounding double quotes and
// brackets trimmed ("[\"USD\"]" gives "USD").
std::string CutLabel(std::string_view label);
// The currency label of a deal: the first three characters of the trimmed label, or the label
// as stored when fewer remain.
std::string CurrencyCode(std::string_view label);

}  // namespace services::report::response
