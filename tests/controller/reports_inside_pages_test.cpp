// The internal report pages over the real auth, subdivisions and reports services: the right
// they ask for, the defaults, the downloads byte for byte (windows-1251, ";", LF), the ".doc"
// of the deals, the work-time page, and another organisation's rows never shown.
#include "controller/reports/inside.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/report_page_suite.h"
#include "services/report/client.h"
#include "services/report/server/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"
#include "support/matchers.h"

namespace reports_inside_pages_test {
namespace {

using controllertest::Req;
using controllertest::Serve;
using reportstest::Utf8;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace rr = services::report::response;
namespace reports = controller::reports;

// Empty cells keep their separators: {"", "", "x"} gives ";;x". Nothing is quoted, so it fits only
// cells without ";" or quotes.
std::string Join(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) out += (i == 0 ? "" : ";") + cells[i];
  return out;
}

// Fills the report tables directly with two procedures of the test organisation and one of
// another, each with a lot and a contract. The expected files below are worked out from these
// rows, so a change to a price, date or flag here changes several tests.
class InsidePages : public reportstest::ReportPageSuite {
 protected:
  void SetUp() override {
    ReportPageSuite::SetUp();
    // The base SetUp may skip or fail the test, and that doesn't end this function by itself;
    // without the return the SQL would still run.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Reports() && Subdivisions());
    const auto& o = Organisation();
    Sql("UPDATE passport.users SET user_firstname = 'Иван', user_middlename = 'Иванович', user_lastname = 'Петров',"
        " user_phone = '+7 495 1234567', user_email = 'admin@example.org' WHERE user_id = $1",
        db::Args(o.admin));
    Sql("UPDATE subdivisions.subdivisions SET shef_id = $1 WHERE subdivision_id = $2", db::Args(o.admin, o.head));
    admin_ = SignIn("admin");
    ASSERT_FALSE(admin_.empty());
    // SetUp runs before each test and inserts fixed ids, so the rows of the previous test have to
    // go first.
    Sql("TRUNCATE report.procedures, report.lots, report.contracts, report.checkpoints, report.approvals,"
        " report.gpz_items, report.doc_containers, report.demand_items, report.refs, report.files");
    Sql("INSERT INTO report.checkpoints (update_dt) VALUES ('2024-03-01 10:00:00+00')");
    Sql("INSERT INTO currency.currencies (currency_id, currency_code) VALUES (978, 'EUR') ON CONFLICT DO NOTHING");
    // EUR exists but has no rate on any day, which is what makes the bank report give its message
    // about a missing rate.
    Sql("DELETE FROM currency.courses WHERE currency_id = 978");
    // Leaves the organisation with exactly the three purchase types below; the detailed report has
    // a pair of columns for each of them.
    Sql("DELETE FROM configurator.procedure_templates WHERE organization_id = $1", db::Args(o.org));
    Sql("INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info) VALUES"
        " (9401, 'Конкурс', $1, '{\"is_gpz\": \"false\"}'), (9402, 'Аукцион', $1, '{\"is_gpz\": \"false\"}'),"
        " (9403, 'Запрос цен', $1, '{\"is_gpz\": \"false\"}')",
        db::Args(o.org));
    // a procedure of the outsider's work group, another of the plain user's, one of another organisation
    Procedure(1, o.org, o.outsider, 9401);
    Procedure(2, o.org, o.plain, 9402);
    // Has the same member and template as procedure 1 and differs in the organisation, so a report
    // that filtered by work group or template alone would let it through.
    Procedure(9, o.org + 1, o.outsider, 9401);
    Lot(11, 1, o.org, "2000000", 643, false);
    // The lot is priced in EUR, while its contract is in roubles like the others. Its msp flag
    // puts contract 102 under "СМП" in the detailed report, not under its template "Аукцион".
    Lot(12, 2, o.org, "20", 978, true);
    Lot(19, 9, o.org + 1, "5000000", 643, false);
    // Names approval 71, and contract 102 names none. In the bank download this gives "Да;Нет" for
    // the first and "Нет;Да" for the second in columns 9 and 10.
    Contract(101, 1, 11, o.org, "2024-02-15", "1234567.5", "Поставка", 71);
    Contract(102, 2, 12, o.org, "2024-03-20", "100", "Услуги", 0);
    // Signed on the same day as contract 101, so the period doesn't keep it out of a report; the
    // organisation has to.
    Contract(109, 9, 19, o.org + 1, "2024-02-15", "777", "Чужой договор", 0);
    Sql("INSERT INTO report.approvals (id, organization_id, entity, involved_objects) VALUES (71, $1, 'ev_role',"
        " '{8}')",
        db::Args(o.org));
    // The default day lies in February, the first quarter. Tests that need another day call Use
    // again.
    Use({2024, 2, 5});
  }

  // The member becomes the one element of wg, through which the subdivision filter tells
  // procedures 1 and 2 apart. The integration date puts the lots on 3 February 2023 in the report
  // on procedure types; noon UTC stays on the 3rd in zones up to eleven hours ahead.
  static void Procedure(std::uint64_t id, std::uint64_t org, std::uint64_t member, std::uint64_t tmpl) {
    Sql("INSERT INTO report.procedures (procedure_id, organizer_id, organization_id, regulation_on_purchases,"
        " is_government_secret, contract_type_1352, wg, template_id, tender_object, currency_name, proc_number,"
        " procedure_type_name, is_sd_confirmed, eis_integration_dt) VALUES ($1, $2, $2, 'fz223', false, '',"
        " ARRAY[$3::bigint], $4, '', '', 'П-' || $1::bigint, 'Конкурс', false, '2023-02-03 12:00:00+00')",
        db::Args(id, org, member, tmpl));
  }
  // The price is passed as text and cast to numeric, so no binary rounding enters the sums. A
  // currency other than 643 is named EUR. The msp flag goes to purchase_from_msp_2, while
  // purchase_from_msp stays false.
  static void Lot(std::uint64_t id, std::uint64_t procedure, std::uint64_t org, const char* price, int currency,
                  bool msp) {
    Sql("INSERT INTO report.lots (lot_id, procedure_id, organization_id, purchase_from_msp, purchase_from_msp_2,"
        " subcontractors_which_msp, price, contract_type_1352, purchase_from_single_supplier, currency, currency_name,"
        " dates_changes_made, state, gpz_item_id, use_in_eis, tender_object, lot_number) VALUES ($1, $2, $3, false,"
        " $6, false, $4::numeric, '', false, $5, CASE WHEN $5::bigint = 643 THEN 'RUB' ELSE 'EUR' END, false,"
        " 'state_lot_bidding', 0, false, 'Лот ' || $1::bigint, '1')",
        db::Args(id, procedure, org, price, currency, msp));
  }
  // The approval id sets two columns: last_approval_id, and bank_terms_regulated, which is true
  // when the id is 0. Currency is 643 and year 2024 whatever the arguments, so a sign date outside
  // 2024 would not agree with the year.
  static void Contract(std::uint64_t id, std::uint64_t procedure, std::uint64_t lot, std::uint64_t org,
                       const char* sign, const char* price, const char* subject, std::uint64_t approval) {
    Sql("INSERT INTO report.contracts (contract_id, organization_id, subdivision_id, proposal_id, lot_id, procedure_id,"
        " counteragent_id, contract_concluded_with_msp, year, price, subcontract_concluded_with_msp, currency,"
        " currency_name, tru_category, sign_date, bank_terms_regulated, counteragent_name, code_inn,"
        " current_approval_state, last_approval_id, contract_object, accountant_date, payment_date, wg,"
        " regulation_on_purchases) VALUES ($1, $4, 0, 0, $3, $2, 0, false, 2024, $6::numeric, false, 643, 'RUB',"
        " 'Товары', $5::date, $8 = 0, 'ООО Ромашка', '', 'approved', $8, $7, '01.03.2024', '', '{}', 'fz223')",
        db::Args(id, procedure, lot, org, sign, price, subject, approval));
  }

  // Cookies of the admin, taken anew in SetUp after the user's row is changed.
  std::string admin_;
};

// A page added to the internal reports has to be listed here for the rights test to cover it.
const std::vector<std::string> kPages = {"/reports/inside/1/", "/reports/inside/2/", "/reports/inside/3/",
                                         "/reports/inside/4/", "/reports/inside/5/"};

// The two role users differ only in the route their role holds. The one with 10000 shows that a
// right to other pages doesn't open these; the one with 10002 gets the form.
TEST_F(InsidePages, EveryPageAsksForTheAnalysisRight) {
  const auto reports_only = AddRoleUser("inside-reports", AddRouteRole("{10000}"), 0);
  const auto analyst = AddRoleUser("inside-analyst", AddRouteRole("{10002}"), 0);
  ASSERT_NE(reports_only, 0u);
  ASSERT_NE(analyst, 0u);
  const std::string refused = SignIn("inside-reports");
  const std::string allowed = SignIn("inside-analyst");
  for (const auto& page : kPages) {
    // Without a session the visitor is redirected; a signed-in user lacking the right gets 403
    // instead.
    EXPECT_EQ(Get(page, "").Status(), 302) << page;
    EXPECT_EQ(Get(page, SignIn("plain")).Status(), 403) << page;
    EXPECT_EQ(Get(page, refused).Status(), 403) << page;
    auto form = Get(page, allowed);
    EXPECT_EQ(form.Status(), 200) << page << form.Body();
    EXPECT_THAT(form.Body(), testing::HasSubstr("data-test=\"report-form\"")) << page;
  }
}

TEST_F(InsidePages, TheBankFormDefaultsToTheCurrentQuarter) {
  // Integer division rounds down: month 3 gives 5 / 3 = 1 and month 4 gives 6 / 3 = 2, so the
  // quarter changes exactly between them.
  for (unsigned month = 1; month <= 12; ++month) EXPECT_EQ(reports::QuarterOf(month), (month + 2) / 3) << month;
  struct Case {
    unsigned month;
    const char* selected;
  };
  for (const auto& c : {Case{2, "value=\"1\" selected"}, Case{11, "value=\"4\" selected"}}) {
    // Rebuilds the app for the new day; the session is kept by the auth service, so the cookies
    // from SetUp still work.
    Use({2024, c.month, 5});
    auto w = Get("/reports/inside/1/", admin_);
    ASSERT_EQ(w.Status(), 200);
    EXPECT_THAT(w.Body(), testing::HasSubstr(c.selected)) << c.month;
    EXPECT_THAT(w.Body(), testing::HasSubstr("value=\"2024\""));
  }
  EXPECT_EQ(reports::Period({1, 2}, 2024), "1, 2 квартал 2024");
}

// Covers the first quarter of 2024, in which contracts 101 and 102 are both signed. The whole file
// is compared, so separators, line ends and the order of rows are fixed as well as the values.
TEST_F(InsidePages, TheBankDownloadHoldsItsRowsAndErrors) {
  auto w = Post("/reports/inside/1/", {{"year", "2024"}, {"quarter[]", "1"}, {"to_csv", "1"}}, admin_);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/csv;charset=windows-1251");
  EXPECT_THAT(w.Header().Get("Content-Disposition"), testing::HasSubstr(".csv"));
  // The part above the rows, kept apart because the download without rows has the same one with
  // another quarter.
  const std::string head =
      "Ежеквартальный отчет АО «ЖВЗ» в ПАО Сбербанк\n"
      "Наименование заказчика\n"
      "1 квартал 2024;Иван Иванович Петров;+7 495 1234567;admin@example.org\n"
      "\n"
      "Порядковый номер;Наименование Компании;Предмет договора;Начальная (максимальная) цена договора (цена лота), "
      "включая НДС (руб.);Категория товара/услуги;Дата заключения договора (число, месяц, год);Цена договора, включая "
      "НДС (руб.), если договор в валюте, то указывать в рублях по курсу ЦБ на дату заключения;Наименование "
      "контрагента;Закупка согласована с ЦС ПАО Сбербанк (да/нет);Закупка с применением условий договоров ПАО "
      "Сбербанка (да/нет);Экономия от закупочной процедуры, руб (НМЦ-Цена договора)\n"
      "1;2;3;4;5;6;7;8;9;10;11\n";
  // The saving is the lot's price less the contract's: 2000000 - 1234567.5 = 765432,50. Lot 12 has
  // no EUR rate, so its price counts as 0,00 and the saving is 0 - 100 = -100,00; the row stays in
  // the file and the message follows after an empty line.
  EXPECT_EQ(Utf8(w.Body()), head +
                                "1;АО «ЖВЗ»;Поставка;2000000,00;Товары;15.02.2024;1234567,50;ООО Ромашка;Да;Нет;"
                                "765432,50\n"
                                "2;АО «ЖВЗ»;Услуги;0,00;Товары;20.03.2024;100,00;ООО Ромашка;Нет;Да;-100,00\n"
                                "\n"
                                "Не удалось найти данные о курсе валюты EUR на 20.03.2024 для договора Услуги\n");

  // no rows: the page says so, the download keeps its frame without the text
  auto empty = Post("/reports/inside/1/", {{"year", "2024"}, {"quarter[]", "4"}, {"to_csv", "1"}}, admin_);
  ASSERT_EQ(empty.Status(), 200);
  // Replaces one byte, the digit before "квартал", so the expected head reads "4 квартал 2024".
  // The empty line that closes the rows remains.
  EXPECT_EQ(Utf8(empty.Body()), std::string(head).replace(head.find("1 квартал"), 1, "4") + "\n");
  auto page = Post("/reports/inside/1/", {{"year", "2024"}, {"quarter[]", "4"}}, admin_);
  ASSERT_EQ(page.Status(), 200);
  EXPECT_THAT(page.Body(), testing::HasSubstr("Не найдено записей"));

  auto shown = Post("/reports/inside/1/", {{"year", "2024"}, {"quarter[]", "1"}}, admin_);
  ASSERT_EQ(shown.Status(), 200);
  EXPECT_THAT(shown.Body(), testing::HasSubstr("765432,50"));
  // Contract 109 falls in the same quarter, so its absence shows that the organisation is checked.
  EXPECT_THAT(shown.Body(), testing::Not(testing::HasSubstr("Чужой договор")));
  EXPECT_THAT(shown.Body(), testing::Not(testing::HasSubstr("Не найдено записей")));

  // a quarter out of range is refused with its reason, on the page and instead of the download
  for (const std::string quarter : {"0", "5"})
    for (const bool csv : {false, true}) {
      // Names the quarter and the form of the answer in a failure, since the four combinations
      // share the checks below.
      SCOPED_TRACE(quarter + (csv ? " csv" : " page"));
      std::vector<std::pair<std::string, std::string>> fields = {{"year", "2024"}, {"quarter[]", quarter}};
      if (csv) fields.emplace_back("to_csv", "1");
      auto refused = Post("/reports/inside/1/", fields, admin_);
      EXPECT_EQ(refused.Status(), 400);
      EXPECT_THAT(refused.Header().Get("Content-Type"), testing::Not(testing::HasSubstr("csv")));
      EXPECT_THAT(refused.Body(), testing::HasSubstr("Неверный квартал: " + quarter));
    }
}

// The download reads the report a page at a time; pages of any size give the rows of the whole
// report, and a page from another refresh of the copy stops the rows.
TEST_F(InsidePages, TheBankDownloadInPagesHasTheWholeReportsRows) {
  const auto& o = Organisation();
  // Shares its sign date with contract 101, so with small pages a boundary can fall between rows
  // of equal date. The next contract hangs on the EUR lot and brings a second message about the
  // rate.
  Contract(103, 1, 11, o.org, "2024-02-15", "10", "Поставка", 0);
  Contract(104, 2, 12, o.org, "2024-01-05", "20", "Ремонт", 0);
  const reports::reportForm form{.Quarter = {1}, .Year = 2024};
  lib::auth::User user;
  // Only these two fields are filled. Both ways of building the rows get this same user, so the
  // heads agree whatever the empty fields give.
  user.OrganizationID = o.org;
  user.UserFirstname = "Иван";
  auto whole = Reports()->BankReportInside(o.org, {1}, 2024);
  ASSERT_THAT(whole, IsOk());
  const auto expected = reports::BankRows(*whole, form, user);
  // The count is checked first, so that the comparisons below can't pass on two equally short
  // lists.
  ASSERT_EQ(expected.size(), 6u + 4u + 1u + 2u);  // head, lines, the empty row, two messages

  // Collects what the paged reader hands over, together with its result, so that a test can see
  // the rows sent before an error.
  auto rows_in_pages = [&](const reports::BankPages& pages, std::uint64_t lines) {
    reports::Rows rows;
    auto sent = reports::EachBankRowPaged(
        pages, form, user,
        [&](std::span<const std::string> cells) -> base::Result<> {
          // The span is just a view of cells owned elsewhere, so they are copied into a row of
          // their own.
          rows.emplace_back(cells.begin(), cells.end());
          return {};
        },
        lines);
    return std::make_pair(sent, rows);
  };
  auto service = [](const services::report::request::BankPage& ask) { return Reports()->BankReportPage(ask); };
  // Four contracts are read one at a time, in two even pages, in one page that is exactly full and
  // in one with room to spare. The full page is the delicate case: it must not lose or repeat a
  // row, the empty line or the messages.
  for (const std::uint64_t lines : {1, 2, 4, 5}) {
    auto [sent, rows] = rows_in_pages(service, lines);
    EXPECT_THAT(sent, IsOk()) << lines;
    EXPECT_EQ(rows, expected) << lines;
  }

  // the copy refreshed between two pages
  int asked = 0;
  auto refreshed = [&](const services::report::request::BankPage& ask) {
    // The new checkpoint goes in before the second page is read, so the first page belongs to one
    // state of the copy and the second to another.
    if (++asked == 2) Sql("INSERT INTO report.checkpoints (update_dt) VALUES ('2024-03-02 10:00:00+00')");
    return Reports()->BankReportPage(ask);
  };
  auto [sent, rows] = rows_in_pages(refreshed, 1);
  EXPECT_THAT(sent, IsErrorCode(base::Code::kConflict));
  // Rows already handed over are not taken back: the caller keeps 7 and learns of the conflict
  // from the result. The empty row and the messages are not sent.
  EXPECT_EQ(rows.size(), 6u + 1u);  // the head and the first page's line
}

// February 2023 has 28 days, so the table must follow the real length of the month.
TEST_F(InsidePages, ProcedureTypesOfAShortMonthAndASubdivision) {
  const auto& o = Organisation();
  auto w = Post("/reports/inside/2/", {{"year", "2023"}, {"monthes[]", "2"}, {"to_csv", "1"}}, admin_);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // Two cells for the number and the label come first, then the month over its first day and 27
  // empty cells. Both heading rows thus have 2 + 28 = 30 cells, as many as the rows under them.
  std::vector<std::string> months = {"Показатель/дата", "", "Февраль"};
  std::vector<std::string> days = {"", ""};
  for (int d = 1; d <= 28; ++d) {
    if (d < 28) months.emplace_back();
    days.push_back(std::to_string(d));
  }
  // Builds a row with zeros on every day but the 3rd, the day of the integration date set in
  // Procedure.
  auto section = [](int n, const std::string& label, int on_third) {
    std::vector<std::string> row = {std::to_string(n), label};
    for (int d = 1; d <= 28; ++d) row.push_back(d == 3 ? std::to_string(on_third) : "0");
    return Join(row);
  };
  // Lots 11 and 12 make the 2 in the last two rows. Lot 19 has the same date, and would make it 3
  // if the other organisation were let in.
  const std::string expected = "Отчет по типам процедур\n\n" + Join(months) + "\n" + Join(days) + "\n" +
                               section(1, "Вовремя проведенные", 0) + "\n" + section(2, "Просроченные", 0) + "\n" +
                               section(3, "Перенесенные", 0) + "\n" + section(4, "Удаленные", 0) + "\n" +
                               section(5, "Отклоненные", 0) + "\n" + section(6, "Согласовано без замечаний", 0) + "\n" +
                               section(7, "С замечаниями", 0) + "\n" + section(8, "Всего согласовано", 2) + "\n" +
                               section(9, "Всего", 2) + "\n\n";
  EXPECT_EQ(Utf8(w.Body()), expected);

  // the outsider's subdivision leaves one lot; another organisation's subdivision is refused
  auto one =
      Post("/reports/inside/2/",
           {{"year", "2023"}, {"monthes[]", "2"}, {"subdivision", std::to_string(o.other)}, {"to_csv", "1"}}, admin_);
  ASSERT_EQ(one.Status(), 200);
  // Procedure 1 has the outsider in its work group and procedure 2 the plain user, so one lot
  // remains of the two.
  EXPECT_THAT(Utf8(one.Body()), testing::HasSubstr(section(9, "Всего", 1)));
  // An unknown subdivision is refused with 403, not answered with an empty table.
  auto foreign = Post("/reports/inside/2/", {{"year", "2023"}, {"subdivision", "987654321"}}, admin_);
  EXPECT_EQ(foreign.Status(), 403);

  // without months the current month (February); the page never says nothing was found
  Use({2023, 2, 5});
  auto page = Post("/reports/inside/2/", {{"year", "2023"}}, admin_);
  ASSERT_EQ(page.Status(), 200);
  EXPECT_THAT(page.Body(), testing::HasSubstr("colspan=\"28\">Февраль"));
  EXPECT_THAT(page.Body(), testing::Not(testing::HasSubstr("Не найдено записей")));
}

// Calls the row builder directly, without fixture or database, since stored rows would not readily
// give two entries for one day.
TEST(InsideRows, ASectionRowShowsTheLastEntryOfADay) {
  rr::Header2 h{.Month = {"Февраль", "Март"}, .Year = 2023, .DaysInMonth = {2, 1}, .Days = {{1, 2}, {1}}};
  // February has days 1 and 2, March day 1. Day 1 of February has no entry and gives "0"; day 2
  // has 4 and then 7, and the later one wins without adding up; March gives "3". The entry for
  // month 4 has no column and is dropped.
  const std::vector<rr::PrSec> section = {{.Total = 4, .Pday = 2, .Pmonth = 2},
                                          {.Total = 7, .Pday = 2, .Pmonth = 2},
                                          {.Total = 3, .Pday = 1, .Pmonth = 3},
                                          {.Total = 9, .Pday = 1, .Pmonth = 4}};
  EXPECT_THAT(reports::gr(h, section, "5", "Отклоненные"), testing::ElementsAre("5", "Отклоненные", "0", "7", "3"));
}

// Each purchase type has a count and a price column, with "СМП" as the last pair; a contract fills
// one pair and leaves the others empty.
TEST_F(InsidePages, TheDetailedDownloadSpreadsPricesOverPurchaseTypes) {
  auto w =
      Post("/reports/inside/3/", {{"year", "2024"}, {"monthes[]", "2"}, {"monthes[]", "3"}, {"to_csv", "1"}}, admin_);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  // Contract 101 has template 9401 and fills columns 7 and 8 under "Конкурс". Contract 102 belongs
  // to an msp lot and fills 13 and 14, leaving its template's columns 9 and 10 empty.
  const std::string expected =
      "Детализированный отчет о закупках\n"
      "\n"
      "Дата заказа/подачи документов в бухгалтерию;Дата оплаты;Дата заключения договора;Наименование контрагента;"
      "Предмет договора;Отдел;шт.;Конкурс;шт.;Аукцион;шт.;Запрос цен;шт.;СМП\n"
      "1;2;3;4;5;6;7;8;9;10;11;12;13;14\n"
      "01.03.2024;;15.02.2024;ООО Ромашка;Поставка;;1;1234567,50;;;;;;\n"
      "01.03.2024;;20.03.2024;ООО Ромашка;Услуги;;;;;;;;1;100,00\n"
      "\n";
  EXPECT_EQ(Utf8(w.Body()), expected);

  // the form offers the organisation's purchase types; no months answers nothing found
  auto form = Get("/reports/inside/3/", admin_);
  ASSERT_EQ(form.Status(), 200);
  EXPECT_THAT(form.Body(), testing::HasSubstr("Запрос цен"));
  // Here missing months are not replaced by the current one, as they are in the report on
  // procedure types.
  auto none = Post("/reports/inside/3/", {{"year", "2024"}}, admin_);
  ASSERT_EQ(none.Status(), 200);
  EXPECT_THAT(none.Body(), testing::HasSubstr("Не найдено записей"));
  // Each filter matches something by itself: the February contract has template 9401, and the one
  // with 9402 is signed in March. Together they must leave nothing.
  auto typed = Post("/reports/inside/3/", {{"year", "2024"}, {"monthes[]", "2"}, {"template[]", "9402"}}, admin_);
  ASSERT_EQ(typed.Status(), 200);
  EXPECT_THAT(typed.Body(), testing::HasSubstr("Не найдено записей"));
}

TEST_F(InsidePages, TheDealsPageAndItsDocument) {
  const auto& o = Organisation();
  // The plan type and the currency name are stored as JSON arrays in text. The number 7 comes back
  // in the document as "ГПЗ/7".
  Sql("INSERT INTO report.gpz_items (id, gpz_id, organization_id, gpz_name, number, state, is_sd_confirmed,"
      " plan_type_name, tender_object, price, currency, currency_name) VALUES (21, 1, $1, 'ГПЗ', 7, 'state_actual',"
      " false, '[\"Годовой\"]', 'Ремонт цеха', 2500000, 643, '[\"RUB\"]')",
      db::Args(o.org));
  auto page = Post("/reports/inside/4/", {{"year", "2024"}}, admin_);
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_THAT(page.Body(), testing::HasSubstr("Ремонт цеха"));
  EXPECT_THAT(page.Body(), testing::HasSubstr("Не найдено записей"));  // no lots, whatever the plan holds

  auto doc = Post("/reports/inside/4/", {{"year", "2024"}, {"to_csv", "1"}}, admin_);
  ASSERT_EQ(doc.Status(), 200) << doc.Body();
  EXPECT_EQ(doc.Header().Get("Content-Type"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document;charset=windows-1251");
  EXPECT_THAT(doc.Header().Get("Content-Disposition"), testing::HasSubstr("attachment"));
  EXPECT_THAT(doc.Header().Get("Cache-Control"), testing::HasSubstr("no-cache"));
  // Searched without Utf8(), unlike the csv downloads, because the document's text is already
  // UTF-8.
  EXPECT_THAT(doc.Body(), testing::HasSubstr("Ремонт цеха"));
  EXPECT_THAT(doc.Body(), testing::HasSubstr("ГПЗ/7"));
  EXPECT_THAT(doc.Body(), testing::HasSubstr("charset=utf-8"));
  // The page says that nothing was found, but the document leaves that text out.
  EXPECT_THAT(doc.Body(), testing::Not(testing::HasSubstr("Не найдено записей")));
}

// Opening the page shows the form, but posting it answers 404 with or without dates, and that
// answer doesn't carry the form.
TEST_F(InsidePages, WorkTimeShowsItsFormAndThenTheServicesAnswer) {
  auto form = Get("/reports/inside/5/", admin_);
  ASSERT_EQ(form.Status(), 200);
  EXPECT_THAT(form.Body(), testing::HasSubstr("data-test=\"date-begin\""));
  // The first case posts no fields at all, the second a full month.
  for (const auto& fields : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {}, {{"date_begin", "01.02.2024"}, {"date_end", "29.02.2024"}}}) {
    auto w = Post("/reports/inside/5/", fields, admin_);
    EXPECT_EQ(w.Status(), 404) << w.Body();
    EXPECT_THAT(w.Body(), testing::Not(testing::HasSubstr("data-test=\"report-form\"")));
  }
}

}  // namespace
}  // namespace reports_inside_pages_test
