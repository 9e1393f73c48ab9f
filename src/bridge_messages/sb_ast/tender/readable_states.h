// Labels of the integer states of a message at the trading platform
// (Сбербанк-АСТ). 7 has a label here only, not at the portal.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bridge_messages::sb_ast::tender {

inline const std::map<std::int64_t, std::string>& ReadableStates() {
  static const std::map<std::int64_t, std::string> table = {
      {1, "Ожидается отправка на площадку Сбербанк-АСТ"},
      {2, "Отправка на площадку Сбербанк-АСТ не удалась"},
      {3, "Передано на площадку Сбербанк-АСТ в статусе Проект"},
      {5, "Опубликовано на площадке Сбербанк-АСТ"},
      {7, "Изменения переданы на площадку Сбербанк-АСТ и удалены пользователем"},
      {999, "Ошибка при отправке в bridge"},
  };
  return table;
}

}  // namespace bridge_messages::sb_ast::tender
