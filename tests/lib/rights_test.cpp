/*
 * Compares the rights catalogue with a table written out by hand, then checks the two functions
 * that work on its ids. AppendCommonRights adds the common id of each group in which a role holds
 * a right, and AccessChecker looks up the id of a label and tells whether the role has it. The
 * last test joins both, since a group's label only passes once the common id has been added. The
 * expected values are literals, so a change to the catalogue has to be repeated here.
 */
#include "lib/rights/rights.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using Ids = std::vector<std::uint64_t>;

// The catalogue as the role editor shows it: group number, then each group's common right
// followed by its rights in display order.
struct Row {
  int group;
  const char* group_name;  // on the common row only
  std::uint64_t id;
  const char* label;
  const char* title;
  bool common;
};

// The order of the rows is part of the expectation. A common row opens a group, and the rows after
// it belong to that group until the next common row. Ids need not rise within a group: 7016 stands
// before 7001, and 10002 comes after 10005. A right added to the catalogue needs its row at the
// same position here.
const Row kTable[] = {
    {1, "Storage", 4000, "storage", "", true},
    {1, "", 4001, "storage/edit", "Работа с файлами", false},
    {2, "Процедура", 5000, "procedure", "", true},
    {2, "", 5001, "procedure/edit", "Работа с процедурами", false},
    {3, "План закупок", 6000, "GPZ", "", true},
    {3, "", 6001, "gpz/edit", "Работа с позициями плана", false},
    {3, "", 6003, "gpz/integration", "Интеграция плана закупок", false},
    {4, "Конфигуратор", 7000, "configurator", "", true},
    {4, "", 7016, "configurator/documentation", "Просмотр документации по системе", false},
    {4, "", 7001, "configurator/procedure", "Редактирование шаблонов процедур", false},
    {4, "", 7002, "configurator/commission", "Редактирование комиссий", false},
    {4, "", 7003, "configurator/gpz", "Редактирование планов закупок", false},
    {4, "", 7004, "configurator/approval", "Редактирование маршрутов согласования", false},
    {4, "", 7005, "configurator/organization/edit", "Редактирование организации", false},
    {4, "", 7006, "configurator/users/edit", "Редактирование пользователя", false},
    {4, "", 7007, "configurator/rights/edit", "Редактирование прав", false},
    {4, "", 7008, "configurator/specialroles", "Редактирование частных ролей", false},
    {4, "", 7009, "configurator/elements", "Управление справочниками и элементами форм", false},
    {4, "", 7010, "configurator/contracts", "Управление типами договоров", false},
    {4, "", 7011, "configurator/calendar", "Производственный календарь", false},
    {4, "", 7012, "configurator/nomenclature", "Редактирование справочника номенклатуры", false},
    {4, "", 7013, "configurator/integration", "Управление интеграцией", false},
    {4, "", 7014, "configurator/demands", "Управление группами потребностей", false},
    {4, "", 7015, "configurator/demanditems", "Редактирование шаблонов потребностей", false},
    {5, "Согласование", 8000, "approval", "", true},
    {5, "", 8001, "approval/approve", "Согласование документов", false},
    {6, "Пароли", 9000, "password", "", true},
    {6, "", 9001, "password/policy", "Редактирование парольных политик", false},
    {7, "Отчеты и виджеты", 10000, "reports", "", true},
    {7, "", 10001, "reports/widgets", "Виджеты (пункт меню)", false},
    {7, "", 10003, "reports/widgets/approvaltasks", "Виджет 'Задачи мне на согласование'", false},
    {7, "", 10004, "reports/widgets/workload", "Виджет 'Загрузка сотрудников'", false},
    {7, "", 10005, "reports/widgets/mydocuments", "Виджет 'Мои документы'", false},
    {7, "", 10002, "reports/analysis", "Аналитические отчеты", false},
    {8, "Справочник контрагентов", 11000, "counteragent", "", true},
    {8, "", 11001, "counteragent/view", "Просмотр контрагента", false},
    {8, "", 11002, "counteragent/edit", "Редактирование контрагента", false},
    {8, "", 11004, "counteragent/integration", "Интеграция контрагентов", false},
    {8, "", 11003, "counteragent/delete", "Удаление контрагента", false},
    {9, "Договоры", 12000, "contracts", "", true},
    {9, "", 12001, "contracts/edit", "Работа с договором", false},
    {10, "Потребности", 14000, "demands", "", true},
    {10, "", 14001, "demands/edit", "Работа с потребностями", false},
    {11, "Задачи подчиненных", 15000, "followers_tasks", "", true},
    {11, "", 15001, "followers_tasks/subdivision", "Задачи всех сотрудников моего отдела", false},
    {11, "", 15002, "followers_tasks/subdivision_down",
     "Задачи всех сотрудников моего отдела и подчиненных подразделений на все уровни вниз", false},
    {11, "", 15003, "followers_tasks/all", "Задачи всех сотрудников", false},
    {11, "", 15004, "task_full_access", "Редактирование, снятие и закрытие любых задач", false},
};

TEST(RightsCatalogue, HoldsTheTableInDisplayOrder) {
  const auto& groups = lib::rights::Rights().Groups;
  ASSERT_EQ(groups.size(), 11u);
  // g is the index of the current group and r the number of its rights compared so far. Both move
  // with the rows of the table, so a row too many or too few on either side shows up as a wrong
  // size or id.
  std::size_t g = 0, r = 0;
  bool first = true;
  for (const Row& row : kTable) {
    if (row.common) {
      // A new common row means that the group before it is complete, so r must have reached its
      // size. The first row has no group before it.
      if (!first) {
        EXPECT_EQ(r, groups[g].Rights.size()) << "extra rights in group " << groups[g].Name;
        ++g;
      }
      first = false;
      r = 0;
      ASSERT_LT(g, groups.size());
      EXPECT_EQ(groups[g].Name, row.group_name);
      EXPECT_EQ(groups[g].Description, "");
      EXPECT_EQ(groups[g].CommonRight.RightID, row.id);
      EXPECT_EQ(groups[g].CommonRight.Label, row.label);
      EXPECT_EQ(groups[g].CommonRight.Name, "");
      continue;
    }
    // Stops the test before the index passes the end, when the catalogue has fewer rights in this
    // group than the table.
    ASSERT_LT(r, groups[g].Rights.size()) << row.label;
    const auto& right = groups[g].Rights[r++];
    EXPECT_EQ(right.RightID, row.id) << row.label;
    EXPECT_EQ(right.Label, row.label);
    EXPECT_EQ(right.Name, row.title) << row.label;
    EXPECT_EQ(right.Description, "");
  }
  // The loop checks a group's size only when the next group begins, so the last group is checked
  // here, together with the number of groups reached.
  EXPECT_EQ(g + 1, groups.size());
  EXPECT_EQ(r, groups.back().Rights.size());
}

TEST(RightsCatalogue, EveryLabelIsUniqueAndMapsToItsId) {
  std::set<std::string> labels;
  std::set<std::uint64_t> ids;
  for (const Row& row : kTable) {
    // insert reports false for a value already in the set, so a repeated label or id fails at the
    // row that repeats it.
    EXPECT_TRUE(labels.insert(row.label).second) << row.label;
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_EQ(lib::rights::Rights().RightID(row.label), row.id) << row.label;
    // A common id stands for its group: N000, and the group's rights lie in N001..N999.
    if (row.common)
      EXPECT_EQ(row.id % 1000, 0u) << row.label;
    else
      EXPECT_NE(row.id % 1000, 0u) << row.label;
  }
}

TEST(RightsCatalogue, LabelLookupIsExact) {
  // An id of 0 means that there is no such label. Case, a trailing space and a leading or trailing
  // slash all count: GPZ gives 6000, while gpz gives 0.
  const struct {
    const char* label;
    std::uint64_t id;
  } cases[] = {
      {"GPZ", 6000},
      {"gpz", 0},
      {"gpz/edit", 6001},
      {"Gpz/edit", 0},
      {"task_full_access", 15004},
      {"", 0},
      {"configurator/", 0},
      {"configurator/users/edit ", 0},
      {"/storage", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::rights::Rights().RightID(c.label), c.id) << '"' << c.label << '"';
}

TEST(AccessChecker, Decisions) {
  // Holding one right of a group does not pass the group's own label: 7011 opens
  // configurator/calendar, but configurator stands for 7000. An unknown label looks up as 0, and
  // the list that holds 0 shows that this must not be taken for a match.
  const struct {
    Ids rights;
    const char* label;
    bool pass;
  } cases[] = {
      {{}, "", true},  // an empty label passes anybody
      {{7011}, "", true},
      {{}, "configurator", false},
      {{7011}, "configurator/calendar", true},
      {{7011}, "configurator/users/edit", false},
      {{7011, 7000}, "configurator", true},  // the common id the role editor adds
      {{7011}, "configurator", false},       // without it, the group's label fails
      {{6000}, "GPZ", true},
      {{6000}, "gpz", false},               // not a label
      {{1, 2, 3}, "no/such/right", false},  // unknown labels fail for everybody
      {{0}, "no/such/right", false},        // 0 is never an id
  };
  for (const auto& c : cases) EXPECT_EQ(lib::rights::AccessChecker(c.rights, c.label), c.pass) << c.label;
}

TEST(AppendCommonRights, AddsOneCommonIdPerTouchedGroupInCatalogueOrder) {
  // The input stays in front, unchanged and in its own order, unknown ids included. The common ids
  // follow in catalogue order, not in the order of the input: 4001, 14001, 6003 gets 4000, 6000,
  // 14000. Two rights of one group, such as 7006 and 7001, add 7000 once. A common id already in
  // the input is not looked for, so 5000 can appear twice.
  const struct {
    Ids in;
    Ids out;
  } cases[] = {
      {{7006, 7001}, {7006, 7001, 7000}},
      {{4001, 14001, 6003}, {4001, 14001, 6003, 4000, 6000, 14000}},
      {{}, {}},
      {{1, 2, 99999}, {1, 2, 99999}},
      {{5000}, {5000}},                    // a common id alone touches nothing
      {{5000, 5001}, {5000, 5001, 5000}},  // and is not removed when its group is touched
      {{15004, 15001, 10002}, {15004, 15001, 10002, 10000, 15000}},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::rights::AppendCommonRights(c.in), c.out);
}

// The road from a role form to a guard: the ticked right admits the group's routes too.
TEST(AppendCommonRights, ARoleWithOneRightPassesItsGroupsGuard) {
  // Gives 7011 and 7000. The added 7000 admits the group's label only: configurator/users/edit
  // needs 7006 and procedure needs 5000, and the role has neither.
  const Ids role = lib::rights::AppendCommonRights({7011});
  EXPECT_TRUE(lib::rights::AccessChecker(role, "configurator"));
  EXPECT_TRUE(lib::rights::AccessChecker(role, "configurator/calendar"));
  EXPECT_FALSE(lib::rights::AccessChecker(role, "configurator/users/edit"));
  EXPECT_FALSE(lib::rights::AccessChecker(role, "procedure"));
}

}  // namespace
