// The result records of the reports service. Sums are exact decimals; a zero count or sum is
// left out of the JSON and read back as zero.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/decimal.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace json {
class Writer;
}

namespace services::report::response {

// The name of an OKOPF legal form, read from its code; a code no form carries gives "".
struct LF {
  std::string Text;

  // An integer code; NULL or anything else fails with "Incompatible type for LF %s".
  base::Result<> Scan(std::optional<std::string_view> column);
};
void JsonEncode(::json::Writer& w, const LF& lf);
base::Result<> JsonDecode(const nlohmann::json& j, LF& lf);

struct Header {
  std::string OrganizerName;
  std::string OrganizerFullName;
  std::string INN;
  std::string KPP;
  std::string Phone;
  std::string Email;
  lib::sql::Date OnTime;
  std::string Address;
  LF LegalForm;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Header;
    return record::Describe(TOLM_FIELD(OrganizerName).Json("n").Db("organizer_name"),
                            TOLM_FIELD(OrganizerFullName).Json("f").Db("organizer_full_name"),
                            TOLM_FIELD(INN).Json("i").Db("inn"), TOLM_FIELD(KPP).Json("k").Db("kpp"),
                            TOLM_FIELD(Phone).Json("p").Db("phone"), TOLM_FIELD(Email).Json("e").Db("email"),
                            TOLM_FIELD(OnTime).Json("t").Db("on_time"), TOLM_FIELD(Address).Json("a").Db("address"),
                            TOLM_FIELD(LegalForm).Json("l").Db("legal_form_id"));
  }
};

// One line of count and sum.
struct ContractsCommon {
  std::uint64_t ID = 0;
  std::string Name;
  std::uint64_t Count = 0;
  std::optional<helper::Decimal> TotalPrice;  // none: zero

  helper::Decimal Total() const { return TotalPrice.value_or(helper::Decimal()); }
  // The sum in thousands, rounded half away from zero to two decimals.
  std::string Thousands() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContractsCommon;
    return record::Describe(TOLM_FIELD(ID).Json("i").Db("type_id"), TOLM_FIELD(Name).Json("n").Db("name"),
                            TOLM_FIELD(Count).Json("c").OmitEmpty().Db("count"),
                            TOLM_FIELD(TotalPrice).Json("p").OmitEmpty());
  }
};

// The contract-type lines of the annual report, with their totals.
struct AnnualReportOfProcurementEntitiesHaveSMPParts1 {
  const std::vector<ContractsCommon>& Lines;

  std::uint64_t Count() const;
  base::Result<helper::Decimal> TotalPrice() const;
  // The sum in thousands, rounded half away from zero to two decimals.
  base::Result<std::string> Thousands() const;
};

struct SummaryReportOnContractsUnder223FZ {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  response::Header Header;
  std::vector<ContractsCommon> Report;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SummaryReportOnContractsUnder223FZ;
    return record::Describe(TOLM_FIELD(Header).Json("h"), TOLM_FIELD(Report).Json("r"));
  }
};

struct AnnualReportOfProcurementEntitiesHaveSMP {
  static constexpr bool kReadFromText = true;  // thousands of lines, read straight from the reply
  response::Header Header;
  ContractsCommon Part0;
  std::vector<ContractsCommon> Part1;  // read through Parts1
  ContractsCommon Part2;
  std::vector<ContractsCommon> Part35;
  ContractsCommon Part6;
  helper::Decimal Part7;
  helper::Decimal Part8;

  AnnualReportOfProcurementEntitiesHaveSMPParts1 Parts1() const { return {Part1}; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AnnualReportOfProcurementEntitiesHaveSMP;
    return record::Describe(TOLM_FIELD(Header).Json("h"), TOLM_FIELD(Part0).Json("p0"), TOLM_FIELD(Part1).Json("p1"),
                            TOLM_FIELD(Part2).Json("p2"), TOLM_FIELD(Part35).Json("p35"), TOLM_FIELD(Part6).Json("p6"),
                            TOLM_FIELD(Part7).Json("p7"), TOLM_FIELD(Part8).Json("p8"));
  }
};

// Money and shares as the report files print them: two decimals rounded half away from zero,
// a comma for the point ("1234567,50").
std::string Money(const helper::Decimal& d);
// Thousands of roubles: the amount divided by 1000 first ("1234,57").
std::string Thousands(const helper::Decimal& d);

}  // namespace services::report::response
