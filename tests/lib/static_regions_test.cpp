/*
 * Checks the region, currency-word and country tables, partly against literals and partly against
 * the ISO tables installed on the machine. IsoCodes loads a JSON file, IsoTable reduces it to a
 * map from numeric code to text, and the two tests at the end look the listed currencies and
 * countries up in that map. Without the iso-codes package those two tests fail rather than being
 * skipped.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "helper/naming.h"
#include "helper/numbers.h"
#include "lib/static/codes.h"
#include "lib/static/countries.h"
#include "lib/static/regions.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Codes that begin with 71 lead to three regions: 7110 to "86", 7114 to "89" and 7113 to "72".
// Trying the two-digit prefix first would give "72" for them all. Four digits are enough for a
// match, while a lone "7" is not found.
TEST(GetByOkato, LongerPrefixesOfOkrugsWin) {
  struct Case {
    std::string okato;
    std::string want;  // empty: not found
  } cases[] = {
      {"45000000000", "77"},
      {"71100000000", "86"},
      {"71130000000", "72"},
      {"71140000000", "89"},
      {"35000000000", "91"},
      {"67000000000", "92"},
      {"11100000000", "83"},
      {"11200000000", "29"},
      {"7110", "86"},
      {"", ""},
      {"7", ""},
      {"00000000000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.okato);
    auto got = lib::static_::GetByOkato(c.okato);
    if (c.want.empty()) {
      EXPECT_THAT(got, IsError("NOT FOUND"));
      EXPECT_THAT(got, IsErrorCode(base::Code::kNotFound));
    } else {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(lib::static_::RusRegions().size(), 85u);
  std::set<std::string_view> codes;
  for (const auto& r : lib::static_::RusRegions()) codes.insert(r.Code);
  // The set drops duplicates, so 85 entries show that no two regions share a code.
  EXPECT_EQ(codes.size(), 85u);
}

TEST(Naming, CurrencyWordForms) {
  struct Case {
    int code;
    // The three forms go with one, two to four, and five or more: Рубль, Рубля, Рублей.
    std::array<std::string, 3> full, unit;
    // For 643 the gender follows Копейка, not Рубль, hence "одна"; -4 has no smaller unit, and
    // there it follows Минута.
    std::array<std::string, 2> mf;
  } cases[] = {
      {978, {"Евро", "Евро", "Евро"}, {"Цент", "Цента", "Центов"}, {"один", "два"}},
      {643, {"Рубль", "Рубля", "Рублей"}, {"Копейка", "Копейки", "Копеек"}, {"одна", "две"}},
      {933, {"Рубль", "Рубля", "Рублей"}, {"Копейка", "Копейки", "Копеек"}, {"одна", "две"}},
      {974, {"Рубль", "Рубля", "Рублей"}, {"Копейка", "Копейки", "Копеек"}, {"одна", "две"}},
      {826, {"Фунт", "Фунта", "Фунтов"}, {"Пенни", "Пенса", "Пенсов"}, {"один", "два"}},
      {-4, {"Минута", "Минуты", "Минут"}, {"", "", ""}, {"одна", "две"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto got = helper::Naming(c.code);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->Full, c.full);
    EXPECT_EQ(got->Unit, c.unit);
    EXPECT_EQ(got->MF, c.mf);
  }
  for (int code : {0, 36, -5}) EXPECT_THAT(helper::Naming(code), IsError("Не найдена валюта")) << code;
}

TEST(Naming, EveryListedCurrencyCanBeWrittenInWords) {
  for (const auto& item : lib::static_::CurrencyCodes()) {
    EXPECT_THAT(helper::NumInWords(2.5, static_cast<int>(item.ID)), IsOk()) << item.ID;
  }
  // 933 is not in CurrencyCodes, so the loop does not reach it. The amount 2.01 needs both genders
  // in one phrase: masculine "два" for roubles, feminine "одна" for the kopeck.
  auto byn = helper::NumInWords(2.01, 933);
  ASSERT_THAT(byn, IsOk());
  EXPECT_EQ(*byn, "два рубля одна копейка");
}

nlohmann::json IsoCodes(const std::string& name) {
  std::ifstream in("/usr/share/iso-codes/json/" + name);
  if (!in) {
    // ADD_FAILURE records the failure and lets the function go on. The empty object then becomes
    // an empty map in IsoTable, and the caller's ASSERT_FALSE stops the test before it reports
    // every code as absent.
    ADD_FAILURE() << "the iso-codes package is missing: " << name;
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(in);
}

// Numeric code to letters (ISO 4217) or to the name (ISO 3166).
std::map<int, std::string> IsoTable(const std::string& file, const std::string& key, const std::string& value) {
  std::map<int, std::string> out;
  const auto doc = IsoCodes(file);
  if (!doc.contains(key)) return out;
  for (const auto& entry : doc.at(key)) {
    // The numeric codes are strings and may have leading zeros; std::stoi reads "051" as 51, which
    // matches the integer ids. Entries without a number are skipped, and a missing text becomes
    // "".
    if (entry.contains("numeric")) out[std::stoi(entry.at("numeric").get<std::string>())] = entry.value(value, "");
  }
  return out;
}

TEST(IsoCodes, CurrencyCodesAndLetters) {
  const auto iso = IsoTable("iso_4217.json", "4217", "alpha_3");
  ASSERT_FALSE(iso.empty());
  // The old Belarusian ruble left the standard in 2016; documents still carry it.
  const std::map<int, std::string> withdrawn = {{974, "BYR"}};
  for (const auto& item : lib::static_::CurrencyCodes()) {
    SCOPED_TRACE(item.Name);
    // Skips the bracket and takes three letters: "[RUB] ..." gives "RUB".
    const std::string letters = item.Name.substr(1, 3);
    const int code = static_cast<int>(item.ID);
    if (withdrawn.contains(code)) {
      EXPECT_EQ(withdrawn.at(code), letters);
      // An exception is allowed only while the installed standard lacks the code.
      EXPECT_FALSE(iso.contains(code));
      continue;
    }
    ASSERT_TRUE(iso.contains(code));
    EXPECT_EQ(iso.at(code), letters);
  }
}

TEST(IsoCodes, CountryCodesAreCurrentOrWithdrawn) {
  const auto current = IsoTable("iso_3166-1.json", "3166-1", "name");
  const auto withdrawn = IsoTable("iso_3166-3.json", "3166-3", "name");
  ASSERT_FALSE(current.empty());
  const auto countries = lib::static_::Countries();
  ASSERT_EQ(countries.size(), 235u);
  EXPECT_EQ(countries.front().ID, 643);
  EXPECT_EQ(countries.front().Name, "Россия");
  std::set<std::int64_t> ids;
  for (const auto& c : countries) {
    // Runs before the skip below, so 736 is checked for duplicates too.
    EXPECT_TRUE(ids.insert(c.ID).second) << c.ID;
    if (c.ID == 736) continue;  // the undivided Sudan, whose code the standard gave up without a record
    const int code = static_cast<int>(c.ID);
    EXPECT_TRUE(current.contains(code) || withdrawn.contains(code)) << c.ID << " " << c.Name;
  }
}

}  // namespace
