// The internal reports of the reports service over loopback on a copy written straight into its
// tables: the rouble values and their courses, the sections of the procedure-types report, the
// detailed report's templates and subdivisions, the deals above the threshold and their
// labels; each reads its own organisation only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/record/json.h"
#include "services/report/client.h"
#include "services/report/inside.h"
#include "services/report/server/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace reports_inside_test {
namespace {

namespace rp = services::report;
namespace rr = services::report::response;
using testsupport::IsError;
using testsupport::IsOk;

// The organisation id is also used as the id of its head subdivision, so 8200 stands for both in
// the rows below. The second organisation exists to show that rows under another id do not leak
// into a report.
constexpr std::uint64_t kOrg = 8200;
constexpr std::uint64_t kOtherOrg = 8201;
constexpr std::uint64_t kUnit = 82001;
constexpr std::uint64_t kUser5 = 820005;  // in the unit
constexpr std::uint64_t kUser6 = 820006;  // in the head unit

// The defaults make an approved rouble contract of 100 signed on 15 February 2024, inside the
// first quarter, so a case names just the fields it is about. The cases use designated
// initialisers, which C++ accepts only in declaration order: moving a field here can stop them
// compiling.
struct ContractRow {
  std::uint64_t id = 0;
  const char* sign = "2024-02-15";
  const char* price = "100";
  int currency = 643;
  const char* currency_name = "RUB";
  std::uint64_t lot = 0;
  std::uint64_t procedure = 0;
  const char* approval = "approved";
  std::uint64_t last_approval = 0;
  const char* wg = "{}";
  const char* subject = "Поставка";
  std::uint64_t organization = kOrg;
};

// By default a lot is in roubles, priced at 0, with no plan position (gpz 0) and neither a refusal
// nor a cancellation date. The field order matters for the designated initialisers, as in
// ContractRow.
struct LotRow {
  std::uint64_t id = 0;
  std::uint64_t procedure = 0;
  const char* price = "0";
  int currency = 643;
  const char* currency_name = "RUB";
  const char* state = "state_lot_bidding";
  std::uint64_t gpz = 0;
  bool msp = false;
  bool dates_changed = false;
  const char* refuse = nullptr;
  const char* cancel = nullptr;
  std::uint64_t organization = kOrg;
};

std::vector<std::string> Entries(const std::vector<rr::PrSec>& section) {
  std::vector<std::string> out;
  for (const auto& s : section)
    out.push_back(std::to_string(s.Total) + "@" + std::to_string(s.Pday) + "." + std::to_string(s.Pmonth));
  std::sort(out.begin(), out.end());
  return out;
}

// The static helpers insert straight into the report tables with no conflict clause, so calling
// one twice with the same id gives two copies of the row; the bank cases rely on this to show that
// repeated rows do not repeat lines.
class ReportsInside : public testsupport::ServiceSuite<rp::Client> {
 protected:
  ReportsInside() : ServiceSuite("reports", &rp::server::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, and a skip does not
    // stop this one either. Without this check the SQL below would run after a failed or skipped
    // start.
    if (HasFatalFailure() || IsSkipped()) return;
    Sql("TRUNCATE report.procedures, report.lots, report.contracts, report.checkpoints, report.approvals,"
        " report.gpz_items, report.doc_containers, report.demand_items, report.refs, report.files");
    // The templates live outside the report schema, so just the rows of the two test organisations
    // are removed instead of truncating the table.
    Sql("DELETE FROM configurator.procedure_templates WHERE organization_id IN ($1, $2)", db::Args(kOrg, kOtherOrg));
    // the units and users stay from case to case: each case of the suite shares the database
    for (auto org : {kOrg, kOtherOrg})
      Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
          " VALUES ($1, $1, 'Головная', $2::ltree) ON CONFLICT DO NOTHING",
          db::Args(org, std::to_string(org)));
    // The unit hangs under the head subdivision: its path is "8200.82001" and its parent is 8200,
    // which the loop above has already inserted.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " parent_id) VALUES ($1, $2, 'Отдел', $3::ltree, $2) ON CONFLICT DO NOTHING",
        db::Args(kUnit, kOrg, std::to_string(kOrg) + "." + std::to_string(kUnit)));
    // $3 appears twice in the second row: user 820006 belongs to organisation 8200 and to the
    // subdivision with the same number, the head unit.
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login) VALUES"
        " ($1, $3, $4, 'inside5'), ($2, $3, $3, 'inside6') ON CONFLICT DO NOTHING",
        db::Args(kUser5, kUser6, kOrg, kUnit));
    // The report headers take their time from this row. With the table empty the reports fail,
    // which the header case shows by truncating it again.
    Sql("INSERT INTO report.checkpoints (update_dt) VALUES ('2024-04-02 10:00:00+00')");
    Sql("INSERT INTO currency.currencies (currency_id, currency_code) VALUES (840, 'USD'), (978, 'EUR')"
        " ON CONFLICT DO NOTHING");
    // The courses are deleted first because one of the new rows is dated today: a row left from an
    // earlier run or day would otherwise stay beside it. The dollar gets 90.5 on 20 March 2024 and
    // 100 today; the euro gets no course at all, which gives the cases their missing-course lines.
    Sql("DELETE FROM currency.courses WHERE currency_id IN (840, 978)");
    Sql("INSERT INTO currency.courses (currency_id, currency_code, course_date, course_value) VALUES"
        " (840, 'USD', '2024-03-20', 90.5), (840, 'USD', current_date, 100)");
  }

  // A null eis leaves the publication time empty. The number is built from the id, so procedure 1
  // becomes "П-1", the value the deals case looks for.
  static void Procedure(std::uint64_t id, const char* eis, const char* wg = "{}", std::uint64_t tmpl = 0,
                        bool sd = false, std::uint64_t organization = kOrg) {
    Sql("INSERT INTO report.procedures (procedure_id, organizer_id, organization_id, regulation_on_purchases,"
        " is_government_secret, contract_type_1352, wg, template_id, tender_object, currency_name, proc_number,"
        " procedure_type_name, is_sd_confirmed, eis_integration_dt) VALUES ($1, $2, $2, 'fz223', false, '', "
        "$3::bigint[],"
        " $4, '', '', 'П-' || $1::bigint, 'Конкурс', $5, $6::timestamptz)",
        db::Args(id, organization, wg, tmpl, sd, eis == nullptr ? std::optional<std::string>() : std::string(eis)));
  }
  static void Lot(const LotRow& l) {
    // Turns a null pointer into an empty optional, so an unset refusal or cancellation date is
    // passed as no value and not as text to be cast to a date.
    auto text = [](const char* v) { return v == nullptr ? std::optional<std::string>() : std::string(v); };
    // Of the three small-business flags here only purchase_from_msp_2 follows the msp field; the
    // others stay false. The title "Лот 12" is made from the id and comes back as the subject in
    // the deals report.
    Sql("INSERT INTO report.lots (lot_id, procedure_id, organization_id, purchase_from_msp, purchase_from_msp_2,"
        " subcontractors_which_msp, price, contract_type_1352, purchase_from_single_supplier, currency, currency_name,"
        " dates_changes_made, refuse_date, cancel_date, state, gpz_item_id, use_in_eis, tender_object, lot_number)"
        " VALUES ($1, $2, $3, false, $4, false, $5::numeric, '', false, $6, $7, $8, $9::date, $10::date, $11, $12,"
        " false, 'Лот ' || $1::bigint, '1')",
        db::Args(l.id, l.procedure, l.organization, l.msp, l.price, l.currency, l.currency_name, l.dates_changed,
                 text(l.refuse), text(l.cancel), l.state, l.gpz));
  }
  static void Contract(const ContractRow& c) {
    // The year column is 2024 whatever the signing date. Contract 107, signed in February 2023,
    // carries it too and must still be left out of the 2024 bank report, so the signing date has
    // to decide.
    Sql("INSERT INTO report.contracts (contract_id, organization_id, subdivision_id, proposal_id, lot_id, procedure_id,"
        " counteragent_id, contract_concluded_with_msp, year, price, subcontract_concluded_with_msp, currency,"
        " currency_name, tru_category, sign_date, bank_terms_regulated, counteragent_name, code_inn,"
        " current_approval_state, last_approval_id, contract_object, accountant_date, payment_date, wg,"
        " regulation_on_purchases) VALUES ($1, $2, 0, 0, $3, $4, 0, false, 2024, $5::numeric, false, $6, $7, 'Товары',"
        " $8::date, true, 'ООО Ромашка', '', $9, $10, $11, '01.03.2024', '05.03.2024', $12::bigint[], 'fz223')",
        db::Args(c.id, c.organization, c.lot, c.procedure, c.price, c.currency, c.currency_name, c.sign, c.approval,
                 c.last_approval, c.subject, c.wg));
  }
  // The id also serves as the position's number, and the contract end date is fixed at 31 December
  // 2024. The deals case reads both back, as "ГПЗ/41" and "31.12.2024".
  static void Plan(std::uint64_t id, const char* start, const char* price = "0", int currency = 643,
                   const char* currency_name = "RUB", const char* state = "state_actual",
                   const char* plan_type = "[\"План\"]") {
    Sql("INSERT INTO report.gpz_items (id, gpz_id, organization_id, gpz_name, number, state, purchase_plan_start,"
        " contract_end_date, is_sd_confirmed, plan_type_name, tender_object, price, currency, currency_name)"
        " VALUES ($1, 1, $2, 'ГПЗ', $1, $3, $4::date, '2024-12-31', false, $5, 'Позиция ' || $1::bigint, $6::numeric, "
        "$7, $8)",
        db::Args(id, kOrg, state, start, plan_type, price, currency, currency_name));
  }
  // Each container holds one file, so a document count and a file count can be checked apart. The
  // type and the approval state decide whether the deals report shows it.
  static void Container(std::uint64_t id, const char* entity, std::uint64_t entity_id, std::uint64_t type,
                        bool declined = false, const char* state = "approved") {
    Sql("INSERT INTO report.doc_containers (id, organization_id, entity_id, entity, title, type_id,"
        " current_approval_state, last_approval_id, eis_integration_status, eis_integration_dt, was_ever_declined,"
        " files) VALUES ($1, $2, $3, $4, 'Документ ' || $1::bigint, $5, $6, 0, 0, now(), $7,"
        " '[{\"i\": 7, \"fn\": \"a.pdf\"}]')",
        db::Args(id, kOrg, entity_id, entity, type, state, declined));
  }
};

TEST_F(ReportsInside, BankLinesInRoublesAndAtTheSigningDayCourse) {
  Procedure(1, "2024-01-10");
  Lot({.id = 11, .procedure = 1, .price = "150"});
  Lot({.id = 11, .procedure = 1, .price = "150"});  // the lot linked to two plan items
  Lot({.id = 12, .procedure = 1, .price = "20", .currency = 978, .currency_name = "EUR"});
  Lot({.id = 13, .procedure = 1, .price = "1000", .currency = 840, .currency_name = "USD"});
  // The three approvals separate the two conditions for ApprovedByBank: 71 is a role approval that
  // includes 8, 72 is a role approval without 8, and 73 has 8 but is not a role approval. Only the
  // contract with 71 comes out as approved by the bank.
  Sql("INSERT INTO report.approvals (id, organization_id, entity, involved_objects) VALUES"
      " (71, $1, 'ev_role', '{3,8}'), (72, $1, 'ev_role', '{3}'), (73, $1, 'ev_user', '{8}')",
      db::Args(kOrg));
  Contract({.id = 101, .price = "100.50", .lot = 11, .procedure = 1, .last_approval = 71});
  Contract({.id = 101, .price = "100.50", .lot = 11, .procedure = 1, .last_approval = 71});  // repeated copy row
  Contract({.id = 102,
            .sign = "2024-03-20",
            .price = "10.01",
            .currency = 840,
            .currency_name = "USD",
            .lot = 12,
            .last_approval = 72,
            .subject = "Услуги"});
  Contract({.id = 103, .sign = "2024-03-20", .price = "10", .lot = 13, .last_approval = 73});
  Contract({.id = 104, .sign = "2024-03-21", .price = "5", .currency = 840, .lot = 13});  // no course that day
  // The next four rows each miss one condition: not approved, signed a day after the quarter,
  // signed a year earlier, and owned by the other organisation. None may appear in the
  // first-quarter report of kOrg.
  Contract({.id = 105, .price = "7", .approval = "on_approval"});
  Contract({.id = 106, .sign = "2024-04-01", .price = "7"});
  Contract({.id = 107, .sign = "2023-02-01", .price = "7"});
  Contract({.id = 109, .price = "7", .organization = kOtherOrg});

  auto report = client_->BankReportInside(kOrg, {1}, 2024);
  ASSERT_THAT(report, IsOk());
  // The lines are contracts 101, 102, 103 and 104, by signing date and then by id. Neither the
  // doubled lot 11 nor the doubled contract 101 adds a line.
  ASSERT_EQ(report->Report.size(), 4u);
  const auto& rub = report->Report[0];
  EXPECT_EQ(rub.ContractSubject, "Поставка");
  EXPECT_EQ(rub.ContractPrice.Text(), "100.5");
  EXPECT_EQ(rub.SMPLot.Text(), "150");
  // The economy is the lot price less the contract price, both in roubles: 150 - 100.50 = 49.5.
  EXPECT_EQ(rub.Economy.Text(), "49.5");
  EXPECT_TRUE(rub.LotCourseExists && rub.ContractCourseExists && rub.ApprovedByBank && rub.BankTermsRegulated);
  EXPECT_EQ(rub.ContractDate.Format("02.01.2006"), "15.02.2024");

  const auto& usd = report->Report[1];  // dollars at 90.5 against a lot in euros without a course
  // 10.01 dollars at 90.5 give 905.905 roubles, with no rounding to kopecks. The euro lot has no
  // course and counts as 0, so the economy becomes 0 - 905.905.
  EXPECT_EQ(usd.ContractPrice.Text(), "905.905");
  EXPECT_TRUE(usd.ContractCourseExists);
  EXPECT_FALSE(usd.LotCourseExists);
  EXPECT_EQ(usd.SMPLot.Text(), "0");
  EXPECT_EQ(usd.Economy.Text(), "-905.905");
  EXPECT_FALSE(usd.ApprovedByBank);
  EXPECT_EQ(usd.LotCurrencyName, "EUR");
  EXPECT_EQ(usd.ContractCurrencyName, "USD");

  const auto& lot_in_usd = report->Report[2];
  // The contract is in roubles and its lot in dollars: the lot is converted at the course of the
  // contract's signing day, 1000 × 90.5 = 90500.
  EXPECT_EQ(lot_in_usd.SMPLot.Text(), "90500");
  EXPECT_FALSE(lot_in_usd.ApprovedByBank);  // the role 8 in another kind of approval

  const auto& no_course = report->Report[3];  // a contract without its course: no message
  EXPECT_FALSE(no_course.ContractCourseExists);
  EXPECT_EQ(no_course.ContractPrice.Text(), "0");
  // Both messages come from the lot's currency. Contract 104 keeps the label RUB, so the USD in
  // its message can only be the lot's. The course of 20 March is not carried over to 21 March.
  EXPECT_THAT(report->Errors,
              testing::ElementsAre("Не удалось найти данные о курсе валюты EUR на 20.03.2024 для договора Услуги",
                                   "Не удалось найти данные о курсе валюты USD на 21.03.2024 для договора Поставка"));

  // The second quarter adds contract 106, signed on 1 April, which makes five lines. The quarters
  // may come in any order.
  auto two = client_->BankReportInside(kOrg, {2, 1}, 2024);
  ASSERT_THAT(two, IsOk());
  EXPECT_EQ(two->Report.size(), 5u);

  // An empty list of quarters means an empty report, not the whole year.
  auto none = client_->BankReportInside(kOrg, {}, 2024);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->Report.empty());
  EXPECT_TRUE(none->Errors.empty());

  auto other = client_->BankReportInside(kOtherOrg, {1}, 2024);
  ASSERT_THAT(other, IsOk());
  ASSERT_EQ(other->Report.size(), 1u);
  EXPECT_FALSE(other->Report[0].LotCourseExists);  // our lots are not its lots

  EXPECT_THAT(client_->BankReportInside(kOrg, {5}, 2024), IsError("Неверный квартал: 5"));
}

// The download reads the bank report a page at a time: the pages, of any size, give the whole
// report's lines once each in its order, with the messages of their own lines.
TEST_F(ReportsInside, BankPagesGiveTheWholeReportOnceInOrder) {
  Procedure(1, "2024-01-10");
  Lot({.id = 11, .procedure = 1, .price = "150"});
  Lot({.id = 12, .procedure = 1, .price = "20", .currency = 978, .currency_name = "EUR"});
  // three on one day, ordered by contract; a repeated copy row; messages on two pages
  Contract({.id = 203, .sign = "2024-02-01", .price = "3", .lot = 11});
  Contract({.id = 201, .sign = "2024-02-01", .price = "1", .lot = 12, .subject = "Первый"});
  Contract({.id = 201, .sign = "2024-02-01", .price = "1", .lot = 12, .subject = "Первый"});
  Contract({.id = 202, .sign = "2024-02-01", .price = "2", .lot = 11});
  Contract({.id = 200, .sign = "2024-03-31", .price = "4", .lot = 12, .subject = "Последний"});
  Contract({.id = 199, .sign = "2024-01-01", .price = "5", .lot = 11});
  // Contract 198 falls on the first day of the next quarter and 204 belongs to the other
  // organisation. Both stay outside the pages as well as the whole report.
  Contract({.id = 198, .sign = "2024-04-01", .price = "6", .lot = 11});
  Contract({.id = 204, .sign = "2024-02-01", .price = "7", .organization = kOtherOrg});

  auto whole = client_->BankReportInside(kOrg, {1}, 2024);
  ASSERT_THAT(whole, IsOk());
  // Every contract of this case has its own price, so date and price together identify a line.
  auto line = [](const rr::BR& l) { return l.ContractDate.Format("02.01.2006") + " " + l.ContractPrice.Text(); };
  std::vector<std::string> expected;
  for (const auto& l : whole->Report) expected.push_back(line(l));
  // The order is fixed here against literal values before the pages are compared with it;
  // otherwise a whole report and pages that were wrong in the same way would agree. Contract 201
  // was written twice and appears once.
  ASSERT_EQ(expected,
            (std::vector<std::string>{"01.01.2024 5", "01.02.2024 1", "01.02.2024 2", "01.02.2024 3", "31.03.2024 4"}));
  ASSERT_EQ(whole->Errors.size(), 2u);

  // Five lines are read in different ways: size 2 gives pages of 2, 2 and 1; size 1 gives five
  // full pages and then an empty one; size 5 gives one full page and an empty one; size 100 ends
  // on its first, short page.
  for (const std::uint64_t size : {1, 2, 3, 5, 100}) {
    rp::request::BankPage ask{.Year = 2024, .OrganizationID = kOrg, .Quarter = {1}, .Lines = size};
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    // The longest walk needs six pages. The limit of ten turns a position that does not move
    // forward into a failed comparison instead of an endless loop.
    for (int pages = 0; pages < 10; ++pages) {
      auto page = client_->BankReportPage(ask);
      ASSERT_THAT(page, IsOk()) << size;
      EXPECT_EQ(page->Header.OnTime, whole->Header.OnTime);
      for (const auto& l : page->Report) lines.push_back(line(l));
      errors.insert(errors.end(), page->Errors.begin(), page->Errors.end());
      // A page shorter than asked for is the last. A full page may be the last too, and then one
      // more request returns nothing.
      if (page->Report.size() < size) break;
      // The position of the last line read is the only part of the request that changes between
      // pages.
      ask.After = page->Last;
    }
    EXPECT_EQ(lines, expected) << size;
    EXPECT_EQ(errors, whole->Errors) << size;
  }

  // Both ends just outside the allowed range, 0 and one above kMaxLines, are refused as invalid
  // parameters. The zero is spelled with its type because the elements of a braced list in a loop
  // must share one type.
  for (const std::uint64_t size : {std::uint64_t{0}, rp::request::BankPage::kMaxLines + 1})
    EXPECT_THAT(Call("Reports.BankPage", {{"y", 2024}, {"i", kOrg}, {"q", nlohmann::json::array({1})}, {"n", size}}),
                IsError("Invalid params: request.BankPage"))
        << size;
  EXPECT_THAT(client_->BankReportPage({.Year = 2024, .OrganizationID = kOrg, .Quarter = {5}, .Lines = 1}),
              IsError("Неверный квартал: 5"));
}

// The long reports read their rows a piece at a time: every line comes back once, in order,
// whatever the number of pieces.
TEST_F(ReportsInside, LongReportsComeWholeAcrossCursorPieces) {
  // Two full pieces and seven rows more, so the read has to cross two piece boundaries and finish
  // on a partial piece.
  const std::uint64_t n = 2 * rp::server::kFetchRows + 7;
  Sql("INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info) VALUES"
      " (9310, 'Конкурс', $1, '{\"is_gpz\": \"false\"}')",
      db::Args(kOrg));
  Procedure(1, "2024-01-10");
  Sql("INSERT INTO report.contracts (contract_id, organization_id, subdivision_id, proposal_id, lot_id, procedure_id,"
      " counteragent_id, contract_concluded_with_msp, year, price, subcontract_concluded_with_msp, currency,"
      " currency_name, tru_category, sign_date, bank_terms_regulated, counteragent_name, code_inn,"
      " current_approval_state, last_approval_id, contract_object, accountant_date, payment_date, wg,"
      " regulation_on_purchases) SELECT g, $1, 0, 0, 0, 1, 0, false, 2024, g, false, 643, 'RUB', 'Товары',"
      " date '2024-01-01' + (g % 60)::int, false, 'ООО Ромашка', '', 'approved', 0, 'Договор ' || g, '', '', '{}',"
      " 'fz223' FROM generate_series(1, $2::bigint) g",
      db::Args(kOrg, n));

  // by signing day, then by contract
  std::vector<std::string> expected;
  // Contract g is signed g % 60 days after 1 January, which runs to 29 February and keeps every
  // row within the first quarter and the first two months. Day 0 therefore starts at contract 60,
  // while day 1 holds 1, 61, 121 and so on. Signing order differs from insertion order, so
  // unsorted rows would show.
  for (std::uint64_t day = 0; day < 60; ++day)
    for (std::uint64_t g = day == 0 ? 60 : day; g <= n; g += 60) expected.push_back("Договор " + std::to_string(g));

  auto bank = client_->BankReportInside(kOrg, {1}, 2024);
  ASSERT_THAT(bank, IsOk());
  std::vector<std::string> subjects;
  for (const auto& line : bank->Report) subjects.push_back(line.ContractSubject);
  EXPECT_EQ(subjects, expected);

  auto detailed = client_->PurchaseDetailedInside(kOrg, {1, 2}, 2024, {}, {});
  ASSERT_THAT(detailed, IsOk());
  subjects.clear();
  for (const auto& line : detailed->Report) subjects.push_back(line.ContractSubject);
  EXPECT_EQ(subjects, expected);
}

TEST_F(ReportsInside, HeadersFailWithoutARefreshAndRefuseParamsWithoutOrganisation) {
  // SetUp has just written the refresh time; removing it leaves the four reports without a value
  // for their header, and each must fail with the same text instead of returning an empty report.
  Sql("TRUNCATE report.checkpoints");
  const char* no_time = "sql: Scan error on column \"on_time\": unsupported Scan, storing NULL into time";
  EXPECT_THAT(client_->BankReportInside(kOrg, {1}, 2024), IsError(no_time));
  EXPECT_THAT(client_->ProcedureTypesInside(kOrg, {1}, 2024, {}), IsError(no_time));
  EXPECT_THAT(client_->PurchaseDetailedInside(kOrg, {1}, 2024, {}, {}), IsError(no_time));
  EXPECT_THAT(client_->BargainSD(kOrg, {}, 1), IsError(no_time));
  // The raw call sends the year alone. The four methods answer with the name of the shared request
  // type, so a missing organisation is refused before any report is built.
  for (const char* method :
       {"Reports.BankReport", "Reports.ProcedureTypesReport", "Reports.PurchaseDetailedInside", "Reports.BargainSD"})
    EXPECT_THAT(Call(method, {{"y", 2024}}), IsError("Invalid params: request.CommonReport")) << method;
}

TEST_F(ReportsInside, ProcedureTypesHeaderNamesTheMonthsAndTheirDays) {
  struct Case {
    std::vector<std::int64_t> months;
    std::vector<std::string> names;
    std::vector<std::uint64_t> days;
  };
  // Months come back in the order asked for, April before January, and are not sorted. February
  // has 29 days because 2024 is a leap year. No months gives empty lists and no error.
  const std::vector<Case> cases = {
      {{2}, {"Февраль"}, {29}},
      {{4, 1}, {"Апрель", "Январь"}, {30, 31}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = client_->ProcedureTypesInside(kOrg, c.months, 2024, {});
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->Header.Month, c.names);
    EXPECT_EQ(r->Header.DaysInMonth, c.days);
    EXPECT_EQ(r->Header.Year, 2024);
    // There is one list of days per month, running from 1 to the month's length, and it has to
    // line up with the names by position.
    ASSERT_EQ(r->Header.Days.size(), c.days.size());
    for (std::size_t i = 0; i < c.days.size(); ++i) {
      ASSERT_EQ(r->Header.Days[i].size(), c.days[i]);
      EXPECT_EQ(r->Header.Days[i].front(), 1u);
      EXPECT_EQ(r->Header.Days[i].back(), c.days[i]);
    }
  }
  EXPECT_THAT(client_->ProcedureTypesInside(kOrg, {13}, 2024, {}), IsError("Неверный месяц: 13"));
}

TEST_F(ReportsInside, ProcedureTypesCountLotsPerSectionAndDay) {
  // The times are noon UTC, so the day does not change if it is read in a time zone a few hours
  // away.
  Procedure(1, "2024-02-10 12:00:00+00", "{5}");
  Procedure(2, "2024-02-11 12:00:00+00", "{6}");
  Procedure(3, "2024-03-05 12:00:00+00", "{6}");
  // This procedure shares its day and its user 5 with procedure 1. If the organisation were
  // ignored, it would raise the totals on 10 February.
  Procedure(9, "2024-02-10 12:00:00+00", "{5}", 0, false, kOtherOrg);
  Plan(21, "2024-02-01");  // planned for February
  Plan(22, "2024-02-01");
  Plan(23, "2024-02-01");  // without containers
  Container(31, "gpz_item", 21, 1, /*declined=*/true);
  Container(32, "gpz_item", 21, 1, /*declined=*/false);
  // a cancelled lot published on 10 February and cancelled on 20 February
  Lot({.id = 11, .procedure = 1, .state = "state_lot_canceled", .gpz = 21, .cancel = "2024-02-20"});
  Lot({.id = 12, .procedure = 2, .gpz = 22, .dates_changed = true});
  Lot({.id = 13, .procedure = 3, .gpz = 23});  // published a month late
  Lot({.id = 14, .procedure = 2, .state = "state_lot_finished_not_conducted", .refuse = "2024-02-25"});
  Lot({.id = 19, .procedure = 9, .organization = kOtherOrg});

  auto all = client_->ProcedureTypesInside(kOrg, {2, 3}, 2024, {});
  ASSERT_THAT(all, IsOk());
  const auto& r = all->Report;
  // Lots 11 and 12 were published in the month planned for them. Lot 13 was planned for February
  // and published on 5 March, so it goes to Sec2. Lot 14 has no plan position and is in neither.
  EXPECT_THAT(Entries(r.Sec1), testing::ElementsAre("1@10.2", "1@11.2"));
  EXPECT_THAT(Entries(r.Sec2), testing::ElementsAre("1@5.3"));
  EXPECT_THAT(Entries(r.Sec3), testing::ElementsAre("1@11.2"));
  // Refusals and cancellations are placed on their own dates, the 25th and the 20th, not on the
  // day the procedure was published.
  EXPECT_THAT(Entries(r.Sec4), testing::ElementsAre("1@25.2"));
  EXPECT_THAT(Entries(r.Sec5), testing::ElementsAre("1@20.2"));
  EXPECT_THAT(Entries(r.Sec6), testing::ElementsAre("1@10.2"));
  EXPECT_THAT(Entries(r.Sec7), testing::ElementsAre("1@10.2"));
  // The total of 2 on 10 February belongs to lot 11 alone, whose plan position has two containers;
  // on 11 February it is lots 12 and 14. Lot 13, with no containers, still counts as 1.
  EXPECT_THAT(Entries(r.Sec8), testing::ElementsAre("1@5.3", "2@10.2", "2@11.2"));
  // Procedure 2 has two lots but counts once on 11 February, unlike in Sec8.
  EXPECT_THAT(Entries(r.Sec9), testing::ElementsAre("1@10.2", "1@11.2", "1@5.3"));
  EXPECT_TRUE(all->Errors.empty());

  // The user filter goes by the procedure's work group: user 5 keeps procedure 1 with its
  // cancelled lot 11, while lot 12, the one with changed dates, drops out with procedure 2.
  auto user5 = client_->ProcedureTypesInside(kOrg, {2, 3}, 2024, {5});
  ASSERT_THAT(user5, IsOk());
  EXPECT_THAT(Entries(user5->Report.Sec9), testing::ElementsAre("1@10.2"));
  EXPECT_THAT(Entries(user5->Report.Sec3), testing::IsEmpty());
  EXPECT_THAT(Entries(user5->Report.Sec5), testing::ElementsAre("1@20.2"));

  auto march = client_->ProcedureTypesInside(kOrg, {3}, 2024, {});
  ASSERT_THAT(march, IsOk());
  EXPECT_THAT(Entries(march->Report.Sec9), testing::ElementsAre("1@5.3"));
  EXPECT_THAT(Entries(march->Report.Sec2), testing::IsEmpty());  // its planned month is not asked for
}

TEST_F(ReportsInside, DetailedFiltersByTemplateAndNamesTheWorkGroupsSubdivisions) {
  Sql("INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info) VALUES"
      " (9303, 'Конкурс', $1, '{\"is_gpz\": \"false\"}'), (9304, 'Аукцион', $1, '{\"is_gpz\": \"false\"}'),"
      " (9305, 'План', $1, '{\"is_gpz\": \"true\"}'), (9306, 'Чужой', $2, '{\"is_gpz\": \"false\"}'),"
      // as the procedure-type pages store them: no flag is no plan template; a JSON true is one
      " (9307, 'Запрос цен', $1, '{\"template_description\": \"\"}'), (9308, 'План 2', $1, '{\"is_gpz\": true}')",
      db::Args(kOrg, kOtherOrg));
  Procedure(1, "2024-02-10", "{5}", 9303);
  Procedure(2, "2024-02-10", "{6}", 9304);
  Lot({.id = 11, .procedure = 1});
  Lot({.id = 12, .procedure = 2, .msp = true});
  Contract({.id = 101, .price = "10.5", .lot = 11, .procedure = 1, .wg = "{820005,820006}"});
  Contract({.id = 102, .sign = "2024-02-16", .price = "20", .lot = 12, .procedure = 2, .wg = "{}"});
  Contract({.id = 103, .sign = "2024-03-16", .price = "20", .lot = 12, .procedure = 2});

  auto all = client_->PurchaseDetailedInside(kOrg, {2}, 2024, {}, {});
  ASSERT_THAT(all, IsOk());
  // Templates 9303, 9304 and 9307 remain, in id order. The two plan templates are left out,
  // whether the flag is the text "true" or a JSON true, and so is the other organisation's 9306.
  ASSERT_EQ(all->Header.PurchaseTypes.Items.size(), 3u);
  EXPECT_EQ(all->Header.PurchaseTypes.Items[0].TemplateID, 9303u);
  EXPECT_EQ(all->Header.PurchaseTypes.Items[1].Title, "Аукцион");
  EXPECT_EQ(all->Header.PurchaseTypes.Items[2].Title, "Запрос цен");
  ASSERT_EQ(all->Report.size(), 2u);
  // The names come from the subdivisions of the users in the contract's own work group. User
  // 820005 of "Отдел" is listed there first, yet the head unit leads, so the names do not follow
  // the order of the group.
  EXPECT_EQ(all->Report[0].SubdivisionName, "Головная, Отдел");
  EXPECT_EQ(all->Report[0].TemplateID, 9303u);
  EXPECT_EQ(all->Report[0].Price.Text(), "10.5");
  EXPECT_EQ(all->Report[0].AccountantDate, "01.03.2024");
  EXPECT_FALSE(all->Report[0].IsSMB);
  EXPECT_EQ(all->Report[1].SubdivisionName, "");  // a work group without users
  EXPECT_TRUE(all->Report[1].IsSMB);

  struct Case {
    std::vector<std::int64_t> months;
    std::vector<std::uint64_t> templates;
    std::vector<std::uint64_t> users;
    std::size_t lines;
  };
  // In turn these leave contract 101; contracts 102 and 103; contract 102; nothing, as no month is
  // asked for; and nothing, as template 0 matches no line and does not mean "any template". User 6
  // finds contract 102 through its procedure, since the contract's own work group is empty.
  for (const auto& c : std::vector<Case>{
           {{2}, {9303}, {}, 1}, {{2, 3}, {9304}, {}, 2}, {{2}, {}, {6}, 1}, {{}, {}, {}, 0}, {{2}, {0}, {}, 0}}) {
    auto r = client_->PurchaseDetailedInside(kOrg, c.months, 2024, c.templates, c.users);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->Report.size(), c.lines) << c.months.size() << " " << c.templates.size();
  }

  // An organisation without procedure types gets its report with no template columns.
  Sql("DELETE FROM configurator.procedure_templates WHERE organization_id = $1", db::Args(kOtherOrg));
  auto none = client_->PurchaseDetailedInside(kOtherOrg, {2}, 2024, {}, {});
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->Header.PurchaseTypes.Items.empty());
  EXPECT_TRUE(none->Report.empty());
}

TEST_F(ReportsInside, DealsAboveTwoMillionRoublesToday) {
  Procedure(1, nullptr);
  Procedure(2, nullptr, "{}", 0, /*sd=*/true);
  Plan(21, "2024-02-01");
  Plan(22, "2024-02-01", "0", 643, "RUB", "state_irrelevant");
  // The limit is strict: exactly 2000000 is left out and one kopeck more is listed. Lot 13 is
  // worth 30000 × 100 = 3000000 roubles at today's course. Lot 14 has the same amount in euros,
  // but without a course it cannot be compared and is not listed.
  Lot({.id = 11, .procedure = 1, .price = "2000000", .gpz = 21});
  Lot({.id = 12, .procedure = 1, .price = "2000000.01", .currency_name = "[\"Рубль\"]", .gpz = 21});
  Lot({.id = 13, .procedure = 1, .price = "30000", .currency = 840, .currency_name = "[\"USD\"]", .gpz = 21});
  Lot({.id = 14, .procedure = 1, .price = "30000", .currency = 978, .currency_name = "[\"EUR\"]", .gpz = 21});
  Lot({.id = 15, .procedure = 1, .price = "9000000", .gpz = 22});  // an irrelevant plan position
  Lot({.id = 16, .procedure = 1, .price = "9000000"});             // no plan position
  Lot({.id = 17, .procedure = 2, .price = "9000000", .gpz = 21});  // confirmed by the board
  // Container 31 belongs to the procedure and so appears under both of its listed lots, while 32
  // belongs to lot 12 alone. Container 33 is left out for its type and 34 because it is not
  // approved.
  Container(31, "procedure", 1, 5);
  Container(32, "procedure_lot", 12, 37);
  Container(33, "procedure_lot", 12, 99);  // another type
  Container(34, "procedure", 1, 21, false, "on_approval");

  // plan positions: one in a procedure's lot, one free with a short label
  Plan(41, "2024-02-01", "2500000", 643, "[\"$\"]", "state_actual", "[\"Годовой\"]");
  Plan(42, "2024-02-01", "2500000");
  // The links take plan position 42 and demand 52 out of the report: each has already gone into a
  // lot or a contract. Both are above the limit, so the link is the reason they are missing.
  Sql("INSERT INTO report.refs (left_type, left_id, right_type, right_id, organization_id) VALUES"
      " ('gpz_item', 42, 'procedure.lot', 11, $1), ('demand_item', 52, 'contract', 1, $1)",
      db::Args(kOrg));
  for (auto [id, number] : {std::pair{51, "З-1"}, {52, "З-2"}})
    Sql("INSERT INTO report.demand_items (demand_item_id, organization_id, item_number, tender_object, price,"
        " currency, currency_name, is_sd_confirmed, state_alias, current_approval_state) VALUES ($1, $2, $3, "
        "'Потребность',"
        " 3000000, 643, 'RUB', false, 'state_actual', 'approved')",
        db::Args(id, kOrg, number));
  // The file is tied to demand 51 directly, with no container row. The report still returns it
  // inside a document entry, whose entity reads "demand_item" and not the stored "demand".
  Sql("INSERT INTO report.files (file_id, file_name, object_id, object_name, object_value, server_address,"
      " organization_id) VALUES (61, 'смета.xlsx', 0, 'demand', 51, 'files.local', $1)",
      db::Args(kOrg));

  auto deals = client_->BargainSD(kOrg, {}, 1);
  ASSERT_THAT(deals, IsOk());
  std::vector<std::string> lots;
  for (const auto& l : deals->Report) lots.push_back(l.ContractSubject + ":" + l.CurrencyName);
  EXPECT_THAT(lots, testing::ElementsAre("Лот 12:Руб", "Лот 13:USD"));
  ASSERT_EQ(deals->Report.size(), 2u);
  EXPECT_EQ(deals->Report[0].Colspan, 6u);
  EXPECT_EQ(deals->Report[0].ProcNumber, "П-1");
  EXPECT_EQ(deals->Report[0].Price.Text(), "2000000.01");
  // The date of a lot's deal is the contract end date of its plan position; a demand has none and
  // returns a zero date.
  EXPECT_EQ(deals->Report[0].ContractDate.Format("02.01.2006"), "31.12.2024");
  std::vector<std::string> docs;
  for (const auto& d : deals->Report[0].DocContainers.Items)
    docs.push_back(d.Title + ":" + d.Entity + ":" + std::to_string(d.Files.size()));
  // Sorted because the order of the documents is not part of what is checked here.
  std::sort(docs.begin(), docs.end());
  EXPECT_THAT(docs, testing::ElementsAre("Документ 31:procedure:1", "Документ 32:procedure_lot:1"));
  EXPECT_EQ(deals->Report[1].DocContainers.Items.size(), 1u);

  ASSERT_EQ(deals->ReportG.size(), 1u);
  EXPECT_EQ(deals->ReportG[0].ProcNumber, "ГПЗ/41");
  EXPECT_EQ(deals->ReportG[0].ProcType, "Годовой");
  EXPECT_EQ(deals->ReportG[0].CurrencyName, "[\"$\"]");  // too short after the cut: as stored
  EXPECT_EQ(deals->ReportG[0].Colspan, 1u);

  ASSERT_EQ(deals->ReportD.size(), 1u);
  EXPECT_EQ(deals->ReportD[0].ProcNumber, "З-1");
  EXPECT_TRUE(deals->ReportD[0].ContractDate.IsZero());
  ASSERT_EQ(deals->ReportD[0].DocContainers.Items.size(), 1u);
  const auto& demand_docs = deals->ReportD[0].DocContainers.Items[0];
  EXPECT_EQ(demand_docs.Entity, "demand_item");
  ASSERT_EQ(demand_docs.Files.size(), 1u);
  EXPECT_EQ(demand_docs.Files[0].Name, "смета.xlsx");
  EXPECT_EQ(demand_docs.Files[0].ServerAddr, "files.local");

  // the months and the year are not read
  auto again = client_->BargainSD(kOrg, {3, 4}, 2024);
  ASSERT_THAT(again, IsOk());
  // The report time belongs to the moment of the call, so it is copied over before the two answers
  // are compared as text; everything else must match.
  again->Header.ReportTime = deals->Header.ReportTime;
  EXPECT_EQ(record::MarshalString(*again), record::MarshalString(*deals));

  auto other = client_->BargainSD(kOtherOrg, {}, 1);
  ASSERT_THAT(other, IsOk());
  EXPECT_TRUE(other->Report.empty() && other->ReportG.empty() && other->ReportD.empty());
}

TEST(ReportsInsideLabels, CurrencyLabelsAreCutByCharacters) {
  // The brackets and quotes are stripped from both ends in any order, then three characters are
  // kept. Cyrillic letters take two bytes each in UTF-8, so cutting "Рубль" at three bytes would
  // split its second letter. When fewer than three characters are left, as with "$", the label is
  // returned as stored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[\"USD\"]", "USD"},    {"[\"Рубль\"]", "Руб"}, {"[\"$\"]", "[\"$\"]"}, {"EUR", "EUR"}, {"", ""},
      {"\"]\"[Доллар", "Дол"}, {"[\"руб.\"]", "руб"},
  };
  for (const auto& [label, code] : cases) EXPECT_EQ(rr::CurrencyCode(label), code) << label;
  // CutLabel strips the same marks but does not shorten: all seven letters stay, and a label with
  // nothing between its quotes becomes empty.
  EXPECT_EQ(rr::CutLabel("[\"Годовой\"]"), "Годовой");
  EXPECT_EQ(rr::CutLabel("[\"\"]"), "");
}

}  // namespace
}  // namespace reports_inside_test
