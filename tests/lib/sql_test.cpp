/*
 * Checks how lists and dates travel between C++ values, PostgreSQL text and JSON, and how database
 * failures become the program's own errors. The first tests work on plain strings and pin down the
 * exact literals, what a null or malformed source does, and whether the old value survives a
 * failed read. The SqlOnServer tests then send the same kinds of value through a real server, so
 * the quoting and date texts are judged by PostgreSQL itself and not only by the code that wrote
 * them. The last test follows errors through One, which demands a row, and Error, which turns
 * driver messages into codes and clean text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/sql/pq.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/json_decode.h"
#include "support/pg.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;
using testsupport::IsOk;

namespace sql = lib::sql;

TEST(SqlSlices, ValueAndScanOfNumbers) {
  EXPECT_EQ(sql::SliceUint().Value(), "{}");
  EXPECT_EQ(sql::SliceUint({4001, 4002}).Value(), "{4001,4002}");
  sql::SliceUint u;
  ASSERT_TRUE(u.Scan("{4001,4002}"));
  EXPECT_EQ(u.Items(), (std::vector<std::uint64_t>{4001, 4002}));
  // Reading a number array drops what it cannot use instead of failing: the empty element, x,
  // signed numbers, hexadecimal and 18446744073709551616, which is one above the largest 64-bit
  // value. What remains is 1 and 2.
  ASSERT_TRUE(u.Scan("{1,,x,2,18446744073709551616,-3,+4,0x5}"));
  EXPECT_EQ(u.Items(), (std::vector<std::uint64_t>{1, 2}));
  ASSERT_TRUE(u.Scan("{}"));
  EXPECT_TRUE(u.Empty());
  sql::SliceUint16 s;
  // The limit follows the element type: 70000 exceeds 65535, so it is dropped here although
  // SliceUint could hold it.
  ASSERT_TRUE(s.Scan("{1,70000,2}"));
  EXPECT_EQ(s.Items(), (std::vector<std::uint16_t>{1, 2}));
}

// A null column is an error for these lists, unlike an empty array, and the message names the list
// type. The items read earlier must remain as they were.
TEST(SqlSlices, NullSourceFailsAndLeavesTheList) {
  sql::SliceString s({"keep"});
  EXPECT_THAT(s.Scan(std::nullopt), IsError("Incompatible type for SliceString"));
  EXPECT_EQ(s.Items(), std::vector<std::string>{"keep"});
  sql::SliceUint u({1});
  EXPECT_THAT(u.Scan(std::nullopt), IsError("Incompatible type for SliceUint"));
  EXPECT_THAT(sql::SliceUint16().Scan(std::nullopt), IsError("Incompatible type for SliceUint16"));
  // An empty array leaves a text list as it was.
  ASSERT_TRUE(s.Scan("{}"));
  EXPECT_EQ(s.Items(), std::vector<std::string>{"keep"});
}

TEST(SqlSlices, TextElementsAreQuotedWhereTheLiteralNeedsIt) {
  struct Case {
    std::vector<std::string> items;
    std::string literal;
  };
  for (const auto& c : std::vector<Case>{
           {{"a", "10.0.0.1"}, "{a,10.0.0.1}"},
           {{"a,b", "c"}, R"({"a,b",c})"},
           {{"say \"hi\""}, R"({"say \"hi\""})"},
           {{"{x}", "back\\slash"}, R"({"{x}","back\\slash"})"},
           {{"NULL", "null", ""}, R"({"NULL","null",""})"},
           {{"two words", "tab\there"}, "{\"two words\",\"tab\there\"}"},
       }) {
    sql::SliceString s(c.items);
    EXPECT_EQ(s.Value(), c.literal);
    sql::SliceString back;
    ASSERT_TRUE(back.Scan(c.literal));
    EXPECT_EQ(back.Items(), c.items) << c.literal;
  }
  // An unquoted NULL is a null element.
  auto parsed = lib::sql::ParseArray("{a,NULL,\"NULL\"}");
  ASSERT_TRUE(parsed);
  // The null element keeps its place in the result, so the quoted "NULL" after it is still found
  // at index 2, as ordinary text.
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_FALSE((*parsed)[1].has_value());
  EXPECT_EQ((*parsed)[2], "NULL");
  // A quotation mark that is never closed makes the whole array fail.
  EXPECT_FALSE(lib::sql::ParseArray("{\"open}"));
}

TEST(SqlSlices, JsonIsAnArrayOrNullWhenEmpty) {
  struct Rec {
    sql::SliceUint Rights;
    sql::SliceString Tags;
    static constexpr auto Fields() {
      using Self = Rec;
      return record::Describe(TOLM_FIELD(Rights).Json("r"), TOLM_FIELD(Tags).Json("t"));
    }
  };
  Rec r;
  // A list with no items is written as null, not as [].
  EXPECT_EQ(record::MarshalString(r), R"({"r":null,"t":null})");
  r.Rights = sql::SliceUint({1, 2});
  r.Tags = sql::SliceString({"<a>"});
  EXPECT_EQ(record::MarshalString(r), R"({"r":[1,2],"t":["\u003ca\u003e"]})");
  Rec back;
  ASSERT_TRUE(record::Unmarshal(R"({"r":[3],"t":["x","y"]})", back));
  EXPECT_EQ(back.Rights.Items(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(back.Tags.Items(), (std::vector<std::string>{"x", "y"}));
  // JSON is stricter than Scan: a negative number here fails the read, where the array literal
  // would just skip it.
  EXPECT_FALSE(record::Unmarshal(R"({"r":[-1]})", back));
}

TEST(SqlDate, ScanFromTextAndNull) {
  sql::Date d = sql::Date::Civil(2020, 1, 2);
  // A null succeeds and leaves the date untouched, so a caller cannot tell from the result that
  // the column was null.
  ASSERT_TRUE(d.Scan(std::nullopt));
  EXPECT_EQ(d, sql::Date::Civil(2020, 1, 2));
  ASSERT_TRUE(d.Scan("31.12.2023"));
  EXPECT_EQ(d, sql::Date::Civil(2023, 12, 31));
  EXPECT_EQ(d.Offset(), 0);
  // The only text form taken is two-digit day, two-digit month and four-digit year. The list
  // covers another order, a day that February lacks, a one-digit day and a two-digit year; after
  // each failure the date must still be the one read before.
  for (std::string bad : {"2023-12-31", "31.02.2023", "1.12.2023", "31.12.23"}) {
    EXPECT_FALSE(d.Scan(bad)) << bad;
    EXPECT_EQ(d, sql::Date::Civil(2023, 12, 31)) << bad;
  }
  EXPECT_TRUE(sql::Date().IsZero());
  EXPECT_FALSE(d.IsZero());
}

TEST(SqlDate, JsonAndFormat) {
  sql::Date d;
  // The offset and the fraction of a second are kept as written, not converted to UTC, so Format
  // shows 10:20 and not 07:20. The layouts use Go's reference date, in which 02 is the day, 01 the
  // month and 2006 the year.
  ASSERT_TRUE(d.UnmarshalJSON("\"2024-03-05T10:20:30.5+03:00\""));
  EXPECT_EQ(d.MarshalJSON().value(), "\"2024-03-05T10:20:30.5+03:00\"");
  EXPECT_EQ(d.Format("02.01.2006 15:04"), "05.03.2024 10:20");
  EXPECT_EQ(sql::Date().MarshalJSON().value(), "\"0001-01-01T00:00:00Z\"");
  EXPECT_EQ(sql::Date().Format("02.01.2006"), "01.01.0001");
  // JSON null is refused, although a null column is accepted by Scan. The last check shows that
  // neither failed read changed the date.
  EXPECT_FALSE(d.UnmarshalJSON("null"));
  EXPECT_FALSE(d.UnmarshalJSON("\"05.03.2024\""));
  EXPECT_EQ(d.Format("2006-01-02"), "2024-03-05");
}

class SqlOnServer : public testsupport::PgSuite {};

TEST_F(SqlOnServer, ArraysRoundTripThroughPostgres) {
  std::vector<std::string> items = {"plain", "a,b", "say \"hi\"", "{braces}", "back\\slash", "NULL", "", "two words"};
  sql::SliceString s(items);
  // The server takes the literal apart itself. PostgreSQL counts array elements from 1, so [2] is
  // "a,b" and [6] is the text NULL, which must not have become a real null.
  auto rows = Pool().Exec(
      "SELECT array_length($1::text[], 1) AS n, ($1::text[])[2] AS second, "
      "($1::text[])[6] IS NULL AS null6, $1::text[]::text AS back",
      db::Args(s.Value()));
  ASSERT_THAT(rows, IsOk());
  auto row = (*rows)[0];
  EXPECT_EQ(row.Text("n"), std::to_string(items.size()));
  EXPECT_EQ(row.Text("second"), "a,b");
  EXPECT_EQ(row.Text("null6"), "f");
  sql::SliceString back;
  ASSERT_TRUE(back.Scan(row["back"]));
  EXPECT_EQ(back.Items(), items);

  // Covers what the server sends for a filled, an empty and a null array, and has it compare a
  // literal written by Value with its own array.
  auto nums = Pool().Exec(
      "SELECT ARRAY[4001,4002]::bigint[]::text AS a, ARRAY[]::int[]::text AS e, "
      "NULL::int[] AS n, $1::bigint[] = ARRAY[1,18446744073709551]::bigint[] AS same",
      db::Args(sql::SliceUint({1, 18446744073709551}).Value()));
  ASSERT_THAT(nums, IsOk());
  sql::SliceUint u;
  ASSERT_TRUE(u.Scan((*nums)[0]["a"]));
  EXPECT_EQ(u.Items(), (std::vector<std::uint64_t>{4001, 4002}));
  ASSERT_TRUE(u.Scan((*nums)[0]["e"]));
  EXPECT_TRUE(u.Empty());
  EXPECT_FALSE(u.Scan((*nums)[0]["n"]));
  EXPECT_EQ((*nums)[0].Text("same"), "t");
}

TEST_F(SqlOnServer, DatesRoundTripAsTimestamps) {
  // The dates cover an offset east of UTC, the zero date of year 1, and an offset west of UTC with
  // microseconds.
  for (sql::Date d : {sql::Date::Civil(2024, 3, 5, 3 * 3600), sql::Date(),
                      sql::Date(lib::sql::Micros(std::chrono::microseconds(1'700'000'000'123'456)), -5 * 3600)}) {
    auto rows = Pool().Exec("SELECT $1::timestamptz AS t", db::Args(d.Value()));
    ASSERT_THAT(rows, IsOk());
    sql::Date back;
    ASSERT_TRUE(back.ScanTime((*rows)[0]["t"])) << (*rows)[0].Text("t");
    // Only the moments are compared: a timestamptz keeps no offset, so the one that comes back
    // need not be the one sent.
    EXPECT_EQ(back.At(), d.At()) << d.Value() << " read back as " << (*rows)[0].Text("t");
  }
  // ScanTime also reads a plain DATE column, and a null there keeps the date already held.
  auto day = Pool().Exec("SELECT DATE '2023-12-31' AS d, NULL::date AS n");
  ASSERT_TRUE(day);
  sql::Date d;
  ASSERT_TRUE(d.ScanTime((*day)[0]["d"]));
  EXPECT_EQ(d, sql::Date::Civil(2023, 12, 31));
  ASSERT_TRUE(d.ScanTime((*day)[0]["n"]));
  EXPECT_EQ(d, sql::Date::Civil(2023, 12, 31));
}

TEST_F(SqlOnServer, ErrorsCarryTheServerMessageOrNotFound) {
  // A message raised in the database comes through word for word with kInternal, while the known
  // text USED_PASSWORD gets kConflict instead.
  auto raised = Pool().Exec("DO $$ BEGIN RAISE EXCEPTION 'login is taken'; END $$");
  ASSERT_FALSE(raised);
  EXPECT_EQ(lib::sql::Error(raised.error()), base::Error(base::Code::kInternal, "login is taken"));
  auto used = Pool().Exec("DO $$ BEGIN RAISE EXCEPTION 'USED_PASSWORD'; END $$");
  ASSERT_FALSE(used);
  EXPECT_EQ(lib::sql::Error(used.error()), base::Error(base::Code::kConflict, "USED_PASSWORD"));
  // A statement that succeeds without rows is an error for One. Passing that error through Error
  // again must not alter its code or text.
  auto none = lib::sql::One(Pool().Exec("SELECT 1 WHERE false"));
  EXPECT_THAT(none, testsupport::IsErrorCode(base::Code::kNotFound));
  ASSERT_FALSE(none);
  EXPECT_EQ(lib::sql::Error(none.error()), base::Error(base::Code::kNotFound, "NOT_FOUND"));
  // When the statement itself fails, One reports the server's message and not the missing row.
  auto broken = lib::sql::One(Pool().Exec("SELEC 1"));
  EXPECT_THAT(broken, IsError("syntax error at or near \"SELEC\""));
  auto one = lib::sql::One(Pool().Exec("SELECT 5 AS v"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Text("v"), "5");
  EXPECT_EQ(lib::sql::Error(base::Error("pq: duplicate key")).Text(), "duplicate key");
  EXPECT_EQ(lib::sql::Error(base::Error("plain")).Text(), "plain");
  // A known wire text behind a driver prefix gets its code; a code found earlier stays.
  EXPECT_EQ(lib::sql::Error(base::Error("pq: NOT_FOUND")), base::Error(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_EQ(lib::sql::Error(base::Error(base::Code::kUnavailable, "pq: gone")),
            base::Error(base::Code::kUnavailable, "gone"));
}

}  // namespace
