/*
 * Runs the nomenclature store against a real database and checks what one organisation can read,
 * change and find in its own tree of groups and items. The fixture empties the items table, then
 * seeds units and a three-line classifier, because items refer to both by id. Tests build their
 * tree through the add helpers, which insert through the store and read the new id back with a
 * query. They then call the store again and compare rows or error texts. Rows of a second
 * organisation serve as the control for isolation.
 */
#include "components/nomenclature/nomenclature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/okei/okei.h"
#include "components/okpd2/okpd2.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace {

using components::nomenclature::Nomenclature;
using components::nomenclature::Values;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Tests act as kOrg; rows put under kOther must stay out of its reach.
constexpr std::uint64_t kOrg = 7, kOther = 8;

class NomenclatureStore : public testsupport::PgSuite {
 protected:
  // Order matters: the base set-up prepares the pool, old items go next, and the reference data is
  // in place before a test adds an item with a unit or a classifier entry.
  void SetUp() override {
    PgSuite::SetUp();
    // A skip or fatal failure in the base set-up only leaves that function, so it has to be
    // checked here before the pool is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_THAT(Pool().Exec("DELETE FROM nomenclature.items"), IsOk());
    auto conn = Pool().Acquire();
    ASSERT_THAT(conn, IsOk());
    ASSERT_THAT(components::okei::SeedUnits(*conn), IsOk());
    auto positions = components::okpd2::ParseImport("A;Раздел\n01;Культуры\n01.11;Пшеница твердая\n");
    ASSERT_THAT(positions, IsOk());
    ASSERT_THAT(components::okpd2::Import(Pool(), components::okpd2::Schema::kOKPD2, *positions), IsOk());
  }

  Nomenclature Store() { return Nomenclature(Pool()); }

  // The add calls are checked only for success, so the new id is taken as the highest item_id in
  // the table. That holds only when this is called straight after the insert and while ids grow.
  std::uint64_t Last() {
    auto rows = Pool().Exec("SELECT max(item_id) AS id FROM nomenclature.items");
    EXPECT_THAT(rows, IsOk());
    return rows ? std::stoull((*rows)[0].Text("id")) : 0;
  }

  // A failed add is recorded but does not stop the test; the id returned is then that of an
  // earlier row.
  std::uint64_t AddGroup(std::uint64_t org, std::string name) {
    EXPECT_THAT(Store().AddCategory(org, name), IsOk());
    return Last();
  }

  std::uint64_t AddItem(std::uint64_t org, std::uint64_t group, Values v) {
    EXPECT_THAT(Store().Add(org, group, v), IsOk());
    return Last();
  }

  // Looks the id up by code, since the tests do not fix which id an imported position gets.
  // Returns 0 when the code is not stored.
  std::uint16_t Okpd2(std::string_view code) {
    auto rows = Pool().Exec("SELECT item_id FROM okpd2.items WHERE code = $1", db::Args(code));
    EXPECT_THAT(rows, IsOk());
    return rows && !rows->Empty() ? static_cast<std::uint16_t>(std::stoul((*rows)[0].Text("item_id"))) : 0;
  }
};

// A foreign row must look exactly like an absent one, so reads, updates and deletes all answer
// NOT_FOUND and reveal nothing about its existence.
TEST_F(NomenclatureStore, ItemsOfAnotherOrganisationAreNotFound) {
  const auto group = AddGroup(kOther, "Чужая группа");
  const auto item = AddItem(kOther, group, {.name = "Чужой товар", .reference = "X-1"});
  auto store = Store();
  EXPECT_THAT(store.GetItem(kOrg, item), IsError("NOT_FOUND"));
  EXPECT_THAT(store.Loader(kOrg, item), IsError("NOT_FOUND"));
  EXPECT_THAT(store.Update(kOrg, item, {.name = "Моё"}), IsError("NOT_FOUND"));
  EXPECT_THAT(store.UpdateCategory(kOrg, group, "Моё"), IsError("NOT_FOUND"));
  EXPECT_THAT(store.Delete(kOrg, item), IsError("NOT_FOUND"));
  // 2^63 is one more than a signed 64-bit column can hold; it must still read as an absent item
  // and not surface as a database error.
  EXPECT_THAT(store.Delete(kOrg, 1ull << 63), IsError("NOT_FOUND"));
  // Adding under a foreign group fails on the parent, and the next check shows that this refusal
  // counts as invalid input, not as a missing row.
  EXPECT_THAT(store.Add(kOrg, group, {.name = "Под чужой группой"}), IsError("INVALID_PARENT"));
  EXPECT_THAT(store.Add(kOrg, group, {.name = "x"}), IsErrorCode(base::Code::kInvalid));
  // Listing a foreign group is not an error: it succeeds with no rows.
  auto mine = store.GetItemsList(kOrg, group);
  ASSERT_THAT(mine, IsOk());
  EXPECT_TRUE(mine->empty());
  // The owner still sees it unchanged.
  auto theirs = store.GetItem(kOther, item);
  ASSERT_THAT(theirs, IsOk());
  EXPECT_EQ(theirs->Name, "Чужой товар");
}

TEST_F(NomenclatureStore, WritesReachOnlyLiveRows) {
  const auto group = AddGroup(kOrg, "Группа");
  const auto item = AddItem(kOrg, group, {.name = "Товар"});
  auto store = Store();
  // Items go under groups only.
  EXPECT_THAT(store.Add(kOrg, item, {.name = "Под товаром"}), IsError("INVALID_PARENT"));
  // A parent id without a row gets the same answer as a parent that is an item.
  EXPECT_THAT(store.Add(kOrg, 999999, {.name = "Без группы"}), IsError("INVALID_PARENT"));
  // Once deleted, the item is gone for later calls: a second delete, an update and a read each
  // report NOT_FOUND.
  ASSERT_THAT(store.Delete(kOrg, item), IsOk());
  EXPECT_THAT(store.Delete(kOrg, item), IsError("NOT_FOUND"));
  EXPECT_THAT(store.Update(kOrg, item, {.name = "Снова"}), IsError("NOT_FOUND"));
  EXPECT_THAT(store.GetItem(kOrg, item), IsError("NOT_FOUND"));
  // Outside input that the store would keep wrongly is refused.
  EXPECT_THAT(store.Add(kOrg, group, {.name = std::string("a\0b", 3)}), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(store.Add(kOrg, group, {.name = "Товар", .unit = 9999}), IsError("UNKNOWN_UNIT"));
  // 65000 fits the 16-bit id, so the refusal is about an unknown entry and not about the range.
  EXPECT_THAT(store.Add(kOrg, group, {.name = "Товар", .okpd2 = {65000}}), IsError("UNKNOWN_OKPD2"));
}

// Deletion cascades from a group to its items, while the second group and its item show that it
// goes no further.
TEST_F(NomenclatureStore, DeletingAGroupTakesItsItems) {
  const auto group = AddGroup(kOrg, "Группа");
  const auto a = AddItem(kOrg, group, {.name = "Первый", .reference = "R-1"});
  const auto b = AddItem(kOrg, group, {.name = "Второй"});
  const auto other = AddGroup(kOrg, "Другая");
  const auto c = AddItem(kOrg, other, {.name = "Третий"});
  auto store = Store();
  ASSERT_THAT(store.Delete(kOrg, group), IsOk());
  for (auto id : {group, a, b}) EXPECT_THAT(store.GetItem(kOrg, id), IsError("NOT_FOUND")) << id;
  EXPECT_THAT(store.GetItem(kOrg, c), IsOk());
  // The first item's reference becomes free along with it. The 0 means that no item is left out of
  // the comparison.
  EXPECT_FALSE(store.ReferenceExists(kOrg, 0, "R-1"));
  auto sections = store.GetSections(kOrg);
  ASSERT_THAT(sections, IsOk());
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].ID, other);
}

// A reference is taken when a live item of the same organisation has it, compared whole and
// without regard to case. The item passed in is left out, so saving an item under its own
// reference is no clash.
TEST_F(NomenclatureStore, ReferenceExists) {
  const auto group = AddGroup(kOrg, "Группа");
  const auto seven = AddItem(kOrg, group, {.name = "Болт", .reference = "Bolt-M8"});
  const auto gone = AddItem(kOrg, group, {.name = "Гайка", .reference = "NUT-8"});
  AddItem(kOther, AddGroup(kOther, "Чужая"), {.name = "Шайба", .reference = "WASHER"});
  ASSERT_THAT(Store().Delete(kOrg, gone), IsOk());
  // Excluding the deleted item still finds the bolt's reference, "WASHER" belongs to the other
  // organisation, "Bolt" is only a prefix of "Bolt-M8", and an empty reference is never reported
  // as taken here.
  struct Case {
    std::uint64_t item;
    std::string reference;
    bool exists;
  } cases[] = {
      {0, "bolt-m8", true},    {0, "BOLT-M8", true}, {seven, "Bolt-M8", false},  // itself does not count
      {gone, "bolt-m8", true}, {0, "NUT-8", false},                              // a deleted item's reference is free
      {0, "WASHER", false},    {0, "Bolt", false},   {0, "", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Store().ReferenceExists(kOrg, k.item, k.reference), k.exists) << k.item << " " << k.reference;
  }
}

TEST_F(NomenclatureStore, ItemCarriesItsClassifierEntries) {
  const auto group = AddGroup(kOrg, "Группа");
  const auto wheat = Okpd2("01.11");
  const auto item = AddItem(kOrg, group, {.name = "Зерно", .reference = "Z-1", .unit = 4, .okpd2 = {wheat}});
  const auto bare = AddItem(kOrg, group, {.name = "Пусто"});
  auto store = Store();
  auto got = store.GetItem(kOrg, item);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->OKEI, 4u);
  EXPECT_EQ(got->OKPD2.Items(), std::vector<std::uint16_t>{wheat});
  // Entries come as PostgreSQL array text, one quoted "code name" element each; an item without
  // entries gives "{}", not an empty string.
  EXPECT_EQ(got->OKPD2Code, "{\"01.11 Пшеница твердая\"}");
  EXPECT_EQ(got->ORVED2Code, "{}");
  auto empty = store.GetItem(kOrg, bare);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->OKPD2Code, "{}");

  // Loader resolves the stored ids into full entries: unit 4 comes back with its code "006", and
  // the classifier id with "01.11".
  auto loaded = store.Loader(kOrg, item);
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->ID, item);
  EXPECT_EQ(loaded->Reference, "Z-1");
  EXPECT_EQ(loaded->Okei.Code, "006");
  ASSERT_EQ(loaded->OKPD2.size(), 1u);
  EXPECT_EQ(loaded->OKPD2[0].Code, "01.11");
  EXPECT_TRUE(loaded->OKVED2.empty());

  // Update takes the item first and changes the lists.
  ASSERT_THAT(store.Update(kOrg, item, {.name = "Зерно твердое", .reference = "Z-2", .unit = 0}), IsOk());
  // The update named no classifier entries, and the old one is gone: a list left out is stored as
  // empty, not kept.
  got = store.GetItem(kOrg, item);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Name, "Зерно твердое");
  EXPECT_TRUE(got->OKPD2.Items().empty());
}

// Covers the three ways the tree is read: by search, opened around a chosen item, and one group at
// a time.
TEST_F(NomenclatureStore, TreeReadsAndSearch) {
  const auto tools = AddGroup(kOrg, "Инструмент");
  const auto food = AddGroup(kOrg, "Бакалея");
  const auto hammer = AddItem(kOrg, tools, {.name = "Молоток 100%", .reference = "HM_1"});
  AddItem(kOrg, tools, {.name = "Отвертка крестовая", .reference = "SD\\2"});
  const auto flour = AddItem(kOrg, food, {.name = "Мука пшеничная", .reference = "FL-1"});
  // A foreign group and item with matching words; if either leaked, the "молоток" case would
  // return extra rows.
  AddItem(kOther, AddGroup(kOther, "Инструмент"), {.name = "Молоток чужой"});
  auto store = Store();
  // Each match is preceded by its group. Wildcards are plain characters: "%" finds only the name
  // that contains it. "_" finds nothing although "HM_1" has one, because a reference is matched
  // from its start and a name anywhere. Words may come in any order but must all occur in one
  // item, so "мука молоток" finds none.
  struct Case {
    std::string q;
    std::vector<std::string> labels;
  } cases[] = {
      {"молоток", {"Инструмент", "Молоток 100%"}},
      {"%", {"Инструмент", "Молоток 100%"}},
      {"_", {}},
      {"hm_", {"Инструмент", "Молоток 100%"}},  // the reference starts with the query
      {"sd\\", {"Инструмент", "Отвертка крестовая"}},
      {"ПШЕНИЧНАЯ мука", {"Бакалея", "Мука пшеничная"}},
      {"мука молоток", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.q);
    auto rows = store.Search(kOrg, 0, k.q);
    ASSERT_THAT(rows, IsOk());
    std::vector<std::string> labels;
    for (const auto& r : *rows) labels.push_back(r.Label);
    EXPECT_EQ(labels, k.labels);
  }
  // All groups are listed, but only the chosen item's group is opened, with its siblings; the
  // flour under the other group stays out. Rows are sorted by name within a level.
  auto selected = store.GetSelected(kOrg, hammer);
  ASSERT_THAT(selected, IsOk());
  std::vector<std::string> labels;
  for (const auto& r : *selected) labels.push_back(r.Label);
  EXPECT_THAT(labels, ::testing::ElementsAre("Бакалея", "Инструмент", "Молоток 100%", "Отвертка крестовая"));
  // A subpath starts at "0" and lists the ancestors' ids without the row's own; index 2 is the
  // hammer, directly under its group.
  EXPECT_EQ((*selected)[2].Subpath, "0." + std::to_string(tools));
  auto children = store.GetItemsList(kOrg, food);
  ASSERT_THAT(children, IsOk());
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0].ID, flour);
  EXPECT_FALSE((*children)[0].IsNode);
}

TEST_F(NomenclatureStore, SearchStopsAtTheLimit) {
  const auto group = AddGroup(kOrg, "Группа");
  // Starting at 10 gives the twelve names numbers of equal width, 10 to 21, so text order and
  // number order agree.
  for (int i = 0; i < 12; ++i) AddItem(kOrg, group, {.name = "Деталь " + std::to_string(10 + i)});
  auto rows = Nomenclature(Pool(), 3).Search(kOrg, 0, "деталь");
  ASSERT_THAT(rows, IsOk());
  // The limit of 3 counts matches only; the group added as their ancestor makes the fourth row.
  EXPECT_EQ(rows->size(), 4u);
}

}  // namespace
