// The configuration export over a real database: the value forms by column type, dropped and
// awkwardly named columns, other organisations' rows, the archive's entries and the size bound.
#include "components/configurator/deploy/deploy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "platform/archive/zip.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace configurator_export_test {
namespace {

using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace deploy = components::configurator::deploy;

// Decodes a base64 JSON value back to its bytes. EVP_DecodeBlock writes three bytes for four
// characters and counts padding as zero bytes, so the length it returns is too long by the number
// of '=' signs. For "AP8=" it returns 3, one is taken off, and the two bytes 00 FF remain.
std::string Unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Malformed input, such as a length that is not a multiple of four, gives a marker text that
  // does not match the expected values, so the comparison fails visibly.
  if (n < 0) return "<bad base64>";
  out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

// The organisation whose export is checked, and a second one whose rows must stay out of it.
constexpr std::uint64_t kOrg = 7;
constexpr std::uint64_t kOther = 8;

class ConfigurationExport : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A skip or fatal failure in the base SetUp ends just that function, so without this check the
    // statements below would run without a prepared database.
    if (IsSkipped() || HasFatalFailure()) return;
    // The tests count rows and expect "[]" for empty tables, so rows left by earlier tests must go
    // first.
    Sql("DELETE FROM configurator.roles");
    Sql("DELETE FROM configurator.procedure_templates");
    // PostgreSQL prints timestamptz in the session's zone; the expected values that end in Z hold
    // for UTC.
    Sql("SET TIME ZONE 'UTC'");
  }
  // The bound is a parameter so that a test can lower it to a size that a few rows exceed.
  deploy::Export Exporter(std::size_t max = deploy::kDefaultMaxSize) { return deploy::Export(Pool(), max); }

  // The archive's entries as (name, body) in order.
  static std::vector<std::pair<std::string, std::string>> Open(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> out;
    auto reader = archive::Reader::Open(bytes);
    // EXPECT is used because ASSERT works only in functions returning void. An archive that does
    // not open therefore gives an empty list as well as a recorded failure.
    EXPECT_THAT(reader, IsOk());
    if (!reader) return out;
    for (std::size_t i = 0; i < reader->Size(); ++i) {
      auto body = reader->Read(i);
      EXPECT_THAT(body, IsOk());
      // An unreadable entry is kept with an empty body, so the positions of later entries do not
      // shift.
      out.emplace_back(reader->At(i).name, body ? *body : "");
    }
    return out;
  }
};

// Checks the conversion alone, without a database: the input is a column type and the value's text
// as PostgreSQL prints it.
TEST(ExportValues, EachTypeTakesItsForm) {
  struct Case {
    std::string type, text, json;
  };
  // Numbers and booleans stay bare, with exponents shortened (1e-07 to 1e-7). Text is quoted, with
  // <, > and & escaped. Dates gain midnight UTC, times gain the date 0000-01-01, fractions lose
  // trailing zeros and a zero offset becomes Z. The other types become base64 of their text,
  // except bytea, whose hex digits are decoded first: \x00ff is the bytes 00 FF, hence "AP8=".
  const std::vector<Case> cases{
      {"int2", "-32768", "-32768"},
      {"int8", "9223372036854775807", "9223372036854775807"},
      {"float4", "0.1", "0.1"},
      {"float4", "1e-07", "1e-7"},
      {"float8", "1e+21", "1e+21"},
      {"float8", "123456789012345680000", "123456789012345680000"},
      {"float8", "0.1", "0.1"},
      {"bool", "t", "true"},
      {"bool", "f", "false"},
      {"text", "Привет <&>", "\"Привет \\u003c\\u0026\\u003e\""},
      {"varchar", "a\"b", "\"a\\\"b\""},
      {"date", "2024-02-29", "\"2024-02-29T00:00:00Z\""},
      {"timestamp", "2024-02-29 10:11:12.5", "\"2024-02-29T10:11:12.5Z\""},
      {"timestamptz", "2024-02-29 10:11:12.123456+03", "\"2024-02-29T10:11:12.123456+03:00\""},
      {"timestamptz", "2024-02-29 10:11:12+00", "\"2024-02-29T10:11:12Z\""},
      {"timestamptz", "2024-02-29 10:11:12-03:30", "\"2024-02-29T10:11:12-03:30\""},
      {"time", "23:59:59.100", "\"0000-01-01T23:59:59.1Z\""},
      {"timetz", "10:00:00+05:30", "\"0000-01-01T10:00:00+05:30\""},
      {"jsonb", "{\"a\": 1}", "\"eyJhIjogMX0=\""},
      {"numeric", "12.50", "\"MTIuNTA=\""},
      {"bpchar", "ab ", "\"YWIg\""},
      {"_int4", "{1,2}", "\"ezEsMn0=\""},
      {"bytea", "\\x00ff", "\"AP8=\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.text);
    std::string out;
    ASSERT_THAT(deploy::AppendValue(out, c.type, c.text), IsOk());
    EXPECT_EQ(out, c.json);
  }
}

// JSON has no literal for NaN or infinity, the year 10000 does not fit four digits, and \x0 is
// half a byte. Such values must give an error rather than a wrong or invalid document.
TEST(ExportValues, ValuesWithoutAJsonFormFail) {
  struct Case {
    std::string type, text;
  };
  for (const auto& c : std::vector<Case>{{"float8", "NaN"},
                                         {"float4", "Infinity"},
                                         {"timestamptz", "infinity"},
                                         {"date", "10000-01-01"},
                                         {"date", "2024-01-01 BC"},
                                         {"int8", "12a"},
                                         {"bytea", "\\x0"}}) {
    SCOPED_TRACE(c.type + " " + c.text);
    std::string out;
    EXPECT_THAT(deploy::AppendValue(out, c.type, c.text), IsErrorCode(base::Code::kInvalid));
  }
}

// Pins the order of the entries as well as their names, because the other tests pick entries by
// position: 0 for templates, 2 for roles. A table without rows must still give an entry holding a
// valid empty array.
TEST_F(ConfigurationExport, EmptyTablesGiveNineEmptyEntriesInOrder) {
  auto archive = Exporter().GetConf(kOrg);
  ASSERT_THAT(archive, IsOk());
  std::vector<std::string> names;
  for (const auto& [name, body] : Open(*archive)) {
    names.push_back(name);
    EXPECT_EQ(body, "[]") << name;
  }
  EXPECT_THAT(names, ::testing::ElementsAre(
                         "configurator.templates.sql", "configurator.groups.sql", "configurator.roles.sql",
                         "configurator.template_forms.sql", "elements.fields.sql", "elements.fields_counter.sql",
                         "personal_settings.widgets.sql", "user_classifiers.sql", "files.calendar.json"));
}

TEST_F(ConfigurationExport, OnlyTheOrganisationsRowsAreExported) {
  Sql("INSERT INTO configurator.roles (organization_id, role_name, role_description) VALUES"
      " ($1, 'Закупщик', '<b>&</b>'), ($2, 'Чужая роль', '')",
      db::Args(kOrg, kOther));
  Sql("INSERT INTO configurator.procedure_templates (template_name, organization_id, date_update, meta_info) VALUES"
      " ('Тип', $1, '2024-03-01 12:00:00+00', '{\"b\": 1, \"a\": [true]}'), ('Чужой', $2, now(), '{}')",
      db::Args(kOrg, kOther));
  auto archive = Exporter().GetConf(kOrg);
  ASSERT_THAT(archive, IsOk());
  const auto entries = Open(*archive);
  // Must be an ASSERT: the indexing below would read past the end of a shorter list.
  ASSERT_EQ(entries.size(), 9u);
  auto roles = nlohmann::json::parse(entries[2].second);
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0]["role_name"], "Закупщик");
  EXPECT_EQ(roles[0]["role_description"], "<b>&</b>");
  // Parsing undoes the escapes, so the raw text is checked separately to show that they were
  // written.
  EXPECT_THAT(entries[2].second, ::testing::HasSubstr("\\u003cb\\u003e\\u0026\\u003c/b\\u003e"));
  auto types = nlohmann::json::parse(entries[0].second);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0]["template_name"], "Тип");
  EXPECT_EQ(types[0]["date_update"], "2024-03-01T12:00:00Z");
  // Compared after parsing, so key order and spacing inside the stored document do not matter.
  EXPECT_EQ(nlohmann::json::parse(Unbase64(types[0]["meta_info"])), nlohmann::json::parse(R"({"a":[true],"b":1})"));
  // Keys in byte order.
  EXPECT_TRUE(entries[0].second.starts_with("[{\"date_update\":")) << entries[0].second;
}

TEST_F(ConfigurationExport, ValueTableRowAsTheDatabaseHoldsIt) {
  // "Mixed Case" and the reserved word "select" work as column names only when quoted, so they
  // test how the export builds its query.
  Sql("ALTER TABLE configurator.roles ADD COLUMN c_int2 int2, ADD COLUMN c_int8 int8, ADD COLUMN c_float4 float4,"
      " ADD COLUMN c_float8 float8, ADD COLUMN c_bool bool, ADD COLUMN c_date date, ADD COLUMN c_tstz timestamptz,"
      " ADD COLUMN c_jsonb jsonb, ADD COLUMN c_numeric numeric, ADD COLUMN c_char char(3), ADD COLUMN c_ints int[],"
      " ADD COLUMN c_null text, ADD COLUMN \"Mixed Case\" text, ADD COLUMN \"select\" int4");
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992; it shows that
  // large integers keep their digits.
  Sql("INSERT INTO configurator.roles (organization_id, role_name, c_int2, c_int8, c_float4, c_float8, c_bool,"
      " c_date, c_tstz, c_jsonb, c_numeric, c_char, c_ints, c_null, \"Mixed Case\", \"select\") VALUES ($1,"
      " 'Роль <&>', -5, 9007199254740993, 0.1, 1e21, true, '2024-02-29', '2024-02-29 10:00:00.25+00',"
      " '{\"k\": \"<\"}', 10.50, 'ab', '{1,2,3}', NULL, 'x', 4)",
      db::Args(kOrg));
  auto body = Exporter().Dump("roles", kOrg, deploy::kDefaultMaxSize);
  // The columns are dropped before the result is asserted, because a failed ASSERT leaves the test
  // at once and would leave them in the table for later tests.
  Sql("ALTER TABLE configurator.roles DROP COLUMN c_int2, DROP COLUMN c_int8, DROP COLUMN c_float4,"
      " DROP COLUMN c_float8, DROP COLUMN c_bool, DROP COLUMN c_date, DROP COLUMN c_tstz, DROP COLUMN c_jsonb,"
      " DROP COLUMN c_numeric, DROP COLUMN c_char, DROP COLUMN c_ints, DROP COLUMN c_null, DROP COLUMN \"Mixed Case\","
      " DROP COLUMN \"select\"");
  ASSERT_THAT(body, IsOk());
  const std::string& text = *body;
  // The comma after 0.1 shows that the number ends there, without the extra digits a float4 gains
  // when widened to double. A null column must appear as null, not be left out.
  for (const std::string part :
       {"\"c_int2\":-5", "\"c_int8\":9007199254740993", "\"c_float4\":0.1,", "\"c_float8\":1e+21", "\"c_bool\":true",
        "\"c_date\":\"2024-02-29T00:00:00Z\"", "\"c_tstz\":\"2024-02-29T10:00:00.25Z\"", "\"c_null\":null",
        "\"role_name\":\"Роль \\u003c\\u0026\\u003e\"", "\"Mixed Case\":\"x\"", "\"select\":4"})
    EXPECT_THAT(text, ::testing::HasSubstr(part));
  auto rows = nlohmann::json::parse(text);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(Unbase64(rows[0]["c_jsonb"])), nlohmann::json::parse(R"({"k":"<"})"));
  EXPECT_EQ(Unbase64(rows[0]["c_numeric"]), "10.50");
  // char(3) pads 'ab' to three characters, and the export keeps the blank.
  EXPECT_EQ(Unbase64(rows[0]["c_char"]), "ab ");
  EXPECT_EQ(Unbase64(rows[0]["c_ints"]), "{1,2,3}");
  // Keys in byte order: upper case before lower case.
  EXPECT_TRUE(text.starts_with("[{\"Mixed Case\":")) << text;
}

// PostgreSQL keeps a catalog entry for a dropped column, under a name containing "pg.dropped".
// Selecting that name would fail, so both the column list and a full export are checked.
TEST_F(ConfigurationExport, DroppedColumnIsLeftOut) {
  Sql("ALTER TABLE configurator.roles ADD COLUMN gone text");
  Sql("ALTER TABLE configurator.roles DROP COLUMN gone");
  Sql("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'r')", db::Args(kOrg));
  auto columns = Exporter().GetColumns("roles", "configurator");
  ASSERT_THAT(columns, IsOk());
  for (const auto& c : *columns) EXPECT_THAT(c.Name, ::testing::Not(::testing::HasSubstr("pg.dropped")));
  auto archive = Exporter().GetConf(kOrg);
  ASSERT_THAT(archive, IsOk());
  EXPECT_THAT(Open(*archive)[2].second, ::testing::HasSubstr("\"role_name\":\"r\""));
}

// Twenty names of 1000 characters make at least 20,000 bytes: over the first bound, where the
// export must fail rather than return a shortened archive, and well under the second.
TEST_F(ConfigurationExport, StopsPastTheSizeBound) {
  Sql("INSERT INTO configurator.roles (organization_id, role_name) SELECT $1, repeat('x', 1000)"
      " FROM generate_series(1, 20)",
      db::Args(kOrg));
  EXPECT_THAT(Exporter(10'000).GetConf(kOrg), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(Exporter(100'000).GetConf(kOrg), IsOk());
}

}  // namespace
}  // namespace configurator_export_test
