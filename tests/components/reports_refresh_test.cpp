// The reporting copy rebuilt from live rows: every flattening rule that can go wrong on odd
// form values, a failure keeping the previous copy, and two refreshes at once leaving one copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "components/reports/reports.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace reports_refresh_test {
namespace {

using testsupport::IsOk;

// Organization id given to the rows the helpers insert. The expected texts spell it out as 7300,
// also in the organizer_id column, so a change here has to be made there too.
constexpr std::uint64_t kOrg = 7300;
// Counts the sessions of this database that are blocked on a lock. The concurrency test polls it
// and compares text, because Value returns the count as a string.
constexpr const char* kWaiting =
    "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";

// A stored form value {"v": ..., "l": ...} under its alias.
std::string Field(const std::string& alias, const std::string& v) {
  // Both arguments are pasted in unescaped, first into JSON and then into a single-quoted SQL
  // literal, so a quote or backslash in either would break the statement. There is no label here:
  // cases that need "l" write the JSON by hand.
  return "\"" + alias + "\": {\"v\": \"" + v + "\"}";
}

// The helpers insert source rows and return the generated ids. A test builds its sources with
// them, runs ReportsFromDataSource on the same pool and reads the report tables back as text.
class ReportsRefreshTest : public testsupport::PgSuite {
 protected:
  // The suite's cases share one database: each starts from empty sources and an empty copy.
  void SetUp() override {
    // A fatal failure or a skip inside the base set-up returns from that function alone, so it has
    // to be tested for here before any SQL runs.
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // CASCADE also empties tables that refer to these by foreign key. The tests compare counts of
    // whole tables, so a row left by an earlier case would break them. Sequences are not
    // restarted, which is why ids are taken from RETURNING and never assumed.
    Sql("TRUNCATE procedure_1.procedures, procedure_1.lots, procedure_1.proposals, contracts.contracts,"
        " refs.\"procedure/contract\", refs.\"gpz_item/procedure_lot\", gpz.gpz, gpz.gpz_items,"
        " counteragent.counteragents, user_classifiers.classifiers, report.procedures, report.lots,"
        " report.proposals, report.contracts, report.checkpoints CASCADE");
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    const std::string v = PgSuite::Value(sql, params);
    EXPECT_NE(v, "<none>") << sql;
    return v == "<none>" ? 0 : std::stoull(v);
  }

  // A procedure with the given form values (a JSON object's members).
  static std::uint64_t Procedure(const std::string& values, std::uint64_t template_id = 1,
                                 const std::string& extra = "") {
    // The values become members of form_values, and an empty string gives an empty object. The
    // extra text lands after the closing brace of form_values, beside "state", so it has to begin
    // with a comma.
    return Id(
        "INSERT INTO procedure_1.procedures (organization_id, template_id, meta_info) VALUES ($1, $2,"
        " ('{\"state\": \"s\", \"form_values\": {" +
            values + "}" + extra + "}')::jsonb) RETURNING id",
        db::Args(kOrg, template_id));
  }
  // A lot keeps its values at the top level of meta_info, unlike a procedure or a contract, whose
  // values sit under form_values.
  static std::uint64_t Lot(std::uint64_t procedure, const std::string& values) {
    return Id(
        "INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, ('{" + values + "}')::jsonb) RETURNING id",
        db::Args(procedure));
  }
  // The fixed alias under "cs" is what the contracts test later expects in state_alias. Lot 0
  // means a contract with no link to any lot.
  static std::uint64_t Contract(std::uint64_t lot, const std::string& values) {
    const auto id =
        Id("INSERT INTO contracts.contracts (organization_id, meta_info) VALUES ($1,"
           " ('{\"cs\": {\"Alias\": \"state_contract_progress\"}, \"form_values\": {" +
               values + "}}')::jsonb) RETURNING contracts_id",
           db::Args(kOrg));
    if (lot != 0)
      Sql("INSERT INTO refs.\"procedure/contract\" (left_type, left_id, right_id) VALUES ('procedure_lot', $1, $2)",
          db::Args(lot, id));
    return id;
  }
  // Makes a new plan with one item and returns the item's id. The use_in_eis flag is stored on the
  // plan, so two items with different flags need two calls.
  static std::uint64_t PlanItem(bool use_in_eis) {
    const auto plan =
        Id("INSERT INTO gpz.gpz (organization_id, number, year, use_in_eis) VALUES ($1, 'П-1', 2024, $2)"
           " RETURNING id",
           db::Args(kOrg, use_in_eis));
    return Id("INSERT INTO gpz.gpz_items (gpz_id, organization_id, meta_info) VALUES ($1, $2, '{}') RETURNING id",
              db::Args(plan, kOrg));
  }
  // The item goes on the left and the lot on the right. Linking one lot twice is allowed, and two
  // tests depend on it.
  static void LinkPlanItem(std::uint64_t item, std::uint64_t lot) {
    Sql("INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_id) VALUES ($1, $2)", db::Args(item, lot));
  }

  // The result is text, so callers compare it with "0" or "3" and not with numbers.
  static std::string Count(const std::string& table) { return PgSuite::Value("SELECT count(*) FROM " + table); }
  static std::string Checkpoints() { return Count("report.checkpoints"); }
};

TEST_F(ReportsRefreshTest, AnEmptySourceLeavesEmptyTablesAndAddsACheckpoint) {
  ASSERT_THAT(components::reports::ReportsFromDataSource(Pool()), IsOk());
  for (const char* table : {"report.procedures", "report.lots", "report.proposals", "report.contracts",
                            "report.approvals", "report.gpz_items", "report.doc_containers", "report.demand_items",
                            "report.refs", "report.files", "report.contract_counts"})
    EXPECT_EQ(Count(table), "0") << table;
  EXPECT_EQ(Checkpoints(), "1");
  // An hour's window shows that the checkpoint carries the time of this run without tying the test
  // to an exact clock.
  EXPECT_EQ(PgSuite::Value("SELECT count(*) FROM report.checkpoints WHERE update_dt > now() - interval '1 hour'"), "1");
}

TEST_F(ReportsRefreshTest, ProcedureFlagsAndLabels) {
  struct Case {
    const char* name;
    std::string values;
    // The flag has three outcomes. It is cast to text in the query, so it reads "true" or "false",
    // while the board flag is read as a plain boolean column and comes back as "t" or "f".
    const char* no_oos;  // "<null>" for unknown
    const char* sd;
  };
  // An absent or empty value gives false, but an explicit "0" gives null. The board flag needs a
  // label list with exactly the one expected entry: a second label beside it turns the flag off.
  const std::vector<Case> cases = {
      {"absent", "", "false", "f"},
      {"empty", Field("2S6RW5xwyrH15V9GFgDu", ""), "false", "f"},
      {"one", Field("2S6RW5xwyrH15V9GFgDu", "1"), "true", "f"},
      {"true", Field("2S6RW5xwyrH15V9GFgDu", "true"), "true", "f"},
      {"zero", Field("2S6RW5xwyrH15V9GFgDu", "0"), "<null>", "f"},
      {"approved by the board", R"("4Fe5tKPVp6ZvI9koLjun": {"v": "x", "l": ["Одобрено СД"]})", "false", "t"},
      {"a further label", R"("4Fe5tKPVp6ZvI9koLjun": {"v": "x", "l": ["Одобрено СД", "Иное"]})", "false", "f"},
      {"another label", R"("4Fe5tKPVp6ZvI9koLjun": {"v": "x", "l": ["Одобрено"]})", "false", "f"},
  };
  std::vector<std::uint64_t> ids;
  // All cases are inserted before a single refresh, and ids[i] belongs to cases[i]. The first
  // case, with no values at all, is used again below for the defaults.
  for (const auto& c : cases) ids.push_back(Procedure(c.values));
  ASSERT_THAT(components::reports::ReportsFromDataSource(Pool()), IsOk());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(PgSuite::Value("SELECT coalesce(no_oos::text, '<null>') FROM report.procedures WHERE procedure_id = $1",
                             db::Args(ids[i])),
              cases[i].no_oos)
        << cases[i].name;
    EXPECT_EQ(PgSuite::Value("SELECT is_sd_confirmed FROM report.procedures WHERE procedure_id = $1", db::Args(ids[i])),
              cases[i].sd)
        << cases[i].name;
  }
  // the defaults of absent values
  EXPECT_EQ(PgSuite::Value("SELECT concat_ws('|', proc_number, procedure_type_name, tender_object, price, currency,"
                           " currency_name, organizer_id, regulation_on_purchases, contract_type_1352, wg)"
                           " FROM report.procedures WHERE procedure_id = $1",
                           db::Args(ids[0])),
            "n/a|||0|0||7300|fz223|{00000000-0000-0000-0000-000000000000}|{}");
}

TEST_F(ReportsRefreshTest, AFailingStatementKeepsThePreviousCopy) {
  // The first refresh makes a good copy with this one procedure, so there is something to lose
  // when the second one fails.
  const auto kept = Procedure(Field("eiEet0eTphjYvZ1v1cW9", "100.50"));
  ASSERT_THAT(components::reports::ReportsFromDataSource(Pool()), IsOk());
  ASSERT_EQ(Checkpoints(), "1");

  Procedure(Field("eiEet0eTphjYvZ1v1cW9", ""));  // N of an empty text fails the statement
  // With its source row gone, the kept procedure can be in the report only if the failed refresh
  // undid its own deletes as well as its inserts.
  Sql("DELETE FROM procedure_1.procedures WHERE id = $1", db::Args(kept));
  auto refreshed = components::reports::ReportsFromDataSource(Pool());
  ASSERT_FALSE(refreshed.has_value());
  // Ties the failure to the number conversion, so an unrelated error such as a lost connection
  // does not pass for it.
  EXPECT_THAT(refreshed.error().Text(), testing::HasSubstr("numeric"));
  // Aggregating the whole table catches both faults at once: a missing old row and a stray new one
  // would each change the text. The price keeps its two decimals, 100.50.
  EXPECT_EQ(PgSuite::Value("SELECT string_agg(procedure_id || ':' || price, ',') FROM report.procedures"),
            std::to_string(kept) + ":100.50");
  EXPECT_EQ(Checkpoints(), "1");
}

TEST_F(ReportsRefreshTest, LotsFollowTheirProcedureAndPlanLinks) {
  // Uses template 6 in place of the helper's default 1, as the single supplier's procedure of the
  // counts test does.
  const auto single = Procedure("", 6);
  // The empty date becomes 0001-01-01 and 05.03.2024 is read day first, giving 2024-03-05. The
  // empty price becomes 0 here, although the same alias left empty on a procedure makes the
  // refresh fail. With no plan link the item id is 0 and use_in_eis is false.
  const auto plain = Lot(single, Field("lot_number", "7") + ", " + Field("ufhueg3UE5RevKmgah24", "") + ", " +
                                     Field("QUVr7IvCDe3tY5aADPfY", "05.03.2024") + ", " +
                                     Field("GlhT7GjHjWY0WsDQS5vO", "1") + ", " + Field("eiEet0eTphjYvZ1v1cW9", ""));
  const auto linked = Lot(single, "");
  const auto in_eis = PlanItem(true);
  const auto not_in_eis = PlanItem(false);
  // Two links turn this one lot into two report rows, one for each plan item with the flag of that
  // item's plan.
  LinkPlanItem(in_eis, linked);
  LinkPlanItem(not_in_eis, linked);
  const auto gone = Procedure("");
  const auto orphan = Lot(gone, "");
  // The procedure is removed after its lot was created, so the lot has no procedure to join and
  // must not reach the report.
  Sql("DELETE FROM procedure_1.procedures WHERE id = $1", db::Args(gone));

  ASSERT_THAT(components::reports::ReportsFromDataSource(Pool()), IsOk());
  EXPECT_EQ(PgSuite::Value("SELECT count(*) FROM report.lots WHERE lot_id = $1", db::Args(orphan)), "0");
  // concat_ws drops a null together with its separator. Nine parts in the expected text therefore
  // also prove that none of the nine columns is null.
  EXPECT_EQ(PgSuite::Value("SELECT concat_ws('|', lot_number, refuse_date, cancel_date, purchase_from_msp, price,"
                           " purchase_from_single_supplier, gpz_item_id, use_in_eis, organization_id)"
                           " FROM report.lots WHERE lot_id = $1",
                           db::Args(plain)),
            "7|0001-01-01|2024-03-05|t|0|t|0|f|7300");
  // Ordering by item id makes the text stable: the in_eis item was inserted first and has the
  // lower id. Joined to text, a boolean reads true or false, not t or f.
  EXPECT_EQ(PgSuite::Value("SELECT string_agg(gpz_item_id || ':' || use_in_eis, ',' ORDER BY gpz_item_id)"
                           " FROM report.lots WHERE lot_id = $1",
                           db::Args(linked)),
            std::to_string(in_eis) + ":true," + std::to_string(not_in_eis) + ":false");
}

TEST_F(ReportsRefreshTest, ContractsTakeTheirLotCounteragentAndPrice) {
  const auto procedure = Procedure("");
  // This value is on the lot, not on the contract. The subcontract flag is expected as t here and
  // as f in the counts test, whose lot does not have it.
  const auto lot = Lot(procedure, Field("nXUS6Um0S0RqSFSl63DJ", "1"));
  const auto agent =
      Id("INSERT INTO counteragent.counteragents (organization_id, counteragent_name, small_medium_businesses_id)"
         " VALUES ($1, 'ООО Ромашка', 1) RETURNING counteragent_id",
         db::Args(kOrg));
  // The tax number lives in its own table, so the copy needs a second join to fill code_inn.
  Sql("INSERT INTO counteragent.codes (counteragent_id, code_inn) VALUES ($1, '7701234567')", db::Args(agent));
  const auto list =
      Id("INSERT INTO user_classifiers.classifiers (organization_id, classifier_name) VALUES ($1, 'Виды договоров')"
         " RETURNING classifier_id",
         db::Args(kOrg));
  // The contract's form stores the item's numeric id, while the report is expected to hold the
  // item's guid in array braces.
  const auto type =
      Id("INSERT INTO user_classifiers.list_items (classifier_id, guid) VALUES ($1,"
         " '000f424e-0000-0053-450a-0154c4ecc048') RETURNING item_id",
         db::Args(list));

  struct Case {
    const char* name;
    std::string values;
    bool with_lot;
    const char* expected;  // price|year|counteragent|inn|msp|type|regulation, or "" when not copied
  };
  const std::string sign = Field("hdzS4LySZ3a73Nsh41Gt", "05.03.2024");
  // A first price of 0 counts as missing and 1234567.5 is taken from the second field, but 99.99
  // wins over 5. Without a signing date the year is 0, and without a counteragent a fixed text
  // takes the name's place and the tax number is empty.
  const std::vector<Case> cases = {
      {"price taken from the second field when the first is 0",
       Field("DMfHYsjj6TXk7sxXVyRR", "0") + ", " + Field("Mz4YuXIuxZ6h1A1UdF6d", "1234567.5") + ", " + sign + ", " +
           Field("counteragent", std::to_string(agent)) + ", " + Field("EhMm8iLCaGRZNCFedZoG", std::to_string(type)) +
           ", " + Field("yaj64c0S3Pl0VI8CsYGA", "true"),
       true, "1234567.5|2024|ООО Ромашка|7701234567|t|{000f424e-0000-0053-450a-0154c4ecc048}|fz223"},
      {"price of the first field", Field("DMfHYsjj6TXk7sxXVyRR", "99.99") + ", " + Field("Mz4YuXIuxZ6h1A1UdF6d", "5"),
       true, "99.99|0|Контрагент не присвоен||f|<null>|"},
      {"without a lot", sign, false, ""},
  };
  std::vector<std::uint64_t> ids;
  for (const auto& c : cases) ids.push_back(Contract(c.with_lot ? lot : 0, c.values));
  ASSERT_THAT(components::reports::ReportsFromDataSource(Pool()), IsOk());
  // The aggregate falls back to an empty text when the contract has no report row, which is what
  // the case without a lot expects. A contract copied twice would show as two texts joined by a
  // comma.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(PgSuite::Value("SELECT coalesce(string_agg(concat_ws('|', price, year, counteragent_name, code_inn,"
                             " contract_concluded_with_msp, coalesce(types_of_contracts_1352, '<null>'),"
                             " regulation_on_purchases), ','), '') FROM report.contracts WHERE contract_id = $1",
                             db::Args(ids[i])),
              cases[i].expected)
        << cases[i].name;
  EXPECT_EQ(PgSuite::Value("SELECT concat_ws('|', lot_id, procedure_id, subcontract_concluded_with_msp, sign_date,"
                           " state_alias) FROM report.contracts WHERE contract_id = $1",
                           db::Args(ids[0])),
            std::to_string(lot) + "|" + std::to_string(procedure) + "|t|2024-03-05|state_contract_progress");
}

TEST_F(ReportsRefreshTest, CountsTakeEachContractOnceWithItsProcedureAndLotFlags) {
  // a single supplier's procedure outside the register, its lot for small businesses only and
  // linked to two plan items
  const auto procedure = Procedure(Field("2S6RW5xwyrH15V9GFgDu", "1"), 6);
  const auto lot = Lot(procedure, Field("2eYVLV8LtlTZj56jFkE4", "1"));
  // These links double the lot in report.lots. A count that simply joined contracts to that table
  // would take each contract twice.
  LinkPlanItem(PlanItem(true), lot);
  LinkPlanItem(PlanItem(false), lot);
  // a small business
  const auto agent =
      Id("INSERT INTO counteragent.counteragents (organization_id, counteragent_name, small_medium_businesses_id)"
         " VALUES ($1, 'ООО Ромашка', 1) RETURNING counteragent_id",
         db::Args(kOrg));
  Sql("INSERT INTO counteragent.codes (counteragent_id, code_inn) VALUES ($1, '7701234567')", db::Args(agent));
  const auto fz223 = Field("yaj64c0S3Pl0VI8CsYGA", "true");
  const auto signed_on = [](const char* day) { return Field("hdzS4LySZ3a73Nsh41Gt", day); };
  // The contract with the small business: it goes to the with_msp row, with 1 contract and a price
  // of 100.5.
  Contract(lot, signed_on("05.03.2024") + ", " + Field("Mz4YuXIuxZ6h1A1UdF6d", "100.5") + ", " +
                    Field("counteragent", std::to_string(agent)) + ", " + fz223);
  // Same month and flags but no counteragent, so it forms a separate row with with_msp false and a
  // price of 20.
  Contract(lot, signed_on("06.03.2024") + ", " + Field("Mz4YuXIuxZ6h1A1UdF6d", "20") + ", " + fz223);
  Contract(lot, signed_on("07.03.2024") + ", " + Field("Mz4YuXIuxZ6h1A1UdF6d", "3"));  // not under the law

  ASSERT_THAT(components::reports::ReportsFromDataSource(Pool()), IsOk());
  // Checks the premise before the result: without two rows for the lot, the counts below would
  // prove nothing about double counting.
  ASSERT_EQ(PgSuite::Value("SELECT count(*) FROM report.lots WHERE lot_id = $1", db::Args(lot)), "2");
  // False sorts before true, so the contract of 20 comes first. Doubling through the plan links
  // would give 2 contracts and 201 in the second row. The third contract's 3 appears in neither.
  EXPECT_EQ(PgSuite::Value("SELECT string_agg(concat_ws('|', organization_id, organizer_id, year, month, past_drafts,"
                           " with_msp, secret, single, msp2, sub, contracts, price), ',' ORDER BY with_msp)"
                           " FROM report.contract_counts"),
            "7300|7300|2024|3|t|f|t|t|t|f|1|20,7300|7300|2024|3|t|t|t|t|t|f|1|100.5");
}

TEST_F(ReportsRefreshTest, TwoRefreshesAtOnceLeaveOneCopy) {
  for (int i = 0; i < 3; ++i) Lot(Procedure(""), "");
  // Leaves one copy and one checkpoint in place, so both concurrent runs have old rows to replace.
  ASSERT_THAT(components::reports::ReportsFromDataSource(Pool()), IsOk());

  // Hold the copy's first table so that both refreshes are under way before either deletes.
  auto holder = Pool().Acquire();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Exec("BEGIN"));
  // This mode conflicts with every other table lock, so even a plain read of the table waits. The
  // lock lasts until the COMMIT below, which is why the connection is kept in an open transaction.
  ASSERT_TRUE(holder->Exec("LOCK TABLE report.contracts IN ACCESS EXCLUSIVE MODE"));
  // Both results start as failures, so a thread that never stored its result cannot pass the
  // checks at the end.
  base::Result<> first = base::Fail(base::Code::kInternal, "not run");
  base::Result<> second = base::Fail(base::Code::kInternal, "not run");
  std::thread a([&] { first = components::reports::ReportsFromDataSource(Pool()); });
  std::thread b([&] { second = components::reports::ReportsFromDataSource(Pool()); });
  // Waits up to 400 times 25 ms, about ten seconds, for both sessions to block. Releasing the lock
  // earlier could let one refresh finish before the other starts.
  for (int i = 0; i < 400 && PgSuite::Value(kWaiting) != "2"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Not a fatal assertion: returning here would destroy two running threads that were never
  // joined, and that ends the process.
  EXPECT_EQ(PgSuite::Value(kWaiting), "2");
  ASSERT_TRUE(holder->Exec("COMMIT"));
  // The threads write first and second by reference, so neither may be read before both joins.
  a.join();
  b.join();
  EXPECT_THAT(first, IsOk());
  EXPECT_THAT(second, IsOk());
  // Three procedures, not six: the refresh that came second replaced the rows of the other and did
  // not add to them.
  EXPECT_EQ(Count("report.procedures"), "3");
  EXPECT_EQ(Count("report.lots"), "3");
  // One from the refresh before the lock and one from each thread, so neither run was skipped.
  EXPECT_EQ(Checkpoints(), "3");
}

}  // namespace
}  // namespace reports_refresh_test
