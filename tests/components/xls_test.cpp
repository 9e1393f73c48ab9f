/*
 * Checks how registry results become typed cell items, how those items are stored in xlsx
 * workbooks and HTTP answers, and how a plan form template is filled. Tests of workbook contents
 * make a round trip: the writer saves into a ScratchDir, ReadXlsx reads the file back, and the
 * assertions look at the stored cells, fonts, borders and merges. The form tests build their
 * template with the same writer through Template, fill it through Filled or PlanForm, and break it
 * with Repacked. Rows of a read book count from 0 while cell references count from 1, so rows[12]
 * is row 13, the first below the twelve-row template. Helpers that return a value report failures
 * with EXPECT, since ASSERT needs a void function.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/xls/plan_form.h"
#include "components/xls/xls.h"
#include "platform/archive/zip.h"
#include "platform/http/http.h"
#include "support/matchers.h"
#include "support/upload.h"
#include "support/xlsx.h"

namespace {

namespace xls = components::xls;
using nlohmann::json;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
using testsupport::ReadXlsx;
using testsupport::ScratchDir;

lib::registry::Field Column(std::string name, std::uint64_t kind, bool hidden = false) {
  // Designated initializers run in order, so Label copies the name before Name moves it away; the
  // two may not be swapped.
  return {.Label = "L " + name, .Name = std::move(name), .Hidden = hidden, .BaseType = kind};
}

// The one item a single column of the given kind and name makes of the value (none: absent).
xls::Item One(std::string name, std::uint64_t kind, std::optional<json> value) {
  // A missing value leaves the key out of FieldValues and does not store a null, so the tests can
  // tell an absent field from an empty one.
  lib::registry::RegistryResult r;
  r.Header = {Column(name, kind)};
  lib::registry::Row row;
  if (value) row.FieldValues[name] = *value;
  r.Values.push_back(row);
  auto rows = xls::PrepareRegistryRows(r);
  // A wrong size is reported here, and the at() calls below then throw on an empty vector where
  // operator[] would read past its end.
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at(0).Items.size(), 1u);
  return rows.at(0).Items.at(0);
}

// Builds the expected time from calendar fields alone, with no time zone in the sum: At(2018, 3,
// 5, 14, 30) is the day plus 14 hours plus 30 minutes. The result is an Item holding a Time, so
// callers that need the bare time take it out with std::get.
xls::Item At(int y, int m, int d, int hh, int mm) {
  using namespace std::chrono;
  return xls::Time{sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}} + hours{hh} +
                   minutes{mm}};
}

// One table drives the choice of rule by kind and by name. Kinds 8 and 9 read dates, 15 and 37
// read amounts, 21 reads a users record; with kind 0 the column's name decides, and a name without
// a rule passes the value on unchanged.
TEST(XlsPrepareRows, EachColumnRuleMakesItsItem) {
  const json user = {{"user_lastname", "Иванов"}, {"user_firstname", "Иван"}, {"user_middlename", "Иванович"}};
  struct Case {
    const char* what;
    std::string name;
    std::uint64_t kind;
    std::optional<json> value;
    xls::Item want;
  };
  // The comparison covers the type held as well as the value. An amount that parses is a double,
  // so "1 234,50" loses its space, takes a point for the comma and gives 1234.5, while "1.2.3", an
  // empty text and an absent amount give the integer 0, not 0.0. Likewise "-" is a std::string,
  // but a value passed through stays json.
  const std::vector<Case> cases = {
      {"date", "d", 8, json("05.03.2018"), At(2018, 3, 5, 0, 0)},
      {"date and time", "d", 9, json("05.03.2018 14:30"), At(2018, 3, 5, 14, 30)},
      {"a date of another layout stays text", "d", 8, json("2018-03-05"), json("2018-03-05")},
      {"an absent date stays absent", "d", 8, std::nullopt, xls::Absent{}},
      {"spaced amount with a comma", "sum", 15, json("1 234,50"), 1234.5},
      {"amount with a point", "sum", 37, json("12.5"), 12.5},
      {"a negative amount keeps its sign", "sum", 15, json("-7"), -7.0},
      {"a negative amount with a comma", "sum", 15, json("-1 000,25"), -1000.25},
      {"two points", "sum", 15, json("1.2.3"), std::int64_t{0}},
      {"empty amount", "sum", 37, json(""), std::int64_t{0}},
      {"absent amount", "sum", 15, std::nullopt, std::int64_t{0}},
      {"a number amount", "sum", 15, json(1000000), 1000000.0},
      {"users record", "author", 21, json(user), std::string("Иванов Иван Иванович")},
      {"users text", "author", 21, json("Иванов"), std::string("-")},
      {"users absent", "author", 21, std::nullopt, std::string("-")},
      {"organizer record", "organizer", 0, json{{"l", "Петров"}, {"f", "Пётр"}, {"m", "Петрович"}},
       std::string("Петров Пётр Петрович")},
      {"organizer text", "organizer", 0, json("x"), std::string("-")},
      {"kind rule first: a users column named organizer", "organizer", 21, json(user),
       std::string("Иванов Иван Иванович")},
      {"plan number record", "gpz_number", 0, json{{"l", "П-7"}, {"v", 3}}, std::string("П-7")},
      {"plan number text", "gpz_number", 0, json("П-7"), std::string("-")},
      {"status number", "eis_integration_status", 0, json(5), std::string("Опубликовано на ЕИС")},
      {"status text", "eis_protocol_integration_status", 0, json("5"), std::string("Опубликовано на ЕИС")},
      {"status without a label", "eis_integration_status", 0, json("4"), std::string("-")},
      {"status not a number", "eis_integration_status", 0, json("abc"), std::string("-")},
      {"status negative", "eis_integration_status", 0, json(-1), std::string("-")},
      {"other column", "title", 0, json("Поставка"), json("Поставка")},
      {"other column absent", "title", 0, std::nullopt, xls::Absent{}},
  };
  for (const auto& c : cases) EXPECT_EQ(One(c.name, c.kind, c.value), c.want) << c.what;
}

// Hidden columns make no item at all, so the items of a row line up with the visible columns: four
// header fields give three items here.
TEST(XlsPrepareRows, ProceduresJoinedAndHiddenColumnsSkipped) {
  lib::registry::RegistryResult r;
  r.Header = {Column("number", 0), Column("secret", 0, true), Column("procedure", 0), Column("sum", 15)};
  // The second procedure is the number 12, not a text, and must come out as its digits in the
  // joined "Закупка 1, 12".
  lib::registry::Row linked{.FieldValues = {{"number", "7"}, {"secret", "x"}, {"sum", "5"}},
                            .Procedures = {{"1", "Закупка 1"}, {"2", 12}}};
  lib::registry::Row alone{.FieldValues = {{"number", "8"}}};
  r.Values = {linked, alone};
  const auto rows = xls::PrepareRegistryRows(r);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Items, (std::vector<xls::Item>{json("7"), std::string("Закупка 1, 12"), 5.0}));
  // A row without procedures gives an empty text and not Absent or "-", while its missing sum
  // still becomes the integer 0.
  EXPECT_EQ(rows[1].Items, (std::vector<xls::Item>{json("8"), std::string(""), std::int64_t{0}}));
}

TEST(XlsSerial, DaysSince1899WithTheTimeAsFraction) {
  EXPECT_EQ(xls::Serial(std::get<xls::Time>(At(2018, 3, 5, 0, 0)).at), 43164.0);
  // 14:30 is 14.5 / 24 = 0.604166... of a day, which no double holds exactly, hence the tolerance;
  // midnight above is a whole number and is compared exactly.
  EXPECT_NEAR(xls::Serial(std::get<xls::Time>(At(2018, 3, 5, 14, 30)).at), 43164.604166, 1e-6);
}

// Writes the sheets in order to out.xlsx in the scratch directory and returns its path. A second
// call with the same directory replaces the file. If the workbook can't be made the path is empty,
// which the caller meets as a read error.
std::string Written(const ScratchDir& dir, const std::vector<xls::XLSXSheet>& sheets) {
  auto book = xls::XLSX::New(dir.Path());
  EXPECT_THAT(book, IsOk());
  if (!book) return {};
  for (const auto& s : sheets) EXPECT_THAT(book->Sheet(s), IsOk()) << s.Name;
  const std::string path = dir.Path() + "/out.xlsx";
  EXPECT_THAT(book->Save(path), IsOk());
  return path;
}

TEST(XlsSheet, TitleMergedOverTheColumnsWithHeaderStyles) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> columns;
    std::vector<std::string> merges;
    std::size_t rows;
  };
  // The three cases sit on the edges of the merge rule: no columns leave the title row alone, one
  // column adds a title row but has nothing to merge, and five merge A1 to E1.
  for (const Case& c : std::vector<Case>{{{}, {}, 1}, {{"Номер"}, {}, 2}, {{"A", "B", "C", "D", "E"}, {"A1:E1"}, 2}}) {
    const auto book = ReadXlsx(Written(dir, {{.Name = "Реестр договоров", .Columns = c.columns}}));
    ASSERT_EQ(book.error, "");
    EXPECT_EQ(book.merges, c.merges) << c.columns.size();
    ASSERT_EQ(book.rows.size(), c.rows) << c.columns.size();
    const auto* title = book.Cell("A1");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text, "Реестр договоров");
    EXPECT_EQ(title->font, "Verdana");
    EXPECT_EQ(title->font_size, 16);
    EXPECT_TRUE(title->bold);
    if (c.columns.empty()) continue;
    ASSERT_EQ(book.rows[1].size(), c.columns.size());
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      EXPECT_EQ(book.rows[1][i].text, c.columns[i]);
      EXPECT_EQ(book.rows[1][i].font, "Verdana");
      EXPECT_EQ(book.rows[1][i].font_size, 12);
      EXPECT_TRUE(book.rows[1][i].bold);
    }
  }
  // All three turns wrote the same out.xlsx, so one file is the whole expected remainder.
  EXPECT_EQ(dir.CountFiles(), 1u) << "the workbook's own temporary files are gone";
}

TEST(XlsSheet, CellsTypedByTheirItems) {
  ScratchDir dir;
  // Nine items stand under a single column title: a row's length is not cut to the number of
  // columns. The json values show that the stored kind follows the value inside, as json(7) is a
  // number and json(true) a text.
  xls::XLSXRow row{{std::string("текст"), 12.5, std::int64_t{-42}, At(2018, 3, 5, 14, 30), xls::Absent{}, json(7),
                    json(true), json("x"), -7.0}};
  const auto book = ReadXlsx(Written(dir, {{.Name = "S", .Columns = {"a"}, .Rows = {row}}}));
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.rows.size(), 3u);
  // Index 2 is the first data row, after the title and the column titles.
  const auto& cells = book.rows[2];
  ASSERT_EQ(cells.size(), 9u);
  auto expect = [&](std::size_t i, std::string kind, std::string text, std::string format) {
    EXPECT_EQ(cells[i].kind, kind) << i;
    EXPECT_EQ(cells[i].text, text) << i;
    EXPECT_EQ(cells[i].number_format, format) << i;
    EXPECT_NE(cells[i].font, "Verdana") << "data cells keep the default style " << i;
  };
  expect(0, "text", "текст", "");
  expect(1, "number", "12.5", "");
  // Whole numbers carry the format "0" and doubles carry none, so -7.0 in the last cell reads "-7"
  // without a format while the integer -42 has one.
  expect(2, "number", "-42", "0");
  EXPECT_EQ(cells[3].number_format, "dd.mm.YY hh:mm");
  EXPECT_NEAR(std::stod(cells[3].text), 43164.604166, 1e-6);
  expect(4, "text", "<nil>", "");
  expect(5, "number", "7", "0");
  expect(6, "text", "true", "");
  expect(7, "text", "x", "");
  expect(8, "number", "-7", "");
}

TEST(XlsSheet, RepeatedNameRefusedAndOtherSheetsAppended) {
  ScratchDir dir;
  auto book = xls::XLSX::New(dir.Path());
  ASSERT_THAT(book, IsOk());
  ASSERT_THAT(book->Sheet({.Name = "Первый", .Columns = {"a", "b"}}), IsOk());
  EXPECT_THAT(book->Sheet({.Name = "Первый", .Columns = {"c"}}), IsErrorCode(base::Code::kInternal));
  ASSERT_THAT(book->Sheet({.Name = "Второй"}), IsOk());
  ASSERT_THAT(book->Save(dir.Path() + "/out.xlsx"), IsOk());
  const auto read = ReadXlsx(dir.Path() + "/out.xlsx");
  EXPECT_EQ(read.sheets, (std::vector<std::string>{"Первый", "Второй"}));
  // The two rows are the title and the column titles of the first sheet; a "c" from the refused
  // call would have changed them or added to them.
  ASSERT_EQ(read.rows.size(), 2u) << "the refused sheet wrote nothing";
}

TEST(XlsWriteHTTP, DownloadHeadersAndTheFileGoesWithTheAnswer) {
  ScratchDir dir;
  std::string path;
  {
    http::Response w;
    // A type set earlier has to be replaced by WriteHTTP, not joined by a second one: the
    // comparison below covers the full header list and its order.
    w.Header().Set("Content-Type", "text/html");
    auto book = xls::XLSX::New(dir.Path());
    ASSERT_THAT(book, IsOk());
    ASSERT_THAT(book->Sheet({.Name = "Реестр", .Columns = {"a"}, .Rows = {{{std::string("x")}}}}), IsOk());
    ASSERT_THAT(book->WriteHTTP(w, "Реестр_договоров.xlsx"), IsOk());
    // The plain file name puts one underscore for each Cyrillic character and not for each of its
    // UTF-8 bytes: 6 letters, the underscore and 9 letters give 16. The starred name carries the
    // real one, percent-encoded.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"Content-Disposition",
         "attachment; filename=\"________________.xlsx\"; "
         "filename*=UTF-8''%D0%A0%D0%B5%D0%B5%D1%81%D1%82%D1%80_%D0%B4%D0%BE%D0%B3%D0%BE%D0%B2%D0%BE%D1%80%D0%BE%D0%B2."
         "xlsx"},
        {"Content-Transfer-Encoding", "binary"},
        {"Expires", "0"},
        {"Cache-Control", "must-revalidate"}};
    EXPECT_EQ(w.Header().All(), want);
    ASSERT_NE(w.File(), nullptr);
    // The path is copied out because the response owns the file: once the block ends, both the
    // response and the workbook are gone and the file must be gone with them.
    path = w.File()->Path();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir.Path()));
    EXPECT_GT(w.File()->Size(), 0u);
    EXPECT_EQ(ReadXlsx(path).rows.size(), 3u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(dir.CountFiles(), 0u);
}

TEST(XlsWriteHTTP, AnUnwrittenWorkbookLeavesNoFile) {
  ScratchDir dir;
  {
    auto book = xls::XLSX::New(dir.Path());
    ASSERT_THAT(book, IsOk());
    ASSERT_THAT(book->Sheet({.Name = "x", .Columns = {"a"}}), IsOk());
  }
  EXPECT_EQ(dir.CountFiles(), 0u);
}

// A twelve-row template: nine heading rows and three rows of column titles, as the form's
// owners keep it.
std::string Template(const ScratchDir& dir, std::size_t rows = 12) {
  auto book = xls::XLSX::New(dir.Path());
  EXPECT_THAT(book, IsOk());
  std::vector<std::string> titles;
  for (int i = 1; i <= 15; ++i) titles.push_back("Графа " + std::to_string(i));
  if (rows == 0) {
    EXPECT_THAT(book->Save(dir.Path() + "/empty.xlsx"), IsOk());
    return dir.Path() + "/empty.xlsx";
  }
  // BeginSheet writes row 1, the title merged over fifteen columns, and row 2, the column titles;
  // that is why the loop below counts from 3. The added rows have one cell each, which the border
  // checks rely on.
  EXPECT_THAT(book->BeginSheet("Форма", titles), IsOk());
  std::vector<xls::XLSXRow> more;
  for (std::size_t r = 3; r <= rows; ++r) more.push_back({{std::string("строка " + std::to_string(r))}});
  EXPECT_THAT(book->Append(more), IsOk());
  const std::string path = dir.Path() + "/tmpl.xlsx";
  EXPECT_THAT(book->Save(path), IsOk());
  return path;
}

// Makes a row of the form's full width of fifteen. Column 8, index 7, is the one number, so
// PlanRow(1) has 2.5 there and texts such as "c2" elsewhere.
xls::XLSXRow PlanRow(int n) {
  xls::XLSXRow row;
  row.Items.push_back(std::to_string(n));
  for (int i = 2; i <= 15; ++i) row.Items.push_back(i == 8 ? xls::Item(2.5 * n) : xls::Item("c" + std::to_string(i)));
  return row;
}

// Opens the template, adds the rows for the year 2019 and reads back a copy saved as form.xlsx, so
// the template file can be used again for the next fill.
testsupport::XlsxBook Filled(const ScratchDir& dir, const std::string& tmpl, std::vector<xls::XLSXRow> rows) {
  auto book = xls::OpenTmpl({.path = tmpl}, dir.Path());
  EXPECT_THAT(book, IsOk());
  if (!book) return {};
  EXPECT_THAT(book->AddRows("2019", rows), IsOk());
  EXPECT_THAT(book->Save(dir.Path() + "/form.xlsx"), IsOk());
  return ReadXlsx(dir.Path() + "/form.xlsx");
}

struct Border {
  std::string left, right, top, bottom;
  friend bool operator==(const Border&, const Border&) = default;
  // Lets a failed comparison print the four sides, as in thick/thin/thin/thin for left, right, top
  // and bottom.
  friend std::ostream& operator<<(std::ostream& o, const Border& b) {
    return o << b.left << "/" << b.right << "/" << b.top << "/" << b.bottom;
  }
};
Border BorderOf(const testsupport::XlsxCell& c) { return {c.left, c.right, c.top, c.bottom}; }

TEST(XlsPlanForm, ADecimalIsANumberCellOfItsOwnDigits) {
  ScratchDir dir;
  const std::string tmpl = Template(dir);
  xls::XLSXRow row = PlanRow(1);
  // The value has 20 significant digits. Doubles of this size lie 1/512 apart, so a detour through
  // one would turn the fraction .123456 into .123046875; the digits have to reach the cell as
  // text.
  row.Items[7] = xls::Digits{"12345678901234.123456"};
  const auto book = Filled(dir, tmpl, {row});
  ASSERT_EQ(book.error, "");
  ASSERT_GE(book.rows.size(), 13u);
  const auto& cell = book.rows[12][7];
  EXPECT_EQ(cell.kind, "number");
  EXPECT_EQ(cell.text, "12345678901234.123456");
}

TEST(XlsPlanForm, TitleRowsBordersAndSignature) {
  ScratchDir dir;
  const std::string tmpl = Template(dir);
  // No row, one row and many rows differ in the borders: with one row the first is also the last
  // and takes the thick bottom, and with none there is no data row to style.
  for (std::size_t n : {0u, 1u, 15u}) {
    std::vector<xls::XLSXRow> rows;
    for (std::size_t i = 1; i <= n; ++i) rows.push_back(PlanRow(static_cast<int>(i)));
    const auto book = Filled(dir, tmpl, rows);
    ASSERT_EQ(book.error, "") << n;
    // Two signature rows follow the data directly: for n = 1 the template ends at row 12, the data
    // is row 13, and the signature and its caption are rows 14 and 15.
    ASSERT_EQ(book.rows.size(), 12 + n + 2) << n;
    // The template's first row holds its own cells (A1 to O1); fifteen follow them.
    const auto& top = book.rows[0];
    ASSERT_EQ(top.size(), 30u) << n;
    for (std::size_t i = 15; i < 30; ++i)
      EXPECT_EQ(top[i].text, i == 20 ? "План закупок товаров (работ, услуг) на 2019 год" : "") << i;
    EXPECT_EQ(top[20].ref, "U1");
    // The heading keeps its styles.
    EXPECT_EQ(book.Cell("A2")->font, "Verdana") << n;
    // Column titles: thick top, thick outer sides.
    for (std::size_t r = 10; r <= 12; ++r) {
      const auto& row = book.rows[r - 1];
      // A row with one cell is its own left and right edge, so both sides are thick. The
      // template's rows 10 to 12 are of that shape.
      EXPECT_EQ(BorderOf(row.front()), (Border{"thick", row.size() == 1 ? "thick" : "thin", "thick", "thin"})) << r;
      EXPECT_EQ(row.front().font, "Times New Roman") << r;
      EXPECT_EQ(row.front().font_size, 8) << r;
    }
    if (n == 0) {
      // The template's last row is row 12: titles keep a thin bottom.
      EXPECT_EQ(book.rows[11].front().bottom, "thin");
    } else {
      const auto& first = book.rows[12];
      ASSERT_EQ(first.size(), 15u);
      EXPECT_EQ(first.front().ref, "A13");
      EXPECT_EQ(first.back().ref, "O13");
      EXPECT_EQ(first[7].kind, "number");
      EXPECT_EQ(first[7].text, "2.5");
      EXPECT_EQ(BorderOf(first.front()), (Border{"thick", "thin", "thin", n == 1 ? "thick" : "thin"}));
      EXPECT_EQ(BorderOf(first[5]), (Border{"thin", "thin", "thin", n == 1 ? "thick" : "thin"}));
      EXPECT_EQ(BorderOf(first.back()), (Border{"thin", "thick", "thin", n == 1 ? "thick" : "thin"}));
      const auto& last = book.rows[12 + n - 1];
      EXPECT_EQ(BorderOf(last.back()), (Border{"thin", "thick", "thin", "thick"}));
      EXPECT_EQ(last.back().ref, "O" + std::to_string(12 + n));
    }
    const auto& sign = book.rows[12 + n];
    const auto& caption = book.rows[12 + n + 1];
    ASSERT_EQ(sign.size(), 15u);
    ASSERT_EQ(caption.size(), 15u);
    // Filled passes no time, so the date is that of the run and its length alone is checked: ten
    // characters, as in 2024-03-09.
    EXPECT_EQ(sign.back().text.size(), 10u);
    EXPECT_EQ(caption[0].text, "ФИО, должность руководителя (уполномоченного лица) заказчика");
    EXPECT_EQ(caption[12].text, "подпись");
    EXPECT_EQ(caption[14].text, "дата утверждения");
    EXPECT_EQ(sign[0].bottom, "") << "the signature rows are not styled";
  }
}

// Sets TZ for the scope and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may be invalid afterwards.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    // An unset TZ and an empty one mean different things, so a variable that was not there is
    // removed again and not set to an empty text.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(XlsPlanForm, SignatureDateIsTheLocalDay) {
  ScratchDir dir;
  const std::string tmpl = Template(dir);
  // Fourteen hours ahead of UTC: 00:30 of 9 March locally is still 8 March in UTC.
  ZoneScope zone("XXX-14");
  const std::time_t half_past_midnight = 1709893800;  // 2024-03-08 10:30 UTC
  auto form = xls::PlanForm::Open(tmpl);
  ASSERT_THAT(form, IsOk());
  // Without data rows the signature comes right after the template, in row 13, with the date in
  // column O.
  ASSERT_THAT(form->AddRows("2024", {}, half_past_midnight), IsOk());
  ASSERT_THAT(form->Write(dir.Path() + "/dated.xlsx"), IsOk());
  const auto book = ReadXlsx(dir.Path() + "/dated.xlsx");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.rows.size(), 14u);
  EXPECT_EQ(book.rows[12].back().text, "2024-03-09");
  EXPECT_EQ(book.rows[12].back().ref, "O13");
}

// The package at path with one entry's body replaced, written beside it.
std::string Repacked(const std::string& path, const std::string& entry, const std::string& body) {
  std::ifstream in(path, std::ios::binary);
  auto reader = archive::Reader::Open(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_THAT(reader, IsOk());
  archive::Writer w;
  // Entries keep their order and names, and all but the named one keep their content. The test of
  // reader in the condition skips the loop when the package did not open.
  for (std::size_t i = 0; reader && i < reader->Size(); ++i) {
    auto old = reader->Read(i);
    EXPECT_THAT(old, IsOk());
    EXPECT_THAT(w.Add(reader->At(i).name, reader->At(i).name == entry ? body : old.value_or("")), IsOk());
  }
  auto bytes = w.Finish();
  EXPECT_THAT(bytes, IsOk());
  // The hash of the entry's name goes into the file name, so two repacks of one template do not
  // overwrite each other.
  const std::string out = path + "." + std::to_string(std::hash<std::string>{}(entry)) + ".xlsx";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // path is returned.
  std::ofstream(out, std::ios::binary) << bytes.value_or("");
  return out;
}

TEST(XlsPlanForm, TemplateWithoutSheetOrRowIsAnError) {
  ScratchDir dir;
  const std::string tmpl = Template(dir);
  const std::string no_sheet = Repacked(
      tmpl, "xl/workbook.xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)");
  EXPECT_THAT(xls::OpenTmpl({.path = no_sheet}, dir.Path()), IsError("xls: the template has no sheet"));
  const std::string no_row = Repacked(
      tmpl, "xl/worksheets/sheet1.xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)");
  // A template without rows still opens; the lack shows up when AddRows looks for the first row. A
  // template without a sheet is refused at opening.
  auto form = xls::OpenTmpl({.path = no_row}, dir.Path());
  ASSERT_THAT(form, IsOk());
  EXPECT_THAT(form->AddRows("2019", {}), IsError("xls: the template's first sheet has no row"));
  const std::string not_zip = dir.Path() + "/text.xlsx";
  std::ofstream(not_zip) << "not a package";
  EXPECT_THAT(xls::OpenTmpl({.path = not_zip}, dir.Path()), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(xls::OpenTmpl({.path = dir.Path() + "/missing.xlsx"}, dir.Path()), IsErrorCode(base::Code::kNotFound));
}

}  // namespace
