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
    using Self = BR;
    return record::Describe(TOLM_FIELD(CompanyName), TOLM_FIELD(ContractSubject), TOLM_FIELD(SMPLot),
                            TOLM_FIELD(ContractPrice), TOLM_FIELD(Economy), TOLM_FIELD(TRUCategory),
                            TOLM_FIELD(Counteragent), TOLM_FIELD(ApprovedByBank), TOLM_FIELD(BankTermsRegulated),
                            TOLM_FIELD(ContractDate), TOLM_FIELD(LotCourseExists), TOLM_FIELD(ContractCourseExists),
                            TOLM_FIELD(LotCurrencyName), TOLM_FIELD(ContractCurrencyName));
  }
};

struct BankReport {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  response::Header Header;                     // only OnTime is filled
  std::vector<BR> Report;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using Self = BankReport;
    return record::Describe(TOLM_FIELD(Header).Json("h"), TOLM_FIELD(Report).Json("r"), TOLM_FIELD(Errors).Json("e"));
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
    using Self = BankPage;
    return record::Describe(TOLM_FIELD(Header).Json("h"), TOLM_FIELD(Report).Json("r"), TOLM_FIELD(Last).Json("k"),
                            TOLM_FIELD(Errors).Json("e"));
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
    using Self = Header2;
    return record::Describe(TOLM_FIELD(OnTime).Json("t"), TOLM_FIELD(Month).Json("m"), TOLM_FIELD(Year).Json("y"),
                            TOLM_FIELD(DaysInMonth).Json("dm"), TOLM_FIELD(Days).Json("d"));
  }
};

// The number of lots of one section on one day.
struct PrSec {
  std::uint64_t Total = 0;
  std::uint64_t Pday = 0;
  std::uint64_t Pmonth = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PrSec;
    return record::Describe(TOLM_FIELD(Total), TOLM_FIELD(Pday), TOLM_FIELD(Pmonth));
  }
};

struct PR {
  std::vector<PrSec> Sec1, Sec2, Sec3, Sec4, Sec5, Sec6, Sec7, Sec8, Sec9;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PR;
    return record::Describe(TOLM_FIELD(Sec1), TOLM_FIELD(Sec2), TOLM_FIELD(Sec3), TOLM_FIELD(Sec4), TOLM_FIELD(Sec5),
                            TOLM_FIELD(Sec6), TOLM_FIELD(Sec7), TOLM_FIELD(Sec8), TOLM_FIELD(Sec9));
  }
};

struct ProcedureTypesReport {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  Header2 Header;
  PR Report;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ProcedureTypesReport;
    return record::Describe(TOLM_FIELD(Header).Json("h"), TOLM_FIELD(Report).Json("r"), TOLM_FIELD(Errors).Json("e"));
  }
};

// One procedure template (a purchase type).
struct Pt {
  std::uint64_t TemplateID = 0;
  std::string Title;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Pt;
    return record::Describe(TOLM_FIELD(TemplateID).Json("i"), TOLM_FIELD(Title).Json("t"));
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
    using Self = Header3;
    return record::Describe(TOLM_FIELD(OnTime).Json("t"), TOLM_FIELD(PurchaseTypes).Json("pt"));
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
    using Self = PDR;
    return record::Describe(TOLM_FIELD(AccountantDate), TOLM_FIELD(PaymentDate), TOLM_FIELD(ContractDate),
                            TOLM_FIELD(Counteragent), TOLM_FIELD(ContractSubject), TOLM_FIELD(SubdivisionName),
                            TOLM_FIELD(TemplateID), TOLM_FIELD(IsSMB), TOLM_FIELD(Price));
  }
};

struct PurchaseDetailed {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  Header3 Header;
  std::vector<PDR> Report;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PurchaseDetailed;
    return record::Describe(TOLM_FIELD(Header).Json("h"), TOLM_FIELD(Report).Json("r"), TOLM_FIELD(Errors).Json("e"));
  }
};

struct Header4 {
  lib::sql::Date OnTime;
  lib::sql::Date ReportTime;  // when the service built the report

  template <class = void>
  static constexpr auto Fields() {
    using Self = Header4;
    return record::Describe(TOLM_FIELD(OnTime).Json("t"), TOLM_FIELD(ReportTime).Json("pt"));
  }
};

// One document container of a deal.
struct BSDDocCont {
  std::string Title;
  std::string Entity;  // "procedure", "procedure_lot", "gpz_item" or "demand_item"
  lib::files::Files Files;

  template <class = void>
  static constexpr auto Fields() {
    using Self = BSDDocCont;
    return record::Describe(TOLM_FIELD(Title), TOLM_FIELD(Entity), TOLM_FIELD(Files));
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
    using Self = BSD;
    return record::Describe(TOLM_FIELD(ContractDate), TOLM_FIELD(ContractSubject), TOLM_FIELD(ProcNumber),
                            TOLM_FIELD(ProcType), TOLM_FIELD(LotNumber), TOLM_FIELD(Price), TOLM_FIELD(DocContainers),
                            TOLM_FIELD(CurrencyName), TOLM_FIELD(Colspan));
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
    using Self = BargainSD;
    return record::Describe(TOLM_FIELD(Header).Json("h"), TOLM_FIELD(Report).Json("r"), TOLM_FIELD(ReportG).Json("g"),
                            TOLM_FIELD(ReportD).Json("d"), TOLM_FIELD(Errors).Json("e"));
  }
};

// A currency or plan-type label as the deals report prints it: surrounding double quotes and
// brackets trimmed ("[\"USD\"]" gives "USD").
std::string CutLabel(std::string_view label);
// The currency label of a deal: the first three characters of the trimmed label, or the label
// as stored when fewer remain.
std::string CurrencyCode(std::string_view label);

}  // namespace services::report::response
