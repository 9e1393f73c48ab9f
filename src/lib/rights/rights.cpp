#include "lib/rights/rights.h"

#include <algorithm>
#include <utility>

namespace lib::rights {

namespace {

Right R(std::uint64_t id, std::string label, std::string name) {
  return Right{std::move(name), "", std::move(label), id};
}

RightsGroup G(std::string name, std::uint64_t common_id, std::string common_label, std::vector<Right> rights) {
  return RightsGroup{std::move(name), "", R(common_id, std::move(common_label), ""), std::move(rights)};
}

// Rows inside a group are in the role editor's order, which is not the id order.
std::vector<RightsGroup> SystemGroups() {
  return {
      G("Storage", 4000, "storage", {R(4001, "storage/edit", "Работа с файлами")}),
      G("Процедура", 5000, "procedure", {R(5001, "procedure/edit", "Работа с процедурами")}),
      G("План закупок", 6000, "GPZ",
        {R(6001, "gpz/edit", "Работа с позициями плана"), R(6003, "gpz/integration", "Интеграция плана закупок")}),
      G("Конфигуратор", 7000, "configurator",
        {
            R(7016, "configurator/documentation", "Просмотр документации по системе"),
            R(7001, "configurator/procedure", "Редактирование шаблонов процедур"),
            R(7002, "configurator/commission", "Редактирование комиссий"),
            R(7003, "configurator/gpz", "Редактирование планов закупок"),
            R(7004, "configurator/approval", "Редактирование маршрутов согласования"),
            R(7005, "configurator/organization/edit", "Редактирование организации"),
            R(7006, "configurator/users/edit", "Редактирование пользователя"),
            R(7007, "configurator/rights/edit", "Редактирование прав"),
            R(7008, "configurator/specialroles", "Редактирование частных ролей"),
            R(7009, "configurator/elements", "Управление справочниками и элементами форм"),
            R(7010, "configurator/contracts", "Управление типами договоров"),
            R(7011, "configurator/calendar", "Производственный календарь"),
            R(7012, "configurator/nomenclature", "Редактирование справочника номенклатуры"),
            R(7013, "configurator/integration", "Управление интеграцией"),
            R(7014, "configurator/demands", "Управление группами потребностей"),
            R(7015, "configurator/demanditems", "Редактирование шаблонов потребностей"),
        }),
      G("Согласование", 8000, "approval", {R(8001, "approval/approve", "Согласование документов")}),
      G("Пароли", 9000, "password", {R(9001, "password/policy", "Редактирование парольных политик")}),
      G("Отчеты и виджеты", 10000, "reports",
        {
            R(10001, "reports/widgets", "Виджеты (пункт меню)"),
            R(10003, "reports/widgets/approvaltasks", "Виджет 'Задачи мне на согласование'"),
            R(10004, "reports/widgets/workload", "Виджет 'Загрузка сотрудников'"),
            R(10005, "reports/widgets/mydocuments", "Виджет 'Мои документы'"),
            R(10002, "reports/analysis", "Аналитические отчеты"),
        }),
      G("Справочник контрагентов", 11000, "counteragent",
        {
            R(11001, "counteragent/view", "Просмотр контрагента"),
            R(11002, "counteragent/edit", "Редактирование контрагента"),
            R(11004, "counteragent/integration", "Интеграция контрагентов"),
            R(11003, "counteragent/delete", "Удаление контрагента"),
        }),
      G("Договоры", 12000, "contracts", {R(12001, "contracts/edit", "Работа с договором")}),
      G("Потребности", 14000, "demands", {R(14001, "demands/edit", "Работа с потребностями")}),
      G("Задачи подчиненных", 15000, "followers_tasks",
        {
            R(15001, "followers_tasks/subdivision", "Задачи всех сотрудников моего отдела"),
            R(15002, "followers_tasks/subdivision_down",
              "Задачи всех сотрудников моего отдела и подчиненных подразделений на все уровни вниз"),
            R(15003, "followers_tasks/all", "Задачи всех сотрудников"),
            R(15004, "task_full_access", "Редактирование, снятие и закрытие любых задач"),
        }),
  };
}

}  // namespace

Catalogue::Catalogue(std::vector<RightsGroup> groups) : Groups(std::move(groups)) {
  // Walked in catalogue order, common label first: with a repeated label the first one wins.
  for (const auto& g : Groups) {
    ids_.emplace(g.CommonRight.Label, g.CommonRight.RightID);
    for (const auto& r : g.Rights) ids_.emplace(r.Label, r.RightID);
  }
}

std::uint64_t Catalogue::RightID(std::string_view label) const {
  auto it = ids_.find(label);
  return it == ids_.end() ? 0 : it->second;
}

const Catalogue& Rights() {
  static const Catalogue catalogue(SystemGroups());
  return catalogue;
}

bool AccessChecker(std::span<const std::uint64_t> rights, std::string_view right) {
  if (right.empty()) return true;
  const std::uint64_t id = Rights().RightID(right);
  if (id == 0) return false;
  return std::find(rights.begin(), rights.end(), id) != rights.end();
}

std::vector<std::uint64_t> AppendCommonRights(std::vector<std::uint64_t> roleRights) {
  for (const auto& g : Rights().Groups) {
    const bool touched = std::any_of(g.Rights.begin(), g.Rights.end(), [&](const Right& r) {
      return std::find(roleRights.begin(), roleRights.end(), r.RightID) != roleRights.end();
    });
    if (touched) roleRights.push_back(g.CommonRight.RightID);
  }
  return roleRights;
}

}  // namespace lib::rights
