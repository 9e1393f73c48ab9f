/*
 * Checks the classifier from import file to picker, then the table of units. The first tests parse
 * text in memory and need no database. The store tests import parsed positions into one of two
 * schemas and read them back as sections, children, search results and opened paths. They look ids
 * up by code, because ids are handed out on import and must survive later imports. The last tests
 * cover seeding, which may be repeated without changing what is already stored.
 */
#include "components/okpd2/okpd2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "components/okei/okei.h"
#include "components/okved2/okved2.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace {

using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace okpd2 = components::okpd2;

// Each position as "code>parent code" ("" for a section), to read a parse at a glance.
std::vector<std::string> Shape(const std::vector<okpd2::Position>& positions) {
  // The parent is a one-based index into the same list, with 0 for a section. So "01" with parent
  // 1 names positions[0], "A", and prints as "01>A".
  std::vector<std::string> out;
  for (const auto& p : positions) out.push_back(p.code + ">" + (p.parent == 0 ? "" : positions[p.parent - 1].code));
  return out;
}

TEST(ClassifierImportFile, CodesHangUnderTheNearestCodeTheyExtend) {
  // The byte order mark stands in a literal of its own because a hex escape takes in all hex
  // digits that follow; joined to the next line it would read as \xBFA.
  auto parsed = okpd2::ParseImport(
      "\xEF\xBB\xBF"
      "A;Продукция сельского хозяйства\r\n"
      "01;Продукция и услуги сельского хозяйства\n"
      "01.1;Культуры однолетние\n"
      "01.11;Культуры зерновые\n"
      "\n"
      "01.11.11;Пшеница твердая\n"
      "01.11.11.110;Пшеница твердая озимая\n"
      "01.11.11.111;Зерно пшеницы твердой озимой\n"
      "01.11.11.112;Семена пшеницы; озимой\n"
      "01.11.11.120;Пшеница твердая яровая\n"
      "01.2;Культуры многолетние\n"
      "02;Продукция лесоводства\n"
      "B;Продукция горнодобывающих производств\n"
      "05;Уголь");
  ASSERT_THAT(parsed, IsOk());
  EXPECT_THAT(Shape(*parsed),
              ::testing::ElementsAre("A>", "01>A", "01.1>01", "01.11>01.1", "01.11.11>01.11", "01.11.11.110>01.11.11",
                                     "01.11.11.111>01.11.11.110", "01.11.11.112>01.11.11.110", "01.11.11.120>01.11.11",
                                     "01.2>01", "02>A", "B>", "05>B"));
  EXPECT_EQ((*parsed)[0].name, "Продукция сельского хозяйства");  // the carriage return is not part of it
  EXPECT_EQ((*parsed)[7].name, "Семена пшеницы; озимой");         // the first ";" divides
}

// The encoding is told from the bytes: \xD0 opens a two-byte UTF-8 sequence, but \xE0 cannot
// continue it, so the text is not UTF-8 and is converted.
TEST(ClassifierImportFile, Windows1251IsConverted) {
  // "A;Раздел" in windows-1251.
  auto parsed = okpd2::ParseImport("A;\xD0\xE0\xE7\xE4\xE5\xEB\n01;\xCA\xEB\xE0\xF1\xF1");
  ASSERT_THAT(parsed, IsOk());
  EXPECT_EQ((*parsed)[0].name, "Раздел");
  EXPECT_EQ((*parsed)[1].name, "Класс");
}

TEST(ClassifierImportFile, BadLinesAreRefusedWithTheirNumber) {
  // Line numbers start at 1. The last two errors concern the file as a whole and carry none. The
  // NUL case needs an explicit length, as a plain literal would end at the NUL: 2 bytes for "A;",
  // 6 for three Cyrillic letters and 1 for the NUL make 9, so 11 takes in one more letter. A name
  // of blanks counts as no name.
  struct Case {
    std::string file, error;
  } cases[] = {
      {"A;Раздел\n01 Класс", "line 2: no \";\" between the code and the name"},
      {"A;Раздел\n;Класс", "line 2: no code"},
      {"A;Раздел\n01; ", "line 2: no name"},
      {"A;Раздел\n01;Класс\n01;Снова", "line 3: the code 01 comes twice"},
      {"01;Класс", "line 1: the code 01 comes before any section"},
      {"A;Раздел\n01-1;Класс", "line 2: the code \"01-1\" is not a classifier code"},
      {std::string("A;Раз\0дел", 11), "the file holds a NUL byte"},
      {"\n\n", "the file holds no positions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto parsed = okpd2::ParseImport(c.file);
    EXPECT_THAT(parsed, IsError(c.error));
    EXPECT_THAT(parsed, IsErrorCode(base::Code::kInvalid));
  }
}

TEST(ClassifierSettings, SearchLimit) {
  // An empty setting means the default. A refused value would turn into 0 here, which is itself
  // outside the range and so cannot pass for a limit.
  EXPECT_EQ(okpd2::SearchLimit("").value_or(0), okpd2::kDefaultSearchLimit);
  EXPECT_EQ(okpd2::SearchLimit("50").value_or(0), 50u);
  // Both ends just outside the range are tried, 0 and 10001, along with text that is not wholly
  // digits; the trailing blank in "20 " is not trimmed.
  for (std::string bad : {"0", "10001", "x", "20 ", "-1"})
    EXPECT_THAT(okpd2::SearchLimit(bad), IsErrorCode(base::Code::kInvalid)) << bad;
}

// Empties both classifiers before each test, so counts and ids depend only on what the test itself
// imports.
class ClassifierStore : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_THAT(Pool().Exec("DELETE FROM okpd2.items"), IsOk());
    ASSERT_THAT(Pool().Exec("DELETE FROM okved2.items"), IsOk());
  }

  // A parse failure is recorded and yields an empty list, so the calling test goes on with nothing
  // to import.
  static std::vector<okpd2::Position> Parse(std::string_view file) {
    auto parsed = okpd2::ParseImport(file);
    EXPECT_THAT(parsed, IsOk());
    return parsed ? *parsed : std::vector<okpd2::Position>{};
  }

  // Code to id of every stored position.
  std::map<std::string, std::uint16_t> Ids() {
    std::map<std::string, std::uint16_t> out;
    auto rows = Pool().Exec("SELECT code, item_id FROM okpd2.items");
    EXPECT_THAT(rows, IsOk());
    if (rows)
      for (const auto& r : *rows) out[r.Text("code")] = static_cast<std::uint16_t>(std::stoul(r.Text("item_id")));
    return out;
  }

  // Puts the level before the label, so one string comparison covers order, depth and text.
  static std::vector<std::string> Labels(const std::vector<lib::form::tree::Item>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(std::to_string(r.Level) + " " + r.Label);
    return out;
  }

  // Nine positions in two sections. Three names contain "%", "_" and a backslash, the characters
  // with a special meaning in an SQL LIKE pattern, for the search test.
  static constexpr std::string_view kFile =
      "A;Сельское хозяйство\n"
      "01;Растениеводство\n"
      "01.1;Однолетние культуры\n"
      "01.11;Зерновые культуры\n"
      "01.13;Овощи 100% и бахчевые\n"
      "02;Лесоводство\n"
      "B;Добыча\n"
      "05;Уголь_антрацит\n"
      "06;Нефть и газ\\сырые\n";
};

// Stored choices refer to positions by id, so a new edition of the file must update rows in place
// and must not remove a code that has disappeared from it.
TEST_F(ClassifierStore, ReimportKeepsIdsAndStopsOfferingVanishedCodes) {
  auto c = okpd2::New(Pool());
  ASSERT_THAT(okpd2::Import(Pool(), okpd2::Schema::kOKPD2, Parse(kFile)), IsOk());
  const auto first = Ids();
  ASSERT_EQ(first.size(), 9u);
  // "02" vanishes, "01.12" is new, "05" is renamed.
  ASSERT_THAT(okpd2::Import(Pool(), okpd2::Schema::kOKPD2,
                            Parse("A;Сельское хозяйство\n01;Растениеводство\n01.1;Однолетние культуры\n"
                                  "01.11;Зерновые культуры\n01.12;Рис\n01.13;Овощи 100% и бахчевые\n"
                                  "B;Добыча\n05;Уголь каменный\n06;Нефть и газ\\сырые\n")),
              IsOk());
  const auto second = Ids();
  // The vanished "02" is among these codes, and at() throws for a missing key, so the loop also
  // proves that its row is still stored.
  for (const auto& [code, id] : first) EXPECT_EQ(second.at(code), id) << code;
  // "06" was the last line of the first file; the new code gets an id above it although it stands
  // in the middle of the second.
  EXPECT_GT(second.at("01.12"), first.at("06"));

  // Children come in code order, not id order: "01.12" has the highest id and is still listed
  // second. Rows read by parent carry level 0, unlike sections, which carry 1.
  auto children = c.GetItemsList(first.at("01.1"));
  ASSERT_THAT(children, IsOk());
  EXPECT_THAT(Labels(*children),
              ::testing::ElementsAre("0 01.11 Зерновые культуры", "0 01.12 Рис", "0 01.13 Овощи 100% и бахчевые"));
  auto sections = c.GetSections();
  ASSERT_THAT(sections, IsOk());
  EXPECT_THAT(Labels(*sections), ::testing::ElementsAre("1 A Сельское хозяйство", "1 B Добыча"));
  auto a = c.GetItemsList(first.at("A"));
  ASSERT_THAT(a, IsOk());
  EXPECT_THAT(Labels(*a), ::testing::ElementsAre("0 01 Растениеводство"));  // 02 is no longer offered
  // A stored choice of the vanished code still reads.
  auto read = c.GetItemsByIDs({first.at("02"), first.at("05")});
  ASSERT_THAT(read, IsOk());
  ASSERT_EQ(read->size(), 2u);
  // The vanished code keeps its last known name, while the renamed one shows the new name under
  // its old id.
  EXPECT_EQ((*read)[0].Name, "Лесоводство");
  EXPECT_EQ((*read)[1].Name, "Уголь каменный");
}

// An import is all or nothing: the section's new name must be undone when a later position cannot
// get an id.
TEST_F(ClassifierStore, AnIdPastTheLimitStoresNothing) {
  ASSERT_THAT(okpd2::Import(Pool(), okpd2::Schema::kOKPD2, Parse("A;Раздел\n01;Класс\n")), IsOk());
  // 65535 is the largest 16-bit id, so the next new position, "02", would need 65536.
  ASSERT_THAT(Pool().Exec("UPDATE okpd2.items SET item_id = 65535 WHERE code = '01'"), IsOk());
  const auto before = Ids();
  auto done = okpd2::Import(Pool(), okpd2::Schema::kOKPD2, Parse("A;Другой раздел\n01;Класс\n02;Новый класс\n"));
  EXPECT_FALSE(done.has_value());
  EXPECT_EQ(Ids(), before);
  // The map holds only codes and ids, so the name needs a check of its own to show that the rename
  // was undone.
  auto name = Pool().Exec("SELECT name FROM okpd2.items WHERE code = 'A'");
  ASSERT_THAT(name, IsOk());
  EXPECT_EQ((*name)[0].Text("name"), "Раздел");
}

// Matches come with all their ancestors, so a picker can show the tree around them.
TEST_F(ClassifierStore, SearchReadsTheQueryLiterallyAndAddsAncestors) {
  ASSERT_THAT(okpd2::Import(Pool(), okpd2::Schema::kOKPD2, Parse(kFile)), IsOk());
  const auto ids = Ids();
  // A query matches the start of a code or, word by word, parts of a name. Unescaped, "%" or "_"
  // would match almost anything; here each finds the one name containing it. "уголь нефть" finds
  // nothing because its words occur in different entries, and a query of blanks returns no rows
  // instead of all of them.
  struct Case {
    std::string q;
    std::vector<std::string> codes;
  } cases[] = {
      {"01.1", {"A", "01", "01.1", "01.11", "01.13"}},   // the code starts with the query
      {"ЗЕРНОВЫЕ культ", {"A", "01", "01.1", "01.11"}},  // every word, any case
      {"культуры зерн", {"A", "01", "01.1", "01.11"}},
      {"100%", {"A", "01", "01.1", "01.13"}},
      {"%", {"A", "01", "01.1", "01.13"}},
      {"_", {"B", "05"}},
      {"\\", {"B", "06"}},
      {"уголь нефть", {}},
      {"   ", {}},
  };
  auto c = okpd2::New(Pool());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.q);
    auto rows = c.Search(0, k.q);
    ASSERT_THAT(rows, IsOk());
    std::vector<std::string> codes;
    // A label is the code, a space and the name, so the text before the first space is the code.
    for (const auto& r : *rows) codes.push_back(r.Label.substr(0, r.Label.find(' ')));
    EXPECT_EQ(codes, k.codes);
  }
  // Rows carry what the picker nests them by.
  auto rows = c.Search(0, "Зерновые");
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 4u);
  // The path runs from "0" through the ancestors and stops before the row itself. With "A", "01"
  // and "01.1" above it, "01.11" is at level 4.
  EXPECT_EQ((*rows)[3].Subpath, "0." + std::to_string(ids.at("A")) + "." + std::to_string(ids.at("01")) + "." +
                                    std::to_string(ids.at("01.1")));
  EXPECT_EQ((*rows)[3].Level, 4u);
  EXPECT_TRUE((*rows)[2].IsNode);
}

TEST_F(ClassifierStore, SearchStopsAtTheLimitOfMatches) {
  std::string file = "A;Раздел\n";
  // Thirty matches, 10 to 39, far more than the limit; two-digit codes keep text order equal to
  // number order.
  for (int i = 10; i < 40; ++i) file += std::to_string(i) + ";Позиция номер " + std::to_string(i) + "\n";
  ASSERT_THAT(okpd2::Import(Pool(), okpd2::Schema::kOKPD2, Parse(file)), IsOk());
  auto rows = okpd2::New(Pool(), 5).Search(0, "позиция");
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 6u);  // five matches and their section
  EXPECT_EQ((*rows)[1].Label, "10 Позиция номер 10");
}

// Sections are always listed, and below them only the path down to the chosen entry; its sibling
// "01.11" is absent. The id 60000 belongs to no position and is passed over without an error.
TEST_F(ClassifierStore, SelectedOpensThePathsToTheChosenEntries) {
  ASSERT_THAT(okpd2::Import(Pool(), okpd2::Schema::kOKPD2, Parse(kFile)), IsOk());
  const auto ids = Ids();
  auto rows = okpd2::New(Pool()).GetSelected({ids.at("01.13"), 60000});
  ASSERT_THAT(rows, IsOk());
  EXPECT_THAT(Labels(*rows),
              ::testing::ElementsAre("1 A Сельское хозяйство", "2 01 Растениеводство", "3 01.1 Однолетние культуры",
                                     "4 01.13 Овощи 100% и бахчевые", "1 B Добыча"));
}

// The same import code serves both schemas, so a row written to one must not show up in the other.
TEST_F(ClassifierStore, TheTwoClassifiersAreApart) {
  ASSERT_THAT(okpd2::Import(Pool(), okpd2::Schema::kOKVED2, Parse("A;Раздел ОКВЭД\n")), IsOk());
  auto okved = components::okved2::New(Pool()).GetSections();
  ASSERT_THAT(okved, IsOk());
  EXPECT_THAT(Labels(*okved), ::testing::ElementsAre("1 A Раздел ОКВЭД"));
  auto okpd = okpd2::New(Pool()).GetSections();
  ASSERT_THAT(okpd, IsOk());
  EXPECT_TRUE(okpd->empty());
}

TEST_F(ClassifierStore, ShippedPositionsSeedAnEmptyClassifierOnce) {
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  // Without this variable the test fails instead of being skipped, since the seed files are found
  // only through it.
  ASSERT_NE(source, nullptr);
  const std::string dir = std::string(source) + "/deploy/classifiers";
  for (auto schema : {okpd2::Schema::kOKPD2, okpd2::Schema::kOKVED2}) {
    auto conn = Pool().Acquire();
    ASSERT_THAT(conn, IsOk());
    ASSERT_THAT(okpd2::SeedShipped(*conn, schema, dir), IsOk());
  }
  auto count =
      Pool().Exec("SELECT (SELECT count(*) FROM okpd2.items) AS okpd2, (SELECT count(*) FROM okved2.items) AS okved2");
  ASSERT_THAT(count, IsOk());
  // Only a lower bound, so the seed files can grow without a change here.
  EXPECT_GE(std::stoi((*count)[0].Text("okpd2")), 150);
  EXPECT_GE(std::stoi((*count)[0].Text("okved2")), 150);
  // A classifier that has positions is left alone.
  ASSERT_THAT(Pool().Exec("UPDATE okpd2.items SET name = 'своё' WHERE code = 'A'"), IsOk());
  auto conn = Pool().Acquire();
  ASSERT_THAT(conn, IsOk());
  ASSERT_THAT(okpd2::SeedShipped(*conn, okpd2::Schema::kOKPD2, dir), IsOk());
  auto name = Pool().Exec("SELECT name FROM okpd2.items WHERE code = 'A'");
  ASSERT_THAT(name, IsOk());
  // The changed name shows that the second seeding wrote nothing; an import would have put the
  // shipped name back.
  EXPECT_EQ((*name)[0].Text("name"), "своё");
  // The tree of a shipped search nests: "…110" heads "…111".
  auto rows = okpd2::New(Pool()).Search(0, "01.11.11.111");
  ASSERT_THAT(rows, IsOk());
  ASSERT_FALSE(rows->empty());
  // Ancestors precede their match, so the last row is the match itself, and level 8 means seven
  // rows above it in the tree.
  EXPECT_EQ(rows->back().Level, 8u);
}

class OkeiUnits : public testsupport::PgSuite {};

TEST_F(OkeiUnits, SeedFillsTheTableAndLoadersReadIt) {
  // The same object is used before and after seeding, so an empty first read must not be
  // remembered.
  components::okei::Units units(Pool());
  EXPECT_TRUE(units.Loader().empty());  // an empty table: no choice, no failure
  EXPECT_THAT(units.FormParserLoader(4), IsError("NOT_FOUND"));
  auto conn = Pool().Acquire();
  ASSERT_THAT(conn, IsOk());
  ASSERT_THAT(components::okei::SeedUnits(*conn), IsOk());
  ASSERT_THAT(components::okei::SeedUnits(*conn), IsOk());  // again: no duplicates
  const auto all = units.Loader();
  ASSERT_EQ(all.size(), 460u);
  // The id and the code are different numbers: id 4 has code "006". The code is text, which keeps
  // its leading zeros.
  struct Case {
    std::uint64_t id;
    std::string code, name;
    std::uint8_t category;
  } cases[] = {{4, "006", "Метр", 1}, {460, "853", "Сто международных единиц", 7}, {231, "383", "Рубль", 7}};
  for (const auto& k : cases) {
    auto unit = units.FormParserLoader(k.id);
    ASSERT_THAT(unit, IsOk()) << k.id;
    EXPECT_EQ(unit->Code, k.code);
    EXPECT_EQ(unit->Name, k.name);
    EXPECT_EQ(unit->CategoryID, k.category);
    EXPECT_EQ(unit->Value, k.id);
  }
  // 460 is the last id, as the cases above show, so 461 is the first one past it. 2^40 does not
  // fit 32 bits and must be reported as absent, not cut down to some smaller id.
  EXPECT_THAT(units.FormParserLoader(461), IsError("NOT_FOUND"));
  EXPECT_THAT(units.FormParserLoader(1ull << 40), IsError("NOT_FOUND"));
  // By category, then by name within one.
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_LE(all[i - 1].CategoryID, all[i].CategoryID);
  }
  EXPECT_EQ(all.front().CategoryID, 1);
  EXPECT_EQ(all.back().CategoryID, 7);
}

}  // namespace
