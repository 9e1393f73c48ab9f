#include "lib/redis2/timefmt.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace lib::redis2 {

std::string RFC3339Nano(std::int64_t unix_seconds, std::int64_t nanos, int offset_seconds) {
  using namespace std::chrono;
  sys_seconds local{seconds{unix_seconds + offset_seconds}};
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{local - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (nanos != 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    out += fmt::format("{}{:02d}:{:02d}", offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

std::string NowRFC3339Nano() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return RFC3339Nano(ts.tv_sec, ts.tv_nsec, static_cast<int>(tm.tm_gmtoff));
}

}  // namespace lib::redis2
