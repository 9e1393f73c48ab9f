// Month names of the reports: 1 "Январь" to 12 "Декабрь"; no other number has one.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "lib/sql/sqltypes.h"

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

// Midnight of the first day of t's month, in t's own zone.
inline lib::sql::Date TimeBeginningOfMonth(const lib::sql::Date& t) {
  using namespace std::chrono;
  const year_month_day day{floor<days>(t.At() + seconds(t.Offset()))};
  return lib::sql::Date::Civil(static_cast<int>(day.year()), static_cast<unsigned>(day.month()), 1, t.Offset());
}

// Midnight of the last day of t's month, in t's own zone; its day is the month's length.
inline lib::sql::Date TimeEndOfMonth(const lib::sql::Date& t) {
  using namespace std::chrono;
  const year_month_day day{floor<days>(t.At() + seconds(t.Offset()))};
  const year_month_day_last last{day.year() / day.month() / std::chrono::last};
  return lib::sql::Date::Civil(static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                               static_cast<unsigned>(last.day()), t.Offset());
}

}  // namespace services::report::server
