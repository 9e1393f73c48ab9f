// Month names of the reports: 1 "Январь" to 12 "Декабрь"; no other number has one.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace services::report::server {

inline const std::map<int, std::string>& RuMonthes() {
  static const std::map<int, std::string> table = {
      {1, "Январь"}, {2, "Февраль"}, {3, "Март"},     {4, "Апрель"},   {5, "Май"},     {6, "Июнь"},
      {7, "Июль"},   {8, "Август"},  {9, "Сентябрь"}, {10, "Октябрь"}, {11, "Ноябрь"}, {12, "Декабрь"},
  };
  return table;
}

// The name of the month, or the empty text for a number without one.
inline std::string_view RuMonth(long long month) {
  const auto& t = RuMonthes();
  const auto it = (month < 1 || month > 12) ? t.end() : t.find(static_cast<int>(month));
  return it == t.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace services::report::server
