// Labels of the integer states of a message at the procurement portal (EIS).
// A code the table lacks has no label.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bridge_messages::response {

// The state of a message at the outside system.
using ObjectStatus = std::int64_t;

inline const std::map<ObjectStatus, std::string>& ReadableStates() {
  static const std::map<ObjectStatus, std::string> table = {
      {1, "Ожидается отправка в ЕИС"}, {2, "Отправка на ЕИС не удалась"},     {3, "Передано на ЕИС в статусе Проект"},
      {5, "Опубликовано на ЕИС"},      {999, "Ошибка при отправке в bridge"},
  };
  return table;
}

}  // namespace bridge_messages::response
