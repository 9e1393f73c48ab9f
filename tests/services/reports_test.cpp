// The reports service over loopback on a reporting copy written straight into its tables: which
// contracts each line counts (and that a repeated copy row counts once), the headers, the
// refused params and the work-time call nobody answers; the label and month helpers alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "services/report/client.h"
#include "services/report/labels.h"
#include "services/report/response.h"
#include "services/report/server/months.h"
#include "services/report/server/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace reports_test {
namespace {

namespace rp = services::report;
using testsupport::IsError;
using testsupport::IsOk;

// The number equals kOrganizer's because SetUp makes the organisation's head unit with
// subdivision_id and organization_id the same. Calls pass both, so read the argument's position,
// not its value, to tell which is meant.
constexpr std::uint64_t kOrg = 8100;
constexpr std::uint64_t kOtherOrg = 8101;
constexpr std::uint64_t kOrganizer = 8100;  // the head unit, whose id the copy names as organiser
constexpr std::uint64_t kUnit = 81001;      // a unit without codes
// The guid that SetUp gives to type 1. Contracts of this type fill the first line of Part1 and may
// reach Part6; kOtherType goes to the second line of Part1 and stays out of Part2.
constexpr const char* kDesignated = "{000f424e-0000-0053-450a-0154c4ecc048}";
constexpr const char* kOtherType = "{11111111-0000-0000-0000-000000000001}";

// Text() gives the amount with a point and no trailing zeros, so 100.50 + 1000 + 7 reads as
// "1107.5". Expected strings must be written that way, unlike the Money format with its comma and
// two decimals.
std::string Total(const rp::response::ContractsCommon& line) { return line.Total().Text(); }

// Name:count:total of each line.
std::vector<std::string> Lines(const std::vector<rp::response::ContractsCommon>& lines) {
  std::vector<std::string> out;
  // A line without a name starts with the colon, as in ":6:63000" for the unnamed parts of the
  // annual report.
  for (const auto& l : lines) out.push_back(l.Name + ":" + std::to_string(l.Count) + ":" + Total(l));
  return out;
}

// The defaults describe a contract signed in March 2024 in a state both reports count, so a case
// spells out just what differs. Designated initializers must follow the declaration order, so
// moving a field breaks the cases that use it.
struct ContractRow {
  std::uint64_t id = 0;
  std::uint64_t lot = 0;
  std::uint64_t procedure = 0;
  // Amounts travel as text and are cast to numeric in the insert, so no binary rounding can enter
  // the sums.
  const char* price = "0";
  int month = 3;
  const char* type = nullptr;  // null: none
  // A null pointer stores NULL here, as with type; an empty string stores an empty state. The
  // annual case uses both.
  const char* state = "state_contract_progress";
  bool with_msp = false;
  // The number of subcontracts, which the annual report adds up in place of counting the contract
  // itself: one contract with quantity 3 shows as 3.
  std::int64_t sub_quantity = 0;
  const char* sub_price = "0";
  std::uint64_t organization = kOrg;
  int year = 2024;
};

// The helpers write rows straight into the copy's tables and recount after each one, so a case can
// ask for a report right after its last insert. Rows refer to each other by the ids the case
// picks; the helpers don't check that a lot or procedure exists.
class ReportsTest : public testsupport::ServiceSuite<rp::Client> {
 protected:
  ReportsTest() : ServiceSuite("reports", &rp::server::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal assertion or a skip in the base SetUp returns from that function alone, so without
    // this check the SQL below would run with no service or database ready.
    if (HasFatalFailure() || IsSkipped()) return;
    // The suite's cases share one database: each starts from an empty copy and its own units.
    Sql("TRUNCATE report.procedures, report.lots, report.contracts, report.contract_counts, report.checkpoints,"
        " report.types_of_contracts_1352");
    // These tables are cleared by organisation rather than truncated, so rows of other
    // organisations stay untouched.
    Sql("DELETE FROM passport.phones WHERE organization_id IN ($1, $2)", db::Args(kOrg, kOtherOrg));
    Sql("DELETE FROM passport.addresses WHERE organization_id IN ($1, $2)", db::Args(kOrg, kOtherOrg));
    Sql("DELETE FROM passport.codes WHERE organization_id IN ($1, $2)", db::Args(kOrg, kOtherOrg));
    Sql("DELETE FROM subdivisions.subdivisions WHERE organization_id IN ($1, $2)", db::Args(kOrg, kOtherOrg));
    // Both organisations get a head unit with the same names, so a leak of one into the other's
    // report shows in the counts or in a header that should be empty.
    for (auto org : {kOrg, kOtherOrg})
      Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
          " subdivision_full_name, subdivision_path, email, legal_form_id) VALUES ($1, $1, 'ПАО Заказчик',"
          " 'Публичное акционерное общество Заказчик', $2::ltree, 'zakaz@example.ru', 12247)",
          db::Args(org, std::to_string(org)));
    // Runs after the head units exist, since it names one as its parent. The path joins both ids:
    // "8100.81001".
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " parent_id) VALUES ($1, $2, 'Отдел', $3::ltree, $2)",
        db::Args(kUnit, kOrg, std::to_string(kOrg) + "." + std::to_string(kUnit)));
    // The delete above ran before the units were inserted, so a codes row may already stand under
    // this key by now. The upsert overwrites it where a plain insert would fail; the address below
    // is written the same way.
    Sql("INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp)"
        " VALUES ($1, $1, '7701234567', '770101001') ON CONFLICT (organization_id, subdivision_id)"
        " DO UPDATE SET code_inn = excluded.code_inn, code_kpp = excluded.code_kpp",
        db::Args(kOrg));
    Sql("INSERT INTO passport.phones (organization_id, subdivision_id, title, code, number)"
        " VALUES ($1, $1, 'Приёмная', '495', '1234567')",
        db::Args(kOrg));
    Sql("INSERT INTO passport.addresses (organization_id, subdivision_id, type, city, street, house, postal_code)"
        " VALUES ($1, $1, 'juridical_address', 'Москва', 'Тверская', '1', '125009')"
        " ON CONFLICT (organization_id, subdivision_id, type) DO UPDATE SET city = excluded.city,"
        " street = excluded.street, house = excluded.house, postal_code = excluded.postal_code",
        db::Args(kOrg));
    // the unit has neither codes nor an address
    Sql("DELETE FROM passport.codes WHERE subdivision_id = $1", db::Args(kUnit));
    // Must follow the unit's insert, as must the codes delete before it: a row left for the unit
    // would give it a header, and the cases that expect an empty header or NOT_FOUND would fail.
    Sql("DELETE FROM passport.addresses WHERE subdivision_id = $1", db::Args(kUnit));
    // Two refresh times, so that the header's time shows which one is taken: the later, 2 April
    // 10:00.
    Sql("INSERT INTO report.checkpoints (update_dt) VALUES ('2024-04-01 10:00:00+00'), ('2024-04-02 10:00:00+00')");
    // Four types, of which Part1 lists two: the designated one and the other. The type with a NULL
    // guid and the one titled 'Нулевой' must get no line.
    Sql("INSERT INTO report.types_of_contracts_1352 (type_id, title, guid) VALUES"
        " (1, 'Закупка у субъектов МСП', $1), (2, 'Иной вид', $2), (3, 'Без вида', NULL),"
        " (4, 'Нулевой', '{00000000-0000-0000-0000-000000000000}')",
        db::Args(kDesignated, kOtherType));
  }

  // The counts as a refresh leaves them over the copy's rows so far.
  static void Count() { Sql("SELECT report.count_contracts()"); }

  // The organisation is also written as the organiser, which is why kOrganizer finds these
  // procedures and kUnit doesn't. is_government_secret stays false throughout; it is no_oos that
  // puts a contract on the summary line of that name.
  static void Procedure(std::uint64_t id, std::uint64_t organization, bool no_oos = false) {
    Sql("INSERT INTO report.procedures (procedure_id, organizer_id, organization_id, regulation_on_purchases,"
        " is_government_secret, no_oos, in_electronic_form, contract_type_1352, wg, tender_object, currency_name,"
        " proc_number, procedure_type_name, is_sd_confirmed) VALUES ($1, $2, $2, 'fz223', false, $3, false,"
        " '{00000000-0000-0000-0000-000000000000}', '{}', '', '', 'n/a', '', false)",
        db::Args(id, organization, no_oos));
    Count();
  }
  // One copy row of a lot; a lot linked to several plan items has several.
  static void Lot(std::uint64_t id, std::uint64_t procedure, bool single, bool msp2, bool sub,
                  std::uint64_t organization = kOrg) {
    // The arguments are bound in a different order from the parameters: msp2 is $4, sub $5 and
    // single $6. purchase_from_msp is always false, so the summary's line of that name is driven
    // by purchase_from_msp_2.
    Sql("INSERT INTO report.lots (lot_id, procedure_id, organization_id, purchase_from_msp, purchase_from_msp_2,"
        " subcontractors_which_msp, contract_type_1352, purchase_from_single_supplier, currency_name,"
        " dates_changes_made, gpz_item_id, use_in_eis, tender_object, lot_number) VALUES ($1, $2, $3, false, $4, $5,"
        " '{00000000-0000-0000-0000-000000000000}', $6, '', false, 0, false, '', '')",
        db::Args(id, procedure, organization, msp2, sub, single));
    Count();
  }
  // One copy row of a contract; a counteragent with several code records gives several.
  static void Contract(const ContractRow& c) {
    // $6 and $11 give the sign date, the 15th of the month, and $6 also fills the year column, so
    // the two can't disagree. Mid-month keeps the date clear of month borders.
    Sql("INSERT INTO report.contracts (contract_id, organization_id, subdivision_id, proposal_id, lot_id, procedure_id,"
        " counteragent_id, contract_concluded_with_msp, year, price, types_of_contracts_1352,"
        " subcontractors_with_msp_quantity, subcontractors_with_msp_price, subcontract_concluded_with_msp,"
        " currency_name, tru_category, sign_date, bank_terms_regulated, counteragent_name, code_inn, state_alias,"
        " contract_object, accountant_date, payment_date, wg, regulation_on_purchases) VALUES ($1, $2, 0, 0, $3, $4,"
        " 0, $5, $6, $7::numeric, $8, $9, $10::numeric, false, '', '', make_date($6, $11, 15), false, 'ООО', '', $12,"
        " '', '', '', '{}', 'fz223')",
        db::Args(c.id, c.organization, c.lot, c.procedure, c.with_msp, c.year, c.price,
                 c.type == nullptr ? std::optional<std::string>() : std::optional<std::string>(c.type), c.sub_quantity,
                 c.sub_price, c.month,
                 c.state == nullptr ? std::optional<std::string>() : std::optional<std::string>(c.state)));
    Count();
  }
};

TEST_F(ReportsTest, ParamsWithoutYearOrOrganisationAreRefused) {
  // Raw JSON lets the third case leave out the year and the organisation altogether; it is refused
  // with the same text as the explicit zeros in the first two.
  const std::vector<nlohmann::json> cases = {
      {{"y", 0}, {"i", kOrg}, {"o", kOrganizer}, {"m", {3}}},
      {{"y", 2024}, {"i", 0}, {"o", kOrganizer}, {"m", {3}}},
      {{"o", kOrganizer}},
  };
  for (const auto& params : cases)
    for (const char* method :
         {"Reports.SummaryReportOnContractsUnder223FZ", "Reports.AnnualReportOfProcurementEntitiesHaveSMP"})
      EXPECT_THAT(Call(method, params), IsError("Invalid params: request.CommonReport")) << method << params;
}

TEST_F(ReportsTest, WorkTimeIsAnsweredByNoMethod) {
  // The typed client has the method but the server registers no handler for it, so the answer
  // carries the method's name behind "NF:".
  EXPECT_THAT(client_->WorkTime(kOrg, lib::sql::Date::Civil(2024, 1, 1), lib::sql::Date::Civil(2024, 2, 1)),
              IsError("NF: Reports.WorkTime"));
}

TEST_F(ReportsTest, SummaryCountsEachContractOnceOnItsLines) {
  Procedure(1, kOrg);
  Procedure(2, kOrg, /*no_oos=*/true);
  Procedure(9, kOtherOrg);
  Lot(11, 1, /*single=*/true, false, false);
  Lot(12, 2, false, /*msp2=*/true, false);
  Lot(12, 2, false, true, false);  // the lot linked to two plan items
  // Lot 19 is marked both single-supplier and small-business, so a foreign contract that slipped
  // through would raise those lines as well as the common one.
  Lot(19, 9, true, true, false, kOtherOrg);
  Contract({.id = 101, .lot = 11, .procedure = 1, .price = "100.50"});
  Contract({.id = 102, .lot = 12, .procedure = 2, .price = "1000"});
  Contract({.id = 102, .lot = 12, .procedure = 2, .price = "1000"});  // two code records
  // An initial state still counts in the summary; the annual report leaves the same state out.
  Contract({.id = 103, .lot = 11, .procedure = 1, .price = "7", .state = "state_initial"});
  // Contract 104 fails on the month and 105 on the year, so the two filters are tested apart.
  Contract({.id = 104, .lot = 11, .procedure = 1, .price = "5", .month = 5});
  Contract({.id = 105, .lot = 11, .procedure = 1, .price = "3", .year = 2023});
  // another organisation's contract, even under a procedure of ours, never counts
  Contract({.id = 109, .lot = 19, .procedure = 1, .price = "50000", .organization = kOtherOrg});

  auto march = client_->SummaryReportOnContractsUnder223FZ(kOrg, kOrganizer, 2024, {3});
  ASSERT_THAT(march, IsOk());
  EXPECT_THAT(Lines(march->Report), testing::ElementsAre("common:3:1107.5", "purchase_from_single_supplier:2:107.5",
                                                         "is_government_secret:1:1000", "purchase_from_msp:1:1000"));
  EXPECT_EQ(march->Header.OrganizerName, "ПАО Заказчик");
  EXPECT_EQ(march->Header.INN, "7701234567");
  EXPECT_EQ(march->Header.KPP, "770101001");
  // Put together from the separate code '495' and number '1234567'.
  EXPECT_EQ(march->Header.Phone, "(495) 1234567");
  EXPECT_EQ(march->Header.Email, "zakaz@example.ru");
  EXPECT_EQ(march->Header.OnTime.At(), lib::sql::Date::Civil(2024, 4, 2).At() + std::chrono::hours(10));

  // The months come unsorted on purpose of the input: 3 and 5 together add contract 104, so 1107.5
  // + 5 = 1112.5.
  auto two_months = client_->SummaryReportOnContractsUnder223FZ(kOrg, kOrganizer, 2024, {5, 3});
  ASSERT_THAT(two_months, IsOk());
  EXPECT_EQ(Lines(two_months->Report)[0], "common:4:1112.5");

  // the other organisation asking for our organiser sees nothing of ours
  auto foreign = client_->SummaryReportOnContractsUnder223FZ(kOtherOrg, kOrganizer, 2024, {3});
  ASSERT_THAT(foreign, IsOk());
  // Zero lines and an empty header, not an error: the organiser is looked up within the asking
  // organisation, even though that organisation has a head unit of its own.
  EXPECT_EQ(Lines(foreign->Report)[0], "common:0:0");
  EXPECT_EQ(foreign->Header.OrganizerName, "");
}

TEST_F(ReportsTest, SummaryWithoutMonthsOrCodesAnswersFourEmptyLines) {
  Procedure(1, kOrg);
  Lot(11, 1, true, false, false);
  Contract({.id = 101, .lot = 11, .procedure = 1, .price = "100"});
  nlohmann::json answer;
  // Two things keep contract 101 out: the month list is empty and the organiser is the unit, while
  // the procedure belongs to the head unit.
  ASSERT_THAT(Call("Reports.SummaryReportOnContractsUnder223FZ",
                   {{"y", 2024}, {"i", kOrg}, {"o", kUnit}, {"m", nlohmann::json::array()}}, &answer),
              IsOk());
  ASSERT_EQ(answer["r"].size(), 4u) << answer;
  for (const auto& line : answer["r"]) {
    // A zero count and a zero total are left out of the JSON; the typed read below must turn the
    // missing keys back into zeros.
    EXPECT_FALSE(line.contains("c")) << line;
    EXPECT_FALSE(line.contains("p")) << line;
  }
  EXPECT_EQ(answer["h"]["n"], "") << answer;  // the unit has no codes row: no header

  auto read = client_->SummaryReportOnContractsUnder223FZ(kOrg, kUnit, 2024, {});
  ASSERT_THAT(read, IsOk());
  EXPECT_THAT(Lines(read->Report), testing::ElementsAre("common:0:0", "purchase_from_single_supplier:0:0",
                                                        "is_government_secret:0:0", "purchase_from_msp:0:0"));
}

TEST_F(ReportsTest, AnnualPartsFollowTheContractType) {
  Procedure(1, kOrg);
  Lot(11, 1, false, false, false);          // any participants
  Lot(12, 1, false, /*msp2=*/true, false);  // small businesses only
  Lot(13, 1, false, false, /*sub=*/true);   // subcontractors from small businesses
  // A second copy row of lot 13. If it multiplied the contracts joined to it, 203 and 205 would be
  // counted twice.
  Lot(13, 1, false, false, true);
  // designated type: Part1 line 1, Part2, Part35 lines 1-2, Part6
  Contract({.id = 201, .lot = 11, .procedure = 1, .price = "1000", .type = kDesignated, .with_msp = true});
  Contract({.id = 202, .lot = 12, .procedure = 1, .price = "2000", .type = kDesignated, .with_msp = true});
  Contract({.id = 203,
            .lot = 13,
            .procedure = 1,
            .price = "4000",
            .type = kDesignated,
            .sub_quantity = 2,
            .sub_price = "300"});
  // no type: Part2, Part35 all lines, never Part1 or Part6
  Contract({.id = 204, .lot = 11, .procedure = 1, .price = "8000", .with_msp = true});
  Contract({.id = 205,
            .lot = 13,
            .procedure = 1,
            .price = "16000",
            .type = "{00000000-0000-0000-0000-000000000000}",
            .sub_quantity = 3,
            .sub_price = "500"});
  // The same contract row again. Counted twice, it would turn Part2 into 6:47000 and the
  // subcontractors line of Part35 into 6:1000.
  Contract({.id = 205,
            .lot = 13,
            .procedure = 1,
            .price = "16000",
            .type = "{00000000-0000-0000-0000-000000000000}",
            .sub_quantity = 3,
            .sub_price = "500"});
  // another type: Part1 line 2 only
  Contract({.id = 206, .lot = 11, .procedure = 1, .price = "32000", .type = kOtherType, .with_msp = true});
  // left out of the annual report by their states
  for (const char* state : {"state_initial", "state_contract_initial", "state_contract_not_actual", ""})
    Contract({.id = 300 + std::string_view(state).size(), .lot = 11, .procedure = 1, .price = "1", .state = state});
  // A NULL state is left out like the four above. Their ids are 300 plus the length of the state
  // text (313, 322, 325 and 300), so they stay distinct and none hides as a repeat of another.
  Contract({.id = 400, .lot = 11, .procedure = 1, .price = "1", .state = nullptr});

  auto annual = client_->AnnualReportOfProcurementEntitiesHaveSMP(kOrg, kOrganizer, 2024);
  ASSERT_THAT(annual, IsOk());
  // Contracts 201 to 206, whatever their type: 1000 + 2000 + 4000 + 8000 + 16000 + 32000 = 63000.
  EXPECT_EQ(Lines({annual->Part0})[0], ":6:63000");
  std::vector<std::string> part1;
  for (const auto& l : annual->Part1) part1.push_back(std::to_string(l.ID) + ":" + Lines({l})[0]);
  // The first line sums 201, 202 and 203. Together the lines hold 4 contracts for 39000, which
  // Parts1 gives in thousands as "39,00".
  EXPECT_THAT(part1, testing::ElementsAre("1:Закупка у субъектов МСП:3:7000", "2:Иной вид:1:32000"));
  EXPECT_EQ(annual->Parts1().Count(), 4u);
  EXPECT_EQ(annual->Parts1().Thousands().value_or("?"), "39,00");
  // Contracts 201 to 205; 206 has another type and drops out, so 63000 - 32000 = 31000.
  EXPECT_EQ(Lines({annual->Part2})[0], ":5:31000");
  // The first line is 201 and 204. Contract 202 was also concluded with a small business, but its
  // lot is for small businesses only, so it goes to the second line instead. The third takes
  // quantity and price from 205's subcontracts, not its 16000.
  EXPECT_THAT(Lines(annual->Part35),
              testing::ElementsAre("total_contract_concluded_with_msp:2:9000", "total_purchase_from_msp:1:2000",
                                   "total_sub_contractors_which_msp:3:500"));
  // Contract 203's subcontracts, 2 for 300. Having the designated type, they land here and not in
  // the third line of Part35.
  EXPECT_EQ(Lines({annual->Part6})[0], ":2:300");
  // (9000 + 2000 + 500 + 300) / 31000 × 100 and 2000 / 31000 × 100
  EXPECT_EQ(rp::response::Money(annual->Part7), "38,06");
  EXPECT_EQ(rp::response::Money(annual->Part8), "6,45");
  EXPECT_EQ(annual->Header.OrganizerFullName, "Публичное акционерное общество Заказчик");
  EXPECT_EQ(annual->Header.Address, "125009, г. Москва, Тверская 1");
  EXPECT_EQ(annual->Header.LegalForm.Text, "Открытое акционерное общество");
}

TEST_F(ReportsTest, AnnualSharesAreZeroWithoutPartTwoAndItsHeaderIsNeeded) {
  Procedure(1, kOrg);
  Lot(11, 1, false, false, false);
  // The only contract has the other type, so Part2 is zero. Part7 and Part8 divide by it and must
  // come out as zero rather than fail.
  Contract({.id = 206, .lot = 11, .procedure = 1, .price = "32000", .type = kOtherType, .with_msp = true});
  Sql("UPDATE subdivisions.subdivisions SET legal_form_id = 99999 WHERE subdivision_id = $1", db::Args(kOrg));
  auto annual = client_->AnnualReportOfProcurementEntitiesHaveSMP(kOrg, kOrganizer, 2024);
  ASSERT_THAT(annual, IsOk());
  EXPECT_TRUE(annual->Part2.Total().IsZero());
  EXPECT_TRUE(annual->Part7.IsZero());
  EXPECT_TRUE(annual->Part8.IsZero());
  // An unknown legal form id leaves the text empty and doesn't stop the report.
  EXPECT_EQ(annual->Header.LegalForm.Text, "");
  // Part1 keeps a line for a type no contract uses, so the designated type shows 0:0.
  ASSERT_EQ(annual->Part1.size(), 2u);
  EXPECT_EQ(Lines({annual->Part1[0]})[0], "Закупка у субъектов МСП:0:0");

  // a unit without codes or address, and a refresh never made, end the report
  EXPECT_THAT(client_->AnnualReportOfProcurementEntitiesHaveSMP(kOrg, kUnit, 2024), IsError("NOT_FOUND"));
  // The same request succeeded above, so the failure that follows comes from the missing refresh
  // time alone.
  Sql("DELETE FROM report.checkpoints");
  auto no_time = client_->AnnualReportOfProcurementEntitiesHaveSMP(kOrg, kOrganizer, 2024);
  ASSERT_FALSE(no_time.has_value());
  EXPECT_THAT(no_time.error().Text(), testing::HasSubstr("on_time"));
}

TEST(ReportLabels, KnownKeysAndTheirAbsence) {
  // An unknown key gives "N/A" and no error. The two reports have separate label sets: "common"
  // names a summary line, yet the annual lookup doesn't know it.
  EXPECT_EQ(rp::SummaryReportOnContractsUnder223FZLabel("no_such_line"), "N/A");
  EXPECT_THAT(rp::SummaryReportOnContractsUnder223FZLabel("in_electronic_form"),
              testing::EndsWith("в электронной форме"));
  EXPECT_THAT(rp::AnnualReportOfProcurementEntitiesHaveSMPLabel("total_purchase_from_msp"),
              testing::EndsWith("являются только субъекты малого и среднего предпринимательства"));
  EXPECT_EQ(rp::AnnualReportOfProcurementEntitiesHaveSMPLabel("common"), "N/A");
}

TEST(ReportMonths, EndAndBeginningOfMonth) {
  using rp::server::TimeBeginningOfMonth;
  using rp::server::TimeEndOfMonth;
  for (unsigned day : {1u, 15u, 29u})
    EXPECT_EQ(TimeEndOfMonth(lib::sql::Date::Civil(2024, 2, day)).Format("02.01.2006 15:04"), "29.02.2024 00:00");
  // The last day itself must stay in its month; stepping a month ahead from the 31st could
  // overshoot February.
  EXPECT_EQ(TimeEndOfMonth(lib::sql::Date::Civil(2024, 1, 31)).Format("02.01.2006 15:04"), "31.01.2024 00:00");
  EXPECT_EQ(TimeEndOfMonth(lib::sql::Date::Civil(2023, 2, 10)).Format("02.01.2006"), "28.02.2023");
  // in the time's own zone: 1 March 01:00 at +03:00 is still March there
  const lib::sql::Date early(lib::sql::Date::Civil(2024, 3, 1, 3 * 3600).At() + std::chrono::hours(1), 3 * 3600);
  // The moment is 22:00 UTC on 29 February, so working in UTC would give 1 February and 29
  // February here.
  EXPECT_EQ(TimeBeginningOfMonth(early).Format("02.01.2006 15:04"), "01.03.2024 00:00");
  EXPECT_EQ(TimeEndOfMonth(early).Format("02.01.2006"), "31.03.2024");
  EXPECT_EQ(rp::server::RuMonth(3), "Март");
  // A number past December gives an empty name.
  EXPECT_EQ(rp::server::RuMonth(13), "");
}

TEST(ReportMoney, TwoDecimalsHalfAwayFromZeroWithAComma) {
  struct Case {
    const char* amount;
    const char* money;
    const char* thousands;
  };
  // Ties move away from zero: 0.005 gives 0,01, and 5 / 1000 = 0.005 does the same in thousands.
  // 2.675 gives 2,68 because the decimal is exact; a double holds slightly less and would give
  // 2,67. -1234.5 / 1000 = -1.2345 rounds to -1,23, and 999.999 carries over into 1000,00.
  for (const Case& c :
       {Case{"1234567.5", "1234567,50", "1234,57"}, Case{"0", "0,00", "0,00"}, Case{"0.005", "0,01", "0,00"},
        Case{"2.675", "2,68", "0,00"}, Case{"-1234.5", "-1234,50", "-1,23"}, Case{"999.999", "1000,00", "1,00"},
        Case{"5", "5,00", "0,01"}}) {
    auto d = helper::Decimal::Parse(c.amount);
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ(rp::response::Money(*d), c.money) << c.amount;
    EXPECT_EQ(rp::response::Thousands(*d), c.thousands) << c.amount;
  }
}

}  // namespace
}  // namespace reports_test
