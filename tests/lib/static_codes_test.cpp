/*
 * Pins the currency, dispatch-mode, unit and tender-type tables by comparing ids, order and
 * Russian texts with literals. The tests share nothing but small value lists written inside them.
 * The unit test does the most: one walk over classes, groups and items checks the links between
 * them and gathers pointers, and the flat list then serves for numbering and sample rows. Since
 * order and ids are compared as well, inserting or moving a row needs a matching change here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/static/codes.h"
#include "lib/static/okei.h"
#include "lib/static/tender.h"

namespace {

TEST(CurrencyCodes, PreferredFirstAndLabels) {
  const auto items = lib::static_::CurrencyCodes();
  std::vector<std::int64_t> ids;
  for (const auto& i : items) ids.push_back(i.ID);
  // Order counts: 643, 840 and 978 lead, and the rest follow in ascending order from 156 to 980.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{643, 840, 978, 156, 392, 398, 826, 974, 980}));
  EXPECT_EQ(items[0].Name, "[RUB] Российский рубль");
  EXPECT_EQ(items[2].Name, "[EUR] Евро");
  EXPECT_EQ(items[7].Name, "[BYR] Белорусский рубль");
  EXPECT_EQ(items[0].Description, "");
}

TEST(EisIntegrated, ThreeModes) {
  const auto items = lib::static_::EisIntegrated();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].ID, 1);
  EXPECT_EQ(items[0].Name, "Автоматически");
  EXPECT_EQ(items[1].Name, "Не отправлять никогда");
  EXPECT_EQ(items[2].Name, "Отправлять всегда");
}

TEST(OKEIClasses, ClassesGroupsAndNumbering) {
  const auto& classes = lib::static_::OKEIClasses();
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0].Name, "Международные единицы измерения, включенные в ЕСКК");
  EXPECT_EQ(classes[2].Name, "Международные единицы измерения, не включенные в ЕСКК");
  std::vector<std::vector<int>> group_ids;
  // The pointers refer into the groups' own Items, so the loops below must bind by reference; a
  // by-value loop variable would leave them dangling.
  std::vector<const lib::static_::OKEIItem*> units;
  for (const auto& c : classes) {
    group_ids.emplace_back();
    for (const auto& g : c.Groups) {
      group_ids.back().push_back(g.ID);
      // Starts empty for each group, so code order restarts there and the first unit passes, an
      // empty string being less than any code.
      std::string previous;
      for (const auto& u : g.Items) {
        EXPECT_EQ(u.ClassID, c.ID);
        EXPECT_EQ(u.GroupID, g.ID);
        EXPECT_LT(previous, u.Code) << u.Code;  // ascending codes within a group
        // Equal length makes string order agree with numeric order; "12" would sort after "112".
        EXPECT_EQ(u.Code.size(), 3u);
        previous = u.Code;
        units.push_back(&u);
      }
    }
  }
  EXPECT_EQ(group_ids,
            (std::vector<std::vector<int>>{{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 7}}));
  EXPECT_EQ(classes[0].Groups[6].Name, "Экономические единицы");
  // Must stop on failure, as the samples below index up to 460 - 1.
  ASSERT_EQ(units.size(), 460u);
  for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i]->ID, i + 1);

  struct Telling {
    std::uint16_t id;
    std::string name, code, ru, eng, ru_code, eng_code;
  };
  for (const Telling& t : std::vector<Telling>{
           {1, "Миллиметр", "003", "мм", "mm", "ММ", "MMT"},
           {4, "Метр", "006", "м", "m", "М", "MTR"},
           {24, "Литр; кубический дециметр", "112", "л; дм3", "I; L; dm^3", "Л; ДМ3", "LTR; DMQ"},
           {109, "Килограмм в секунду", "499", "кг/с", "-", "КГ/С", "KGS"},
           {231, "Рубль", "383", "руб", "", "РУБ", ""},
           {460, "Сто международных единиц", "853", "", "-", "", "HIU"},
       }) {
    const auto& u = *units[t.id - 1];
    EXPECT_EQ(u.Name, t.name);
    EXPECT_EQ(u.Code, t.code);
    EXPECT_EQ(u.RuName, t.ru);
    EXPECT_EQ(u.EngName, t.eng);
    EXPECT_EQ(u.RuCodeName, t.ru_code);
    EXPECT_EQ(u.EngCodeName, t.eng_code);
  }
  // Class 2 has no international symbols, class 3 no national ones.
  for (const auto* u : units) {
    if (u->ClassID == 2) {
      EXPECT_EQ(u->EngName, "");
      EXPECT_EQ(u->EngCodeName, "");
    }
    if (u->ClassID == 3) {
      EXPECT_EQ(u->RuName, "");
      EXPECT_EQ(u->RuCodeName, "");
    }
  }
}

TEST(TenderTypes, IdsAndNames) {
  EXPECT_EQ(lib::static_::TenderTypeIds(), (std::vector<std::uint64_t>{41, 42, 43, 44, 51, 52, 55, 56, 59}));
  ASSERT_EQ(lib::static_::TenderTypeNames().size(), 9u);
  // Nine names and nine distinct ids all found mean the map has no other keys.
  for (auto id : lib::static_::TenderTypeIds()) EXPECT_TRUE(lib::static_::TenderTypeNames().contains(id)) << id;
  EXPECT_EQ(lib::static_::TenderTypeNames().at(59), "Квалификационный отбор в электронной форме");
}

}  // namespace
