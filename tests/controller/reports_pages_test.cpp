// The report pages over the real auth, subdivisions and reports services: the forms, the
// downloads byte for byte (windows-1251, ";", LF), the organiser of another organisation
// refused, and the refresh of the copy.
#include "controller/reports/reports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/report_page_suite.h"
#include "services/report/client.h"
#include "services/report/labels.h"
#include "services/report/server/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"

namespace reports_pages_test {
namespace {

using controllertest::Req;
using controllertest::Serve;
using reportstest::Utf8;

// Holds one procedure with one lot and two contracts, of 1234567.5 and 100 roubles. The totals in
// the tests come from these: 1234667,50 in the summary and, in thousands, 1234,67 in the annual
// report.
class ReportsPages : public reportstest::ReportPageSuite {
 protected:
  void SetUp() override {
    ReportPageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Reports() && Subdivisions());
    // The cookies are static, so the admin signs in for the first test and later ones reuse the
    // session.
    if (admin_.empty()) admin_ = SignIn("admin");
    ASSERT_FALSE(admin_.empty());
    const auto& o = Organisation();
    // The fixed ids are inserted anew for each test, so the rows of the previous one are cleared
    // first.
    Sql("TRUNCATE report.procedures, report.lots, report.contracts, report.contract_counts, report.checkpoints,"
        " report.types_of_contracts_1352");
    // the head, whose job title is empty, heads the organisation
    Sql("UPDATE passport.users SET user_firstname = 'Иван', user_middlename = '', user_lastname = 'Петров',"
        " user_job_title = '' WHERE user_id = $1",
        db::Args(o.admin));
    // The annual report prints this full name as stored, while the summary's title has it without
    // "АО".
    Sql("UPDATE subdivisions.subdivisions SET shef_id = $1, subdivision_full_name = 'АО Головная',"
        " legal_form_id = 12247 WHERE subdivision_id = $2",
        db::Args(o.admin, o.head));
    // The passport tables are not truncated between tests, so the row may be there already; the
    // upsert brings it back to the expected values instead of failing on the key.
    Sql("INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp) VALUES ($1, $2,"
        " '7701234567', '770101001') ON CONFLICT (organization_id, subdivision_id)"
        " DO UPDATE SET code_inn = excluded.code_inn, code_kpp = excluded.code_kpp",
        db::Args(o.org, o.head));
    Sql("INSERT INTO passport.addresses (organization_id, subdivision_id, type, city, street, house, postal_code)"
        " VALUES ($1, $2, 'juridical_address', 'Москва', 'Тверская', '1', '125009')"
        " ON CONFLICT (organization_id, subdivision_id, type) DO UPDATE SET city = excluded.city,"
        " street = excluded.street, house = excluded.house, postal_code = excluded.postal_code",
        db::Args(o.org, o.head));
    // The single starting checkpoint. Tests count these rows to learn whether a refresh ran: 1
    // means no, 2 means yes.
    Sql("INSERT INTO report.checkpoints (update_dt) VALUES ('2024-03-01 10:00:00+00')");
    // The contracts below point to this type by its guid, and its title appears as a row of its
    // own in the annual report.
    Sql("INSERT INTO report.types_of_contracts_1352 (type_id, title, guid) VALUES (1, 'Закупка у МСП',"
        " '{000f424e-0000-0053-450a-0154c4ecc048}')");
    // one procedure of the head with a lot from a single supplier and two contracts signed in March
    Sql("INSERT INTO report.procedures (procedure_id, organizer_id, organization_id, regulation_on_purchases,"
        " is_government_secret, no_oos, in_electronic_form, contract_type_1352, wg, tender_object, currency_name,"
        " proc_number, procedure_type_name, is_sd_confirmed) VALUES (1, $1, $2, 'fz223', false, false, false,"
        " '{00000000-0000-0000-0000-000000000000}', '{}', '', '', 'n/a', '', false)",
        db::Args(o.head, o.org));
    // Marked as bought from a single supplier and not from msp, so the summary shows both
    // contracts in the first of these rows and zero in the other.
    Sql("INSERT INTO report.lots (lot_id, procedure_id, organization_id, purchase_from_msp, purchase_from_msp_2,"
        " subcontractors_which_msp, contract_type_1352, purchase_from_single_supplier, currency_name,"
        " dates_changes_made, gpz_item_id, use_in_eis, tender_object, lot_number) VALUES (11, 1, $1, false, false,"
        " false, '{00000000-0000-0000-0000-000000000000}', true, '', false, 0, false, '', '')",
        db::Args(o.org));
    // Both contracts are marked as concluded with msp and signed on 15 March 2024. The price is
    // passed as text and cast to numeric, so the sums are exact.
    for (const auto& [id, price] : std::vector<std::pair<int, std::string>>{{101, "1234567.5"}, {102, "100"}})
      Sql("INSERT INTO report.contracts (contract_id, organization_id, subdivision_id, proposal_id, lot_id,"
          " procedure_id, counteragent_id, contract_concluded_with_msp, year, price, types_of_contracts_1352,"
          " subcontractors_with_msp_quantity, subcontractors_with_msp_price, subcontract_concluded_with_msp,"
          " currency_name, tru_category, sign_date, bank_terms_regulated, counteragent_name, code_inn, state_alias,"
          " contract_object, accountant_date, payment_date, wg, regulation_on_purchases) VALUES ($1, $2, 0, 0, 11,"
          " 1, 0, true, 2024, $3::numeric, '{000f424e-0000-0053-450a-0154c4ecc048}', 0, 0, false, '', '',"
          " '2024-03-15', false, 'ООО', '', 'state_contract_progress', '', '', '', '{}', 'fz223')",
          db::Args(id, o.org, price));
    // Has to follow the inserts, so that the counts cover both contracts; the table of counts was
    // emptied above.
    Sql("SELECT report.count_contracts()");  // as the refresh leaves the copy

    // This day supplies the defaults of the forms, March and 2024, and the date 05.03.2024 in the
    // summary's head.
    Use({2024, 3, 5});
  }

  // The forms take the organiser as a subdivision's id; this is the one the procedure above is
  // filed under.
  std::string Head() const { return std::to_string(Organisation().head); }

  static inline std::string admin_;
};

TEST_F(ReportsPages, EveryPageAsksForTheReportsRight) {
  const std::string plain = SignIn("plain");
  ASSERT_FALSE(plain.empty());
  for (const char* page : {"/reports/", "/reports/update/", "/reports/fz223/1/", "/reports/fz223/2/"}) {
    EXPECT_EQ(Get(page, "").Status(), 302) << page;
    EXPECT_EQ(Get(page, plain).Status(), 403) << page;
  }
  // Opening the update page is what starts a refresh, so the refusals above must come before it; a
  // second checkpoint would show that the copy was rebuilt for a visitor without the right.
  EXPECT_EQ(Value("SELECT count(*) FROM report.checkpoints"), "1");
}

TEST_F(ReportsPages, FormsOnGetAndAfterAFailedCheck) {
  auto summary = Get("/reports/fz223/1/", admin_);
  ASSERT_EQ(summary.Status(), 200);
  EXPECT_THAT(summary.Body(), testing::HasSubstr("data-test=\"report-form\""));
  // The closing quote matters: without it the pattern would also match "report-form", which the
  // page does contain.
  EXPECT_THAT(summary.Body(), testing::Not(testing::HasSubstr("data-test=\"report\"")));
  EXPECT_THAT(summary.Body(), testing::HasSubstr("value=\"2024\""));  // the default year

  // a download asked for without an organiser gives the form with the field's message
  auto refused = Post("/reports/fz223/1/", {{"year", "2024"}, {"organizer_id", "0"}, {"to_csv", "1"}}, admin_);
  ASSERT_EQ(refused.Status(), 200);
  EXPECT_THAT(refused.Header().Get("Content-Type"), testing::Not(testing::HasSubstr("csv")));
  EXPECT_THAT(refused.Body(), testing::HasSubstr("data-test=\"report-form\""));
  EXPECT_THAT(refused.Body(), testing::HasSubstr("Поле не должно быть пустым"));
}

TEST_F(ReportsPages, AnOrganiserOfAnotherOrganisationIsRefused) {
  for (const char* page : {"/reports/fz223/1/", "/reports/fz223/2/"}) {
    // The year is valid and the id is not zero, so the request gets past the check for an empty
    // field and is refused for the organiser itself.
    auto w = Post(page, {{"year", "2024"}, {"organizer_id", "987654321"}, {"to_csv", "1"}}, admin_);
    EXPECT_EQ(w.Status(), 403) << page;
    EXPECT_THAT(w.Header().Get("Content-Type"), testing::Not(testing::HasSubstr("csv"))) << page;
  }
}

TEST_F(ReportsPages, TheSummaryDownloadsItsRows) {
  // The months are posted as 3 and then 1, and the title keeps that order: "Март, Январь". January
  // has no contracts, so it adds nothing to the sums.
  auto w = Post("/reports/fz223/1/",
                {{"year", "2024"}, {"organizer_id", Head()}, {"to_csv", "1"}, {"monthes[]", "3"}, {"monthes[]", "1"}},
                admin_);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/csv;charset=windows-1251");
  // Labels are taken from the service, so this test fixes the layout and the figures but not their
  // wording.
  const std::string label_common = services::report::SummaryReportOnContractsUnder223FZLabel("common");
  // The total is 1234567.5 + 100 = 1234667,50 over 2 contracts. The single-supplier row repeats it
  // because both belong to lot 11; the other two rows are written with zeros, not left out.
  const std::string expected =
      ";;УТВЕРЖДАЮ\n"
      ";;\" Головная\"\n"
      ";;____________________ И. Петров\n"
      ";;05.03.2024\n"
      "\n"
      "Сведения о результатах закупок товаров, работ, услуг Головная за Март, Январь 2024 года\n"
      "Наименование;Количество заключенных договоров;Общая стоимость, руб.\n" +
      label_common + ";2;1234667,50\n" +
      services::report::SummaryReportOnContractsUnder223FZLabel("purchase_from_single_supplier") + ";2;1234667,50\n" +
      services::report::SummaryReportOnContractsUnder223FZLabel("is_government_secret") + ";0;0,00\n" +
      services::report::SummaryReportOnContractsUnder223FZLabel("purchase_from_msp") + ";0;0,00\n";
  EXPECT_EQ(Utf8(w.Body()), expected);

  // without months: the current month
  auto page = Post("/reports/fz223/1/", {{"year", "2024"}, {"organizer_id", Head()}}, admin_);
  ASSERT_EQ(page.Status(), 200);
  EXPECT_THAT(page.Body(), testing::HasSubstr("за Март 2024 года"));
  EXPECT_THAT(page.Body(), testing::HasSubstr("1234667,50"));
}

TEST_F(ReportsPages, TheAnnualDownloadsItsRows) {
  auto w = Post("/reports/fz223/2/", {{"year", "2024"}, {"organizer_id", Head()}, {"to_csv", "1"}}, admin_);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  const std::string text = Utf8(w.Body());
  std::vector<std::string> lines;
  // The final line feed ends the last line without adding an empty one. If the text lacked it,
  // find would give npos, substr would stop at the end of the text and the loop would finish
  // there.
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  // Stops the test here on a wrong count, as the checks below index up to lines[19].
  ASSERT_EQ(lines.size(), 20u) << text;
  EXPECT_EQ(lines[0],
            "Годовой отчет о закупке товаров, работ, услуг отдельными видами юридических лиц у субъектов малого и "
            "среднего предпринимательства за 2024 год");
  EXPECT_EQ(lines[2], "Полное наименование организации;АО Головная");
  EXPECT_EQ(lines[3], "ИНН;7701234567");
  // This report gives money in thousands: 1234667.50 / 1000 = 1234.6675, shown as 1234,67,
  // followed by the number of contracts.
  EXPECT_EQ(lines[9], "1;Всего заключено договоров по результатам закупок;1234,67;2");
  // The row for the contract type has an empty number cell and takes its title from
  // types_of_contracts_1352.
  EXPECT_EQ(lines[10], ";Закупка у МСП;1234,67;2");
  EXPECT_THAT(lines[11], testing::StartsWith("2;Всего заключено договоров исходя из стоимостного объема"));
  EXPECT_THAT(lines[11], testing::EndsWith(";1234,67;2"));
  // The label contains quotes, so the file wraps the cell in quotes and doubles those inside: a
  // "b" becomes "a ""b""". The lambda does the same to the service's label.
  EXPECT_EQ(
      lines[12], "3;\"" + [] {
        std::string t =
            services::report::AnnualReportOfProcurementEntitiesHaveSMPLabel("total_contract_concluded_with_msp");
        std::string q;
        for (char ch : t) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        return q;
      }() + "\";1234,67;2");
  EXPECT_THAT(lines[13], testing::EndsWith(";0,00;0"));
  EXPECT_THAT(lines[14], testing::StartsWith("5;"));
  EXPECT_THAT(lines[15], testing::StartsWith("6;Всего договоров"));
  EXPECT_EQ(lines[17], "№ п/п;Наименование показателя;Доля (процент)");
  EXPECT_EQ(lines[18].substr(0, 2), "7;");
  // Both contracts are concluded with msp, so the share is the whole, 100 percent.
  EXPECT_THAT(lines[18], testing::EndsWith(";100,00"));
  EXPECT_THAT(lines[19], testing::StartsWith("8;"));
  EXPECT_THAT(lines[19], testing::EndsWith(";0,00"));
}

// The refresh is started by a plain GET and finishes before the answer, so the tables can be
// checked right after it.
TEST_F(ReportsPages, TheRefreshRebuildsTheCopyAndShowsTheList) {
  auto w = Get("/reports/update/", admin_);
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_THAT(w.Body(), testing::HasSubstr("data-test=\"reports\""));
  // One checkpoint from SetUp and one added by the refresh.
  EXPECT_EQ(Value("SELECT count(*) FROM report.checkpoints"), "2");
  EXPECT_EQ(Value("SELECT count(*) FROM report.contracts"), "0");  // rebuilt from the live tables
}

}  // namespace
}  // namespace reports_pages_test
