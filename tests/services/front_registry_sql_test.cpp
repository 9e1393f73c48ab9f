// The registry conditions run in PostgreSQL over a table of row objects: every condition over
// its edge cases, the values users type that break regular expressions, stored values that do
// not read as numbers or dates, and random forms whose values never reach the SQL text.
#include "services/front_registry/filters2/sql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/pg.h"

namespace {

namespace f2 = services::front_registry::filters2;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::IsErrorCode;
using testsupport::IsOk;
using Ids = std::vector<std::uint64_t>;

// The row objects; each member shape is what the registry views hand over.
const char* const kRows[] = {
    R"j({"number": "N-12", "tx": {"v": "Hello (World)"}, "fl": {"v": "red"}, "ms": {"v": ["1", "2"]},
        "cb": {"v": "1"}, "num": {"v": "1000.5"}, "days_until_purchase_start": -9999,
        "dt": {"v": "01.02.2020 00:00"}, "state": "state_planned", "organizer": {"i": 7},
        "approval_data": {"v": 1}, "counteragent": {"l": "OOO Romashka"}, "eis_integration_status": 5,
        "group_data": {"v": [3, 4]}, "tr": {"v": "b"}, "d8": {"v": "31.12.2020"}, "initiators": [7]})j",
    R"j({"number": "n-120", "tx": {"v": "a[b].c\\d"}, "fl": {"v": "blue"}, "ms": {"v": ["3"]}, "cb": {"v": ""},
        "num": {"v": "1 000,50"}, "days_until_purchase_start": 10, "dt": {"v": "01.02.2020 10:30"},
        "state": {"Alias": "state_contract_progress"}, "organizer": {"i": "8"},
        "counteragent": {"l": "Romashka (filial)"}, "eis_integration_status": 0, "group_data": {"v": 5},
        "tr": {"v": "d"}, "d8": {"v": "01.01.2021"}, "initiators": [8]})j",
    R"j({"number": 1234, "tx": {"v": "plain"}, "ms": {"v": "1"}, "cb": {"v": "0"}, "num": {"v": 2000},
        "days_until_purchase_start": 11, "dt": {"v": "31.02.2020"}, "state": {"v": "state_published"},
        "approval_data": {}, "tr": {"v": "f"}, "d8": {"v": "31.02.2020"}, "initiators": [7],
        "procedure": [{"1": "P-1"}]})j",
    R"j({"number": "$1--%|", "tx": {"v": ""}, "num": {"v": ""}, "days_until_purchase_start": "",
        "dt": {"v": ""}, "state": {"v": "state_initial"}, "d8": {"v": "%!s(<nil>)"}})j",
    R"j({"num": {"v": "abc"}, "days_until_purchase_start": "x", "dt": {"v": "31.12.9999 23:59"}})j",
};
// Ids are given out in the order of kRows, starting at 1. The expected lists in the tests rely on
// that, so a new row object belongs at the end, and this list must grow with it.
const Ids kAll = {1, 2, 3, 4, 5};

// Fixture that runs the built SQL fragments against real rows. It stores the row objects once,
// offers a filter set with several kinds of fields, and turns a fragment into the list of ids it
// keeps or orders, so the tests judge the result and not just the text.
class RegistrySqlTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // SetUp runs before every test. Creating the table only if needed, and skipping ids that are
    // already there, makes the repeated setup harmless.
    Sql("CREATE TABLE IF NOT EXISTS row_objects (id bigint PRIMARY KEY, data json, lot json)");
    std::uint64_t id = 1;
    for (const char* row : kRows) {
      // Only the first row gets the initial lot state. The lot filter test depends on this to tell
      // its single match from the other four.
      nlohmann::json lot = {{"lot_state", id == 1 ? "state_lot_initial" : "state_lot_published"}};
      Sql("INSERT INTO row_objects VALUES ($1, $2::json, $3::json) ON CONFLICT DO NOTHING",
          db::Args(id++, std::string(row), lot.dump()));
    }
  }

  // The kind decides how a stored value is read: num is ordered as a number, d8 and dt as dates,
  // tr as text. Fields such as tx and fl are left out on purpose of the set, so conditions on them
  // rest on the filter value's own type.
  static f2::FilterSet Set() {
    return f2::FilterSet("use_in_procedure", {{.Name = "cb", .BaseType = 6},
                                              {.Name = "num", .BaseType = 15},
                                              {.Name = "tr", .BaseType = 2},
                                              {.Name = "ms", .BaseType = 5},
                                              {.Name = "d8", .BaseType = 8},
                                              {.Name = "dt", .BaseType = 9}});
  }

  // The ids of the rows the fragment keeps (or orders), or the statement's error.
  static base::Result<Ids> Run(const f2::Fragment& f, std::string_view order = {}) {
    // The fragment's values travel separately from its text. BindTo puts them into the parameters
    // in placeholder order, so text and values must come from the same fragment.
    db::Params params;
    f.BindTo(params);
    // A condition fragment begins with " and", so "WHERE true" lets it be appended as it is, even
    // when empty. An order fragment brings its own ORDER BY and must not be empty, since ", id"
    // follows to settle ties. The order argument is only a switch; its text is never used.
    const std::string sql = order.empty() ? "SELECT id FROM row_objects AS reg WHERE true" + f.Sql() + " ORDER BY id"
                                          : "SELECT id FROM row_objects AS reg" + f.Sql() + ", id";
    auto rows = Pool().Exec(sql, params);
    if (!rows) return std::unexpected(rows.error());
    Ids out;
    for (const db::Row& row : *rows) out.push_back(std::stoull(row.Text("id")));
    return out;
  }

  // Builds a filter value in the shape PrepareParams produces, without going through a form. The
  // alias picks the condition, and the element is always present, even if its name is empty.
  static f2::FilterType Chosen(std::vector<std::string> values, std::string alias, std::string element = {},
                               std::vector<std::string> labels = {}) {
    f2::FilterType t{.Values = std::move(values), .Labels = std::move(labels)};
    t.Type.Alias = std::move(alias);
    t.Element = lib::procedure::meta::element::Element{};
    t.Element->Name = std::move(element);
    return t;
  }

  // The resolver's expressions start with "reg", which must agree with the table alias in Run.
  const f2::Resolver rows_ = f2::RowObject("reg.data", "reg.id", "reg.lot");
};

// One filter applied alone. The kept ids are listed in ascending order because Run sorts
// conditions by id and the comparison is order-sensitive.
struct ConditionCase {
  const char* name;
  std::string filter;
  f2::FilterType value;
  std::string object;
  Ids kept;
};

TEST_F(RegistrySqlTest, ConditionsKeepTheRowsTheyDescribe) {
  auto V = [](std::vector<std::string> values, std::string alias = "", std::string element = "",
              std::vector<std::string> labels = {}) { return Chosen(values, alias, element, labels); };
  // Trace for num: "1 000,5" with an empty upper bound reads as from 1000.5 with no upper limit,
  // keeping row 1 (1000.5) and row 3 (2000). With "" and "1500" the range is 0 to 1500, which
  // keeps rows 1 and 4, as row 4's empty text counts as 0. With "x" and "y" both bounds read as 0,
  // and an upper bound of 0 leaves the range open, so rows 1, 3 and 4 stay. Row 2 stores "1
  // 000,50", which is not read as a number when it is a stored value.
  const std::vector<ConditionCase> cases = {
      // Text: the typed text finds itself literally, in any letter case.
      {"text empty", "tx", V({""}, "text"), "", kAll},
      {"text paren", "tx", V({"("}, "text"), "", {1}},
      {"text bracket", "tx", V({"[b]"}, "text"), "", {2}},
      {"text point", "tx", V({"."}, "text"), "", {2}},
      {"text backslash", "tx", V({"\\"}, "text"), "", {2}},
      {"text any case", "tx", V({"HELLO"}, "text"), "", {1}},
      {"text several", "tx", V({"plain", "a[b"}, "text"), "", {2, 3}},
      {"number contained", "number", V({"12"}), "", {1, 2, 3}},
      {"number any case", "number", V({"N-1"}), "", {1, 2}},
      {"number paren", "number", V({"("}), "", {}},
      {"number metacharacters", "number", V({"$1--%|"}), "", {4}},
      {"counteragent empty", "counteragent", V({""}), "", kAll},
      {"counteragent literal", "counteragent", V({"romashka ("}), "", {2}},
      {"flags empty", "fl", V({""}, "flags", "fl", {""}), "", kAll},
      {"flags by label", "fl", V({"4"}, "flags", "fl", {"red"}), "", {1}},
      // The second element of a stored list matches too, though the database writes it after ", ".
      {"overlap", "ms", V({"2", "3"}, "multiple_select"), "", {1, 2}},
      {"overlap of a plain value", "ms", V({"1"}, "multiple_select"), "", {1, 3}},
      {"overlap of empty matches nothing", "ms", V({""}, "multiple_select"), "", {}},
      {"hidden", "ms", V({"1"}, "hidden"), "", kAll},
      {"checkbox 0", "cb", V({"0"}, "select", "cb"), "", kAll},
      {"checkbox 1", "cb", V({"1"}, "select", "cb"), "", {1}},
      {"checkbox 2", "cb", V({"2"}, "select", "cb"), "", {4, 5}},
      {"text between", "tr", V({"c", "e"}, "text_range", "tr"), "", {2}},
      {"text range empty", "tr", V({"", ""}, "text_range", "tr"), "", kAll},
      // Numbers: "1 000,5" reads 1000.5; stored values that are no number never match.
      {"number from", "num", V({"1 000,5", ""}, "text_range", "num"), "", {1, 3}},
      {"number up to, empty as 0", "num", V({"", "1500"}, "text_range", "num"), "", {1, 4}},
      {"number unreadable bounds as 0", "num", V({"x", "y"}, "text_range", "num"), "", {1, 3, 4}},
      {"days both empty", "days_until_purchase_start", V({"", ""}), "", kAll},
      {"days up to 10", "days_until_purchase_start", V({"", "10"}), "", {1, 2}},
      {"days from 11", "days_until_purchase_start", V({"11", ""}), "", {3}},
      {"from a date", "dt", V({"01.02.2020", ""}, "datetime_range"), "", {1, 2, 5}},
      {"up to a minute", "dt", V({"", "01.02.2020 10:30"}, "datetime_range"), "", {1, 2}},
      {"from a minute", "dt", V({"01.02.2020 00:01", ""}, "datetime_range"), "", {2, 5}},
      {"date range empty", "dt", V({"", ""}, "datetime_range"), "", kAll},
      {"state of a plan position", "state", V({"200"}), "gpz", {1}},
      {"state of a contract", "state", V({"100"}), "contract", {2}},
      {"state of a procedure", "state", V({"5"}), "procedure", {3}},
      {"state id no number is 0", "state", V({"x"}), "procedure", {4}},
      {"organizer missing is 0", "organizer", V({"0"}), "", {3, 4, 5}},
      {"organizer quoted", "organizer", V({"8"}), "", {2}},
      {"approval missing is 4", "state_approval", V({"4"}), "", {2, 3, 4, 5}},
      {"approval", "state_approval", V({"1"}), "", {1}},
      {"portal state", "state_eis", V({"0", "5"}), "", {1, 2}},
      {"group overlap", "group_id", V({"5", "9"}), "", {2}},
      {"lot state is the lots' business", "lot_state", V({"1001"}), "", kAll},
      {"no values", "tx", V({}, "text"), "", kAll},
  };
  const auto set = Set();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh parameters for each case keep the filters from adding up. The object matters only to
    // the state cases, because the same filter name maps its ids to states differently per
    // registry.
    f2::FilterParams p{.Object = c.object};
    p.Values.emplace(c.filter, c.value);
    auto made = f2::SqlMake(p, set, rows_);
    // Building and running are checked apart, so a failure tells whether the value was refused or
    // PostgreSQL rejected the statement.
    ASSERT_THAT(made, IsOk());
    auto kept = Run(*made);
    ASSERT_THAT(kept, IsOk()) << made->Text;
    EXPECT_THAT(*kept, ElementsAreArray(c.kept)) << made->Text;
  }
}

TEST_F(RegistrySqlTest, DayBoundsThatAreNoWholeNumberAreRefused) {
  // A fraction, a word, and a number of twenty digits that does not fit into 64 bits. Unlike the
  // number filter, which reads unreadable bounds as 0, the day filter reports an error before any
  // SQL runs.
  for (const char* bound : {"1.5", "ten", "99999999999999999999"}) {
    f2::FilterParams p;
    // The upper bound stays empty, so the refusal can only come from the first one.
    p.Values.emplace("days_until_purchase_start", Chosen({bound, ""}, ""));
    EXPECT_THAT(f2::SqlMake(p, Set(), rows_), IsErrorCode(base::Code::kInvalid)) << bound;
  }
}

TEST_F(RegistrySqlTest, LotsByState) {
  f2::FilterParams p;
  // 1001 stands for the initial lot state, which only row 1 has. The unreadable second value adds
  // no match and does not spoil the first.
  p.Values.emplace("lot_state", Chosen({"1001", "junk"}, ""));
  // Lot states have their own builder. SqlMake ignores this filter and keeps all rows, so a caller
  // that wants lots narrowed must use this fragment as well.
  auto kept = Run(f2::LSqlMake(p, rows_));
  ASSERT_THAT(kept, IsOk());
  EXPECT_THAT(*kept, ElementsAre(1));
  EXPECT_TRUE(f2::LSqlMake(f2::FilterParams{}, rows_).Empty());
}

TEST_F(RegistrySqlTest, WidgetFilters) {
  // The counters are views over the documents: contracts with their end dates and payment
  // stages, procedures with their lots.
  Sql("TRUNCATE contracts.contracts, contracts.payments, contracts.cl_docs_counts, procedure_1.procedures,"
      " procedure_1.lots CASCADE");
  // Document ids equal row ids, so each row object stands for the contract or procedure with its
  // number. Contract 1 is the one both contract widgets keep: 2 ends 40 days from now, 3 has
  // template 1, 4 is canceled and 5 belongs to user 8. Dates are computed from now(), so the test
  // does not age.
  Sql("INSERT INTO contracts.contracts (contracts_id, user_id, template_id, meta_info)"
      " SELECT id, u, t, jsonb_build_object('state', st, 'form_values', jsonb_build_object('contract_end_date',"
      "   jsonb_build_object('v', to_char(now() + d::interval, 'DD.MM.YYYY'))))"
      " FROM (VALUES (1, 7, 2, 'state_contract_progress', '10 days'), (2, 7, 2, 'state_contract_progress', '40 days'),"
      "   (3, 7, 1, 'state_contract_progress', '10 days'), (4, 7, 2, 'state_contract_canceled', '10 days'),"
      "   (5, 8, 2, 'state_contract_progress', '0 days')) v(id, u, t, st, d)");
  // Contracts 2 to 5 each get a payment due today, with the payment id equal to the contract id.
  // Contract 1 has none, so it drops out of upcomingPayments even though it passes the other
  // contract widgets.
  Sql("INSERT INTO contracts.payments (id, contracts_id, meta_info)"
      " SELECT c, c, jsonb_build_object('form_values', jsonb_build_object('payment_date',"
      "   jsonb_build_object('v', to_char(now(), 'DD.MM.YYYY')))) FROM generate_series(2, 5) c");
  // Payment 3 already has a document counted for it, and its contract has template 1. Together
  // with the canceled contract 4 and the other user's contract 5, this leaves just contract 2 with
  // an upcoming payment.
  Sql("INSERT INTO contracts.cl_docs_counts (contracts_id, object, object_id, counter_value) VALUES (3, 'payments', 3, "
      "1)");
  // Two published procedures are the active ones for user 7. The draft and the finished one must
  // stay out of that list.
  Sql("INSERT INTO procedure_1.procedures (id, user_id, meta_info) VALUES (2, 7, '{\"state\": \"state_published\"}'),"
      " (3, 7, '{\"state\": \"state_published\"}'), (4, 7, '{\"state\": \"state_draft\"}'),"
      " (5, 7, '{\"state\": \"state_finished\"}')");
  // Procedure 5 gets a lot that ended successfully, giving finishedProcs a finished procedure with
  // a finished lot to find.
  Sql("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES (5, '{\"state\": "
      "\"state_lot_finished_success\"}')");
  lib::auth::User user;
  user.UserID = 7;
  // Only the user is set. With no filter values the ordinary conditions add nothing, so the rows
  // kept are decided by the widget alone.
  const f2::FilterParams p{.User = user};
  // A widget name that is not known, such as "upcomingClose", or an empty one adds no condition
  // and keeps all rows. An entity without procedures is different: it keeps none.
  struct Case {
    const char* widget;
    const char* entity;
    Ids kept;
  } cases[] = {
      {"upcomingPurchase", "", {1}},  {"upcomingCloses", "", {1}},
      {"upcomingClose", "", kAll},    {"upcomingPayments", "", {2}},
      {"activeProcs", "7", {2, 3}},   {"finishedProcs", "7", {5}},
      {"activeProcs", "1234567", {}}, {"", "", kAll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget);
    auto made = f2::SqlMakeByWidgetFilter(p, Set(), c.entity, c.widget, rows_);
    ASSERT_THAT(made, IsOk());
    auto kept = Run(*made);
    ASSERT_THAT(kept, IsOk()) << made->Text;
    EXPECT_THAT(*kept, ElementsAreArray(c.kept));
  }
  // The entity must be a number. Anything after the digits makes the builder refuse it instead of
  // cutting it off.
  EXPECT_THAT(f2::SqlMakeByWidgetFilter(p, Set(), "7; drop", "activeProcs", rows_), IsErrorCode(base::Code::kInvalid));
  // JSON does not separate whole numbers from doubles, so 1234567.0 has to come out as plain
  // digits, without a fraction or an exponent, to be usable as an entity.
  EXPECT_EQ(f2::WidgetEntity(nlohmann::json(1234567.0)), "1234567");
  EXPECT_EQ(f2::WidgetEntity(nlohmann::json(1000000)), "1000000");
}

TEST_F(RegistrySqlTest, OrderClauses) {
  lib::procedure::meta::element::Element e;
  // Ties and empty values fall back to ascending id through Run, in both directions. For d8
  // descending, rows 3, 4 and 5 have no readable date and come first in id order, then 01.01.2021
  // and 31.12.2020. Sorted as text, those two dates would change places.
  struct Case {
    const char* field;
    const char* direction;
    Ids order;
  } cases[] = {
      // Dates as dates; what is no date sorts as empty (last ascending, first descending).
      {"d8", "ASC", {1, 2, 3, 4, 5}},
      {"d8", "DESC", {3, 4, 5, 2, 1}},
      {"dt", "ASC", {1, 2, 5, 3, 4}},
      // Numbers as numbers, "" as 0, "1 000,50" and "abc" as empty.
      {"num", "ASC", {4, 1, 3, 2, 5}},
      // Any other kind, and a field the set lacks: as text.
      {"tr", "ASC", {1, 2, 3, 4, 5}},
      {"tr", "DESC", {4, 5, 3, 2, 1}},
  };
  const auto set = Set();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.direction);
    // The element is reused between cases because only its name selects the field; its kind is
    // taken from the filter set.
    e.Name = c.field;
    auto made = f2::OrderSQLByElementType(&set, &e, c.direction, rows_);
    ASSERT_THAT(made, IsOk());
    // Any text that is not empty switches Run to its ordering form.
    auto order = Run(*made, "order");
    ASSERT_THAT(order, IsOk()) << made->Text;
    EXPECT_THAT(*order, ElementsAreArray(c.order));
  }
  // SQL cannot take a sort direction as a bound parameter, so it has to be written into the
  // statement. Accepting nothing but the known words is what keeps other text out.
  EXPECT_THAT(f2::OrderSQLByElementType(&set, &e, "ASC; DROP TABLE row_objects", rows_),
              IsErrorCode(base::Code::kInvalid));
  // Without a filter set there is nothing to tell the field's kind, and the result is an empty
  // fragment, not an error. A caller must be ready to add its own order.
  auto none = f2::OrderSQLByElementType(nullptr, &e, "ASC", rows_);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->Empty());
}

// Dates and times typed into forms: what does not read, a day the month lacks included, sorts
// and filters as empty instead of failing the page.
TEST_F(RegistrySqlTest, TypedDatesRead) {
  // Parts may be short: "1.2.20" is read, but as the year 20, not 2020. An hour may stand alone,
  // and seconds are accepted and then dropped, so 10:30:59 becomes 10:30:00. A trailing space, a
  // five-digit year or hour 24 makes the whole text unreadable.
  const struct {
    const char* text;
    const char* read;  // "" for none
  } cases[] = {
      {"01.02.2020", "2020-02-01 00:00:00"},
      {"1.2.20", "0020-02-01 00:00:00"},
      {"29.02.2024", "2024-02-29 00:00:00"},
      {"29.02.2023", ""},
      {"31.04.2020", ""},
      {"00.01.2020", ""},
      {"01.00.2020", ""},
      {"01.13.2020", ""},
      {"01.01.0000", ""},
      {"01.02.2020 7", "2020-02-01 07:00:00"},
      {"01.02.2020 10:30", "2020-02-01 10:30:00"},
      {"01.02.2020 10:30:59", "2020-02-01 10:30:00"},
      {"01.02.2020 24:00", ""},
      {"01.02.2020 23:60", ""},
      {"01.02.2020 ", ""},
      {"1.1.12345", ""},
      {"01-02-2020", ""},
      {"", ""},
      {"abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // One typed text feeds both database functions, so the date and the time reading cannot drift
    // apart. Coalesce turns null into an empty string, which makes "does not read" comparable with
    // the table.
    auto rows = Pool().Exec(
        "SELECT coalesce(registry.to_timestamp($1)::text, '') AS t, coalesce(registry.to_date($1)::text, '') AS d",
        db::Args(std::string(c.text)));
    ASSERT_THAT(rows, IsOk());
    EXPECT_EQ((*rows)[0].Text("t"), c.read);
    // The expected date is the first ten characters of the expected timestamp, for example
    // "2020-02-01". An unreadable text must give no date either.
    EXPECT_EQ((*rows)[0].Text("d"), std::string(c.read).substr(0, std::string(c.read).empty() ? 0 : 10));
  }
}

// Values users may type that mean something to SQL, regular expressions or format strings.
const char* const kHostile[] = {"'", "\"",         "\\", "$1", "--",  "%", "(", "|", "'; DROP TABLE row_objects; --",
                                "[", "%!s(<nil>)", "$$", ")",  "\\'", "*"};

// Builds pairs of random forms with the same filters, one with hostile values and one with plain
// ones. If the statement text is the same for both, the values had no influence on it; running the
// hostile one then shows that PostgreSQL accepts them as data.
TEST_F(RegistrySqlTest, ValuesNeverShapeTheStatement) {
  struct Filter {
    const char* name;
    const char* alias;
  };
  const Filter filters[] = {{"tx", "text"},       {"number", ""},        {"counteragent", ""},
                            {"fl", "flags"},      {"ms", "multiple"},    {"cb", "select"},
                            {"tr", "text_range"}, {"num", "text_range"}, {"dt", "datetime_range"},
                            {"state", ""},        {"organizer", ""},     {"state_approval", ""},
                            {"group_id", ""},     {"state_eis", ""},     {"state_protocol_eis", ""}};
  const char* const objects[] = {"gpz", "demand", "contract", "procedure"};
  // The fixed seed repeats the same forms on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(74);
  // Gives an index from 0 to n - 1. The argument must be at least 1, since n - 1 would wrap around
  // for zero.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto set = Set();
  for (int form = 0; form < 1000; ++form) {
    f2::FilterParams hostile{.Object = objects[pick(4)]};
    // The object has to be the same in both forms, because state conditions differ between
    // registries and would make the texts differ for a legitimate reason.
    f2::FilterParams neutral{.Object = hostile.Object};
    const std::size_t count = 1 + pick(4);
    for (std::size_t i = 0; i < count; ++i) {
      const Filter& f = filters[pick(std::size(filters))];
      std::vector<std::string> bad, plain;
      const std::size_t values = 1 + pick(3);
      for (std::size_t k = 0; k < values; ++k) {
        // One value in five is empty; the others join two hostile pieces, so combinations such as
        // a quote followed by a comment mark also occur.
        std::string v =
            pick(5) == 0 ? "" : std::string(kHostile[pick(std::size(kHostile))]) + kHostile[pick(std::size(kHostile))];
        // Emptiness is copied to the plain form because it does change the statement: an empty
        // text filter, for one, adds no condition. This line must also come before the move below,
        // which leaves v unspecified.
        plain.push_back(v.empty() ? "" : "n");
        bad.push_back(std::move(v));
      }
      // The same filter may be drawn twice in one form. Replacing the earlier value in both maps
      // keeps the pair in step. The values are passed as labels too, since the flags filter
      // matches by label.
      hostile.Values.insert_or_assign(f.name, Chosen(bad, f.alias, f.name, bad));
      neutral.Values.insert_or_assign(f.name, Chosen(plain, f.alias, f.name, plain));
    }
    auto a = f2::SqlMake(hostile, set, rows_);
    auto b = f2::SqlMake(neutral, set, rows_);
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    // This is the central claim: same shape, same text. The count of bound values is compared
    // next, so a value cannot quietly lose its parameter.
    ASSERT_EQ(a->Text, b->Text);
    ASSERT_EQ(a->Values.size(), b->Values.size());
    // Equal text is not enough, as a bound value can still fail inside PostgreSQL. A lone "("
    // would do so if it were used as a regular expression without escaping.
    auto ran = Run(*a);
    ASSERT_THAT(ran, IsOk()) << a->Text;
  }
  // After all the generated statements the table still exists with its five rows, so none of the
  // DROP TABLE values was executed.
  EXPECT_EQ(Value("SELECT count(*) FROM row_objects"), "5");
}

// The text field is the expected result of the first fragment with the second appended.
struct RenumberCase {
  const char* name;
  f2::Fragment first;
  f2::Fragment second;
  std::string text;
};

// Placeholders of an appended fragment follow the values before it; a "$" that is no
// placeholder stays as it is.
TEST(RegistryFragmentTest, AppendRenumbersThePlaceholders) {
  // Placeholders move up by the number of values in the first fragment, not by the highest number
  // in its text. In "past nine" the first text uses only $1 but holds nine values, so $1 becomes
  // $10 and $10 becomes $19. The digits must be read as one number: treating $10 as $1 followed by
  // 0 would give $100.
  const std::vector<RenumberCase> cases = {
      {"after none", {"", {}}, {" and a = $1", {"x"}}, " and a = $1"},
      {"after two",
       {" and a = $1 and b = $2", {"x", "y"}},
       {" and c in ($1, $2)", {"z", "w"}},
       " and a = $1 and b = $2 and c in ($3, $4)"},
      {"past nine",
       {" and a = $1", std::vector<std::string>(9, "x")},
       {" and b = $1 and c = $10", {}},
       " and a = $1 and b = $10 and c = $19"},
      {"no placeholder",
       {" and a = $1", {"x"}},
       {" and b = '$' and c ~ 'a$b' and d = $1$", {"y"}},
       " and a = $1 and b = '$' and c ~ 'a$b' and d = $2$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Append changes its target, so it works on a copy and leaves the case intact for the
    // comparisons below.
    f2::Fragment f = c.first;
    f.Append(c.second);
    EXPECT_EQ(f.Text, c.text);
    EXPECT_EQ(f.Values.size(), c.first.Values.size() + c.second.Values.size());
    // Sql with an offset must number the placeholders just as Append does. The part of the
    // expected text after the first fragment is therefore what the second one renders when it is
    // told how many values come before it.
    EXPECT_EQ(c.second.Sql(c.first.Values.size()), c.text.substr(c.first.Text.size()));
  }
}

}  // namespace
