/*
 * Checks the ownership, legal-form and time-zone tables together with the functions that find a
 * name by id. Sizes and ExpectAscendingAndFindable hold the checks shared by the two grouped
 * tables, and their tests add literal names and ids that must not be found. The last two tests
 * cover the independence of returned lists and the JSON form of items and groups.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/static/static.h"
#include "platform/record/json.h"

namespace {

// One comparison of the result pins both the number of groups and the size of each.
std::vector<std::size_t> Sizes(const std::vector<lib::static_::Group>& groups) {
  std::vector<std::size_t> out;
  for (const auto& g : groups) out.push_back(g.Items.size());
  return out;
}

// Ids must ascend within a group but be unique across all groups, because the lookup receives an
// id alone and could not tell two groups apart. Groups themselves may come in any id order.
void ExpectAscendingAndFindable(const std::vector<lib::static_::Group>& groups,
                                std::optional<std::string_view> (*lookup)(std::int64_t)) {
  std::set<std::int64_t> seen;
  for (const auto& g : groups) {
    for (std::size_t i = 0; i < g.Items.size(); ++i) {
      // The index is unsigned, so i - 1 would wrap around for the first item.
      if (i > 0) {
        EXPECT_LT(g.Items[i - 1].ID, g.Items[i].ID) << g.Name;
      }
      EXPECT_TRUE(seen.insert(g.Items[i].ID).second) << g.Items[i].ID;
      EXPECT_FALSE(g.Items[i].Name.empty());
      // An empty optional compares unequal to any name, so a failed lookup shows up as a mismatch
      // and nothing is dereferenced.
      EXPECT_EQ(lookup(g.Items[i].ID), g.Items[i].Name);
    }
  }
}

TEST(Ownership, GroupsAndEntries) {
  const auto groups = lib::static_::ConfigurationsProperty();
  EXPECT_EQ(Sizes(groups), (std::vector<std::size_t>{16, 5, 5}));
  EXPECT_EQ(groups[0].Name, "РОССИЙСКАЯ СОБСТВЕННОСТЬ");
  EXPECT_EQ(groups[2].Name, "СОВМЕСТНАЯ РОССИЙСКАЯ И ИНОСТРАННАЯ СОБСТВЕННОСТЬ");
  ExpectAscendingAndFindable(groups, lib::static_::ConfigurationPropertyName);
  EXPECT_EQ(groups[0].Items.front().ID, 1);
  EXPECT_EQ(groups[2].Items.back().ID, 26);
  EXPECT_EQ(*lib::static_::ConfigurationPropertyName(26),
            "Совместная собственность общественных и  религиозных организаций (объединений) и иностранная "
            "собственность");
  // 0 and 27 lie just outside the first and last ids, 1 and 26, and give an empty optional.
  EXPECT_FALSE(lib::static_::ConfigurationPropertyName(0));
  EXPECT_FALSE(lib::static_::ConfigurationPropertyName(27));
}

TEST(LegalForms, GroupsCodesAndTellingNames) {
  const auto groups = lib::static_::LegalForms();
  EXPECT_EQ(Sizes(groups), (std::vector<std::size_t>{27, 67, 7, 2, 6}));
  ExpectAscendingAndFindable(groups, lib::static_::LegalFormName);
  // A gap inside the numbering is not found either: 30008 exists, 30007 does not.
  EXPECT_FALSE(lib::static_::LegalFormName(30007));
  EXPECT_FALSE(lib::static_::LegalFormName(0));
  const std::vector<std::pair<std::int64_t, std::string_view>> telling = {
      {12165, "Общество с ограниченной ответственностью"},
      {12267, "Закрытое акционерное общество"},
      {15300, "Крестьянское (фермерское) хозяйство"},
      {20200, "Общественнае организация (объединение)"},
      {29000, "Иная некоммерческие организации, не включенные в другие группировки"},
      {30008, "Районный суд, городской суд, межрайонный суд (районный суд)"},
      {50100, "Организационно-правовые формы для коммерческой деятельности граждан"},
      {50102, "Индивидуальный предприниматель"},
  };
  for (const auto& [id, name] : telling) EXPECT_EQ(lib::static_::LegalFormName(id), name) << id;
  // Group 2 spans exactly the listed ranges.
  std::set<std::int64_t> want;
  // Both ends are included: range(20100, 20107) adds eight ids.
  auto range = [&](std::int64_t a, std::int64_t b) {
    for (auto i = a; i <= b; ++i) want.insert(i);
  };
  // The ranges on these two lines add 30 and 22 ids and the list below 15, which makes the 67
  // expected of group 2 above. A new form must be entered in both places.
  range(20100, 20107), range(20109, 20115), range(20400, 20404), range(20603, 20608), range(20800, 20803);
  range(20900, 20908), range(21000, 21003), range(28000, 28008);
  for (auto id :
       {20200, 20201, 20202, 20210, 20211, 20300, 20500, 20600, 28010, 28012, 28013, 28014, 28016, 28017, 29000})
    want.insert(id);
  std::set<std::int64_t> got;
  for (const auto& item : groups[1].Items) got.insert(item.ID);
  EXPECT_EQ(got, want);
}

TEST(TimeZones, MoscowFirstAndEveryIdOnce) {
  const auto zones = lib::static_::TimeZones();
  ASSERT_EQ(zones.size(), 25u);
  // The list opens with id 15, so its order is not id order and the ascending check does not
  // apply.
  EXPECT_EQ(zones.front().ID, 15);
  std::set<std::int64_t> ids;
  for (const auto& z : zones) ids.insert(z.ID);
  // 25 distinct ids with minimum 1 and maximum 25 leave no gap in the range.
  EXPECT_EQ(ids.size(), 25u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 25);
  EXPECT_EQ(lib::static_::TimeZoneName(4), "(UTC -08:00) \"Тихоокеанское время\" (США и Канада), Лос-Анджелес");
  EXPECT_FALSE(lib::static_::TimeZoneName(0));
  EXPECT_FALSE(lib::static_::TimeZoneName(26));
}

TEST(Tables, CallersGetTheirOwnCopies) {
  auto first = lib::static_::TimeZones();
  // The change must stay in this vector; a list shared between callers would show it in the next
  // call.
  first[0].Name = "changed";
  EXPECT_NE(lib::static_::TimeZones()[0].Name, "changed");
}

TEST(Tables, ItemJsonLeavesOutAnEmptyDescription) {
  // The key disappears altogether rather than appearing as an empty string, while the Group below
  // shows it written when there is text.
  EXPECT_EQ(record::MarshalString(lib::static_::Item{5, "Пять", ""}), R"({"ID":5,"Name":"Пять"})");
  EXPECT_EQ(record::MarshalString(lib::static_::Group{"G", {lib::static_::Item{1, "a", "d"}}}),
            R"({"Name":"G","Items":[{"ID":1,"Name":"a","Description":"d"}]})");
}

}  // namespace
