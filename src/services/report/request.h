// The params record of every method of the reports service.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "platform/record/record.h"

namespace services::report::request {

struct CommonReport {
  static constexpr std::string_view kTypeName = "request.CommonReport";
  std::uint16_t Year = 0;
  std::uint64_t OrganizerID = 0;
  std::uint64_t OrganizationID = 0;
  std::vector<std::int64_t> Quarter;
  std::vector<std::int64_t> Month;
  std::vector<std::uint64_t> Users;
  std::vector<std::uint64_t> Ptmpl;
  lib::sql::Date DateBegin;
  lib::sql::Date DateEnd;

  bool IsValid() const { return Year != 0 && OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = CommonReport;
    return record::Describe(TOLM_FIELD(Year).Json("y"), TOLM_FIELD(OrganizerID).Json("o"),
                            TOLM_FIELD(OrganizationID).Json("i"), TOLM_FIELD(Quarter).Json("q"),
                            TOLM_FIELD(Month).Json("m"), TOLM_FIELD(Users).Json("u"), TOLM_FIELD(Ptmpl).Json("t"),
                            TOLM_FIELD(DateBegin).Json("b"), TOLM_FIELD(DateEnd).Json("e"));
  }
};

// Where a page of the bank report starts: after the line of this signing day and contract; a zero
// day starts at the first line.
struct BankKey {
  lib::sql::Date Day;
  std::uint64_t ContractID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = BankKey;
    return record::Describe(TOLM_FIELD(Day).Json("d"), TOLM_FIELD(ContractID).Json("c"));
  }
};

// One page of the bank report of CommonReport's organisation, year and quarters.
struct BankPage {
  static constexpr std::string_view kTypeName = "request.BankPage";
  // The most lines a page may ask for: a page is read and sent whole.
  static constexpr std::uint64_t kMaxLines = 20'000;

  std::uint16_t Year = 0;
  std::uint64_t OrganizationID = 0;
  std::vector<std::int64_t> Quarter;
  BankKey After;
  std::uint64_t Lines = 0;  // the most lines of the page, 1 to kMaxLines

  bool IsValid() const { return Year != 0 && OrganizationID != 0 && Lines >= 1 && Lines <= kMaxLines; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = BankPage;
    return record::Describe(TOLM_FIELD(Year).Json("y"), TOLM_FIELD(OrganizationID).Json("i"),
                            TOLM_FIELD(Quarter).Json("q"), TOLM_FIELD(After).Json("a"), TOLM_FIELD(Lines).Json("n"));
  }
};

}  // namespace services::report::request
