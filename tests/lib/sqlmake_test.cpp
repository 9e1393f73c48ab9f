// The ranking query: each kind of value sorted and checked as stored proposal forms hold it, run
// on the real database; rule aliases never reach the statement text.
#include "lib/sql/sqlmake/sqlmake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/matchers.h"
#include "support/pg.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;
namespace sm = lib::sql::sqlmake;

// One line of the ranking as the query returns it: the proposal, whether its values passed the
// checks of the rules, and the values it was sorted by, in rule order.
struct Ranked {
  std::uint64_t id = 0;
  bool valid = false;
  nlohmann::json ord;
};

// Each test stores proposals for one lot, builds a ranking from rules and runs the generated
// statement on the server. Run always asks for kProc and kLot, so proposals placed elsewhere show
// what the query filters out.
class SqlMakeTest : public testsupport::PgSuite {
 protected:
  static constexpr std::uint64_t kProc = 501;
  static constexpr std::uint64_t kLot = 601;

  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure in the base setup only returns from that function, so without this check the
    // statements below would still run.
    if (HasFatalFailure()) return;
    // Proposals refer to lots and lots to procedures, so rows are removed from the bottom up and
    // inserted from the top down.
    Sql("DELETE FROM procedure_1.proposals");
    Sql("DELETE FROM procedure_1.lots");
    Sql("DELETE FROM procedure_1.procedures");
    Sql("INSERT INTO procedure_1.procedures (id, organization_id) VALUES (501, 1), (502, 1)");
    // Lot 602 shares the procedure of lot 601 and lot 603 belongs to the other procedure, so the
    // filter on the lot can be tried within one procedure and across two.
    Sql("INSERT INTO procedure_1.lots (id, procedure_id) VALUES (601, 501), (602, 501), (603, 502)");
  }

  // An approved proposal of the lot whose form holds the given fields (alias to "v").
  std::uint64_t Proposal(const nlohmann::json& fields, std::uint64_t lot = kLot, std::uint64_t proc = kProc,
                         std::string_view state = "state_proposal_approved") {
    nlohmann::json form = nlohmann::json::object();
    for (const auto& [alias, v] : fields.items()) form[alias] = {{"v", v}};
    // This entry is there for each proposal and carries its number, so even a proposal stored with
    // no fields has a form that is not empty, and no two forms are equal.
    form["q52TCw6yP1E5k5sZyVX7"] = {{"v", "N" + std::to_string(next_)}};
    nlohmann::json meta = {{"state", state}, {"form", form}};
    auto rows = Pool().Exec(
        "INSERT INTO procedure_1.proposals (id, lot_id, procedure_id, meta_info) VALUES ($1, $2, $3, $4::jsonb)"
        " RETURNING id",
        db::Args(next_, lot, proc, meta.dump()));
    EXPECT_THAT(rows, IsOk());
    // Ids grow in the order of the calls and restart at 1 for each test, because the fixture
    // object is new each time. Tests use this to predict how equal values are ordered.
    return next_++;
  }

  // Builds the statement, then binds the procedure and the lot as parameters. Failing to build it
  // and failing to run it both come back as the same kind of result, so a test can match either
  // with the error matchers.
  static base::Result<std::vector<Ranked>> Run(const sm::SqlMake& make) {
    auto sql = make.SQL();
    if (!sql) return std::unexpected(sql.error());
    auto rows = Pool().Exec(*sql, make.Params(kProc, kLot));
    if (!rows) return std::unexpected(base::Error(rows.error().code(), rows.error().Text()));
    std::vector<Ranked> out;
    for (const db::Row& row : *rows)
      out.push_back(
          {std::stoull(row.Text("id")), row.Text("valid") == "t", nlohmann::json::parse(row.Text("ord_fields"))});
    return out;
  }

  // For rules that are expected to be accepted: a refused one is reported here, at its source, and
  // not later as an odd ranking.
  static sm::SqlMake Make(std::vector<sm::El> elems) {
    sm::SqlMake make;
    for (auto& e : elems) EXPECT_THAT(make.Append(std::move(e)), IsOk());
    return make;
  }

  // Keeps the order of the rows, since the order is the result being tested.
  static std::vector<std::uint64_t> Ids(const std::vector<Ranked>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  static std::vector<bool> Valid(const std::vector<Ranked>& rows) {
    std::vector<bool> out;
    for (const auto& r : rows) out.push_back(r.valid);
    return out;
  }

  std::uint64_t next_ = 1;
};

TEST_F(SqlMakeTest, NumbersLoseQuotesAndBlanksAndCountEmptyAsZero) {
  // The blank inside "1 000" has to go before it can be read as a number. An empty text and a
  // missing field both count as 0 and remain valid.
  const auto thousand = Proposal({{"price", "1 000"}});
  const auto empty = Proposal({{"price", ""}});
  const auto absent = Proposal(nlohmann::json::object());
  const auto nine = Proposal({{"price", 999.5}});
  auto asc = Run(Make({{.Field = "price", .Direction = "asc", .Type = "numeric"}}));
  ASSERT_THAT(asc, IsOk());
  // 0 and 0 tie and come by id; 999.5 sorts below 1 000 as numbers, not as texts.
  EXPECT_THAT(Ids(*asc), ElementsAre(empty, absent, nine, thousand));
  EXPECT_THAT(Valid(*asc), ElementsAre(true, true, true, true));
  // Turning the direction around reverses the values but not the ties: the two zeros still come in
  // order of id. The lower-case "asc" above and the upper-case form here are both accepted.
  auto desc = Run(Make({{.Field = "price", .Direction = "DESC", .Type = "numeric"}}));
  ASSERT_THAT(desc, IsOk());
  EXPECT_THAT(Ids(*desc), ElementsAre(thousand, nine, empty, absent));
}

TEST_F(SqlMakeTest, AJsonNullUnderANumberFailsTheQuery) {
  // This proposal is sound, yet the query fails as a whole because of the other one. A JSON null
  // is not treated like a missing field, which would count as 0.
  Proposal({{"price", 5}});
  Proposal({{"price", nullptr}});
  EXPECT_THAT(Run(Make({{.Field = "price", .Direction = "ASC", .Type = "numeric"}})),
              IsErrorMatching(HasSubstr("invalid input syntax for type numeric")));
}

TEST_F(SqlMakeTest, DatesSortAsMomentsAndMissingOnesAreUnusable) {
  const auto march = Proposal({{"filed", "05.03.2024 10:00:00"}});
  const auto january = Proposal({{"filed", "01.01.2024 09:00:00"}});
  // This marker is a text that stands where a date should be. It must be treated like an absent
  // date, unusable and listed after the real ones, and must not break the conversion to a date.
  const auto marker = Proposal({{"filed", "%!s(<nil>)"}});
  const auto absent = Proposal(nlohmann::json::object());
  auto rows = Run(Make({{.Field = "filed", .Direction = "DESC", .Type = "date"}}));
  ASSERT_THAT(rows, IsOk());
  EXPECT_THAT(Ids(*rows), ElementsAre(march, january, marker, absent));
  EXPECT_THAT(Valid(*rows), ElementsAre(true, true, false, false));
}

TEST_F(SqlMakeTest, PlainValuesZeroOrEmptyAreUnusable) {
  struct Case {
    nlohmann::json fields;
    bool valid;
  };
  const std::vector<Case> cases = {
      {{{"kind", "b"}}, true}, {{{"kind", "0"}}, false}, {{{"kind", ""}}, false}, {nlohmann::json::object(), false}};
  // Pairs each stored id with the verdict expected for it, since the order of the rows is not what
  // this test is about.
  std::vector<std::pair<std::uint64_t, bool>> want;
  for (const auto& c : cases) want.emplace_back(Proposal(c.fields), c.valid);
  auto rows = Run(Make({{.Field = "kind", .Direction = "ASC", .Type = "default"}}));
  ASSERT_THAT(rows, IsOk());
  // The loop below passes over an id that is not found, so the sizes are compared first to make
  // sure that unusable proposals are still listed and only marked.
  ASSERT_EQ(rows->size(), want.size());
  for (const auto& [id, valid] : want) {
    SCOPED_TRACE(id);
    for (const auto& r : *rows) {
      if (r.id == id) {
        EXPECT_EQ(r.valid, valid);
      }
    }
  }
}

TEST_F(SqlMakeTest, TwoElementsOrderByTheFirstThenTheSecondAndListBothValues) {
  // Two proposals tie at 10 and differ in kind, and the one with the later kind is stored first.
  // Sorting by price and then by id would put it in front, so only the second rule gives the
  // expected order.
  const auto cheap_late = Proposal({{"price", "10"}, {"kind", "b"}});
  const auto dear = Proposal({{"price", "20"}, {"kind", "z"}});
  const auto cheap_early = Proposal({{"price", "10"}, {"kind", "a"}});
  auto rows = Run(Make({{.Field = "price", .Direction = "ASC", .Type = "numeric"},
                        {.Field = "kind", .Direction = "ASC", .Type = "default"}}));
  ASSERT_THAT(rows, IsOk());
  EXPECT_THAT(Ids(*rows), ElementsAre(cheap_early, cheap_late, dear));
  // The sort values come back as a JSON list of texts, "10" and not 10, with the first rule's
  // value first.
  EXPECT_EQ(rows->front().ord, nlohmann::json::parse(R"(["10", "a"])"));
  // The second rule's check counts too.
  const auto no_kind = Proposal({{"price", "1"}});
  rows = Run(Make({{.Field = "price", .Direction = "ASC", .Type = "numeric"},
                   {.Field = "kind", .Direction = "ASC", .Type = "default"}}));
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(rows->front().id, no_kind);
  EXPECT_FALSE(rows->front().valid);
}

TEST_F(SqlMakeTest, OnlyApprovedProposalsOfTheLotOfTheProcedureAreListed) {
  const auto listed = Proposal({{"price", 1}});
  // Each of the other proposals misses one condition: another lot, a lot of another procedure, a
  // declined state and, last, the deleted mark. All have the same price, so the price cannot
  // explain why one is left out.
  Proposal({{"price", 1}}, 602);
  Proposal({{"price", 1}}, 603, 502);
  Proposal({{"price", 1}}, kLot, kProc, "state_proposal_declined");
  const auto deleted = Proposal({{"price", 1}});
  Sql("UPDATE procedure_1.proposals SET deleted = true WHERE id = $1", db::Args(deleted));
  auto rows = Run(Make({{.Field = "price", .Direction = "ASC", .Type = "numeric"}}));
  ASSERT_THAT(rows, IsOk());
  EXPECT_THAT(Ids(*rows), ElementsAre(listed));
}

TEST_F(SqlMakeTest, RulesThatAreNotAliasesDirectionsOrKindsAreRefused) {
  struct Case {
    sm::El el;
    std::string_view error;
  };
  // Each case has one bad part and two good ones, so the error shows which check refused it. Extra
  // words after a direction are refused, as are an empty direction or type and a field that is
  // empty, 65 characters long or holds quotes, blanks or punctuation.
  for (const Case& c : std::vector<Case>{
           {{.Field = "price", .Direction = "ASC", .Type = "money"}, sm::kUnknownType},
           {{.Field = "price", .Direction = "ASC", .Type = ""}, sm::kUnknownType},
           {{.Field = "price", .Direction = "ASC NULLS FIRST", .Type = "numeric"}, sm::kUnknownDirection},
           {{.Field = "price", .Direction = "", .Type = "numeric"}, sm::kUnknownDirection},
           {{.Field = "a'b", .Direction = "ASC", .Type = "numeric"}, sm::kBadField},
           {{.Field = "x; DROP TABLE procedure_1.lots", .Direction = "ASC", .Type = "default"}, sm::kBadField},
           {{.Field = "", .Direction = "ASC", .Type = "default"}, sm::kBadField},
           {{.Field = std::string(65, 'a'), .Direction = "ASC", .Type = "default"}, sm::kBadField},
       }) {
    SCOPED_TRACE(c.el.Field + " " + c.el.Direction + " " + c.el.Type);
    sm::SqlMake make;
    // A refused rule must leave nothing behind, because whatever is in Elems goes into the
    // statement.
    EXPECT_THAT(make.Append(c.el), IsError(c.error));
    EXPECT_TRUE(make.Elems().empty());
  }
  // With no rules there is nothing to sort by, so no statement is made.
  EXPECT_FALSE(sm::SqlMake().SQL());
}

// The table has a constraint of its own on the field, so a rule written straight to the database,
// without going through Append, is held to aliases as well.
TEST_F(SqlMakeTest, StoredRulesHoldAliasesOnly) {
  for (std::string_view field : {"a'b", "x; DROP TABLE procedure_1.lots", "meta_info->>'v'", ""}) {
    SCOPED_TRACE(field);
    auto inserted = Pool().Exec(
        "INSERT INTO configurator.ranking_rules (template_id, field_sort, direction, order_type) VALUES (1, $1, 'ASC',"
        " 'numeric')",
        db::Args(field));
    EXPECT_THAT(inserted, IsErrorMatching(HasSubstr("ranking_rules_field_alias")));
  }
  // Letters, digits and an underscore make an accepted alias. The row leaves out direction and
  // order type and is still stored.
  EXPECT_THAT(Pool().Exec("INSERT INTO configurator.ranking_rules (template_id, field_sort) VALUES (1, 'q52_TC')"),
              IsOk());
}

}  // namespace
