#include "lib/vezede/value.h"

#include <fmt/format.h>

namespace lib::vezede::detail {

std::string TimeText(std::chrono::sys_time<std::chrono::microseconds> at) {
  auto day = std::chrono::floor<std::chrono::days>(at);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(at - day)};
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), hms.hours().count(),
                     hms.minutes().count());
}

std::string Rfc3339(std::chrono::sys_time<std::chrono::microseconds> at) {
  auto day = std::chrono::floor<std::chrono::days>(at);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{at - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (auto us = hms.subseconds().count(); us != 0) {
    std::string frac = fmt::format(".{:06}", us);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

}  // namespace lib::vezede::detail
