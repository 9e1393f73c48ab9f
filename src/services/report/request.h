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
    return record::Describe(
        record::F("Year", &CommonReport::Year).Json("y"),
        record::F("OrganizerID", &CommonReport::OrganizerID).Json("o"),
        record::F("OrganizationID", &CommonReport::OrganizationID).Json("i"),
        record::F("Quarter", &CommonReport::Quarter).Json("q"), record::F("Month", &CommonReport::Month).Json("m"),
        record::F("Users", &CommonReport::Users).Json("u"), record::F("Ptmpl", &CommonReport::Ptmpl).Json("t"),
        record::F("DateBegin", &CommonReport::DateBegin).Json("b"),
        record::F("DateEnd", &CommonReport::DateEnd).Json("e"));
  }
};

// Where a page of the bank report starts: after the line of this signing day and contract; a zero
// day starts at the first line.
struct BankKey {
  lib::sql::Date Day;
  std::uint64_t ContractID = 0;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Day", &BankKey::Day).Json("d"),
                            record::F("ContractID", &BankKey::ContractID).Json("c"));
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
    return record::Describe(
        record::F("Year", &BankPage::Year).Json("y"), record::F("OrganizationID", &BankPage::OrganizationID).Json("i"),
        record::F("Quarter", &BankPage::Quarter).Json("q"), record::F("After", &BankPage::After).Json("a"),
        record::F("Lines", &BankPage::Lines).Json("n"));
  }
};

}  // namespace services::report::request
