// Planning periods: the calendar years demand groups are tied to, from 2014 through the year
// after the one start-up runs in.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/vezede/vezede.h"
#include "platform/base/error.h"

namespace components::period {

inline constexpr std::uint64_t kFirstYear = 2014;

struct Period {
  std::uint64_t ID = 0;  // the year
  std::string Duration;
  std::string Name;
  std::chrono::system_clock::time_point DateStart;  // local midnight of 1 January
  std::chrono::system_clock::time_point DateEnd;    // the year's last nanosecond, local time
};

// The list, built once at start-up and read-only afterwards.
class Periods {
 public:
  // 2014 through the year after now's local year.
  static Periods Build(std::chrono::system_clock::time_point now);

  const std::vector<Period>& All() const { return periods_; }
  std::optional<Period> Get(std::uint64_t id) const;
  // "2014 год" -> "2014", in list order.
  std::vector<lib::vezede::Option> Options() const;
  // A period id read from the database: an integer text the list holds.
  base::Result<> Scan(std::optional<std::string_view> source) const;

 private:
  std::vector<Period> periods_;
};

}  // namespace components::period
