// Labels of a procedure's state at the trading platform (Сбербанк-АСТ), as its status poll
// stores the code. A code the table lacks has no label.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bridge_messages::sb_ast::tender {

inline const std::map<std::int64_t, std::string>& ProcedureStates() {
  static const std::map<std::int64_t, std::string> table = {
      {0, "Черновик извещения"},
      {1, "Процедура опубликована"},
      {2, "Приём заявок"},
      {3, "Рассмотрение заявок"},
      {4, "Торги"},
      {5, "Подведение итогов"},
      {200, "Процедура завершена (состоялась)"},
      {300, "Процедура отменена"},
      {500, "Статус процедуры неизвестен или не распознан"},
  };
  return table;
}

}  // namespace bridge_messages::sb_ast::tender
