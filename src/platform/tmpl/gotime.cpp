/*
 * Renders a time as text by scanning a layout left to right and replacing the reference-time
 * pieces it recognises, while copying other characters as they stand. FormatTime first breaks the
 * instant into local calendar fields through ToCivil, then appends numbers through Pad and UTC
 * offsets through Zone. The time's own offset decides the wall clock, so formatting doesn't
 * consult the process's zone; LocalNow is where that zone gets read and stored in the time.
 */
#include "platform/tmpl/gotime.h"

#include <ctime>

namespace tmpl {

namespace {

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Wall-clock fields after the offset is applied. Month, day and yday count from 1, while wday
// counts from 0 for Sunday, so month needs a -1 to index kMonths and wday indexes kDays directly.
struct Civil {
  long long year;
  int month, day, yday, wday, hour, minute, second;
  long long nanos;
};

Civil ToCivil(const Time& t) {
  using namespace std::chrono;
  const auto local = t.at + seconds(t.offset);
  // floor rounds toward the past, so tod stays within 0 to 24 hours even before 1970. A truncating
  // cast would give a negative time of day there.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const auto tod = local - day;
  Civil c{};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.wday = static_cast<int>(weekday(day).c_encoding());
  // Days since January 1 of the same year, plus one: February 1 gives 31 + 1 = 32.
  c.yday = static_cast<int>((day - sys_days(ymd.year() / January / 1)).count()) + 1;
  const auto secs = duration_cast<seconds>(tod).count();
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = (tod - seconds(secs)).count();
  return c;
}

// The sign is written before the padding and doesn't count toward width: -5 with width 2 gives
// "-05". A value longer than width is written whole.
void Pad(std::string& out, long long v, int width, char fill = '0') {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string digits = std::to_string(v);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += fill;
  out += digits;
}

// Writes an offset given in seconds. For example, 19800 is 330 minutes, hence "+0530", or "+05:30"
// with colon. With z set, a zero offset becomes a lone "Z".
void Zone(std::string& out, int offset, bool z, bool colon, bool hours_only, bool with_seconds) {
  if (z && offset == 0) {
    out += 'Z';
    return;
  }
  int zone = offset / 60;
  int abs_offset = offset;
  if (zone < 0) {
    out += '-';
    zone = -zone;
    abs_offset = -abs_offset;
  } else {
    out += '+';
  }
  Pad(out, zone / 60, 2);
  if (hours_only) return;
  if (colon) out += ':';
  Pad(out, zone % 60, 2);
  if (with_seconds) {
    if (colon) out += ':';
    Pad(out, abs_offset % 60, 2);
  }
}

// substr throws when i is past the end, so i may be at most s.size(). FormatTime meets this even
// for i + 1, since its i is below the size.
bool StartsWith(std::string_view s, std::size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

bool IsDigitAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

}  // namespace

std::string FormatTime(const Time& t, std::string_view layout) {
  const Civil c = ToCivil(t);
  std::string out;
  out.reserve(layout.size() + 10);
  std::size_t i = 0;
  while (i < layout.size()) {
    const char ch = layout[i];
    // Moves i past p only on a match. The continue after a successful take restarts the while
    // loop; a break from the switch reaches the literal copy at the bottom.
    auto take = [&](std::string_view p) {
      if (!StartsWith(layout, i, p)) return false;
      i += p.size();
      return true;
    };
    switch (ch) {
      case 'J':
        if (take("January")) {
          out += kMonths[c.month - 1];
          continue;
        }
        if (take("Jan")) {
          out += kMonths[c.month - 1].substr(0, 3);
          continue;
        }
        break;
      case 'M':
        // The longer name is tried first, otherwise "Monday" would match "Mon" and leave "day" as
        // literal text.
        if (take("Monday")) {
          out += kDays[c.wday];
          continue;
        }
        if (take("Mon")) {
          out += kDays[c.wday].substr(0, 3);
          continue;
        }
        if (take("MST")) {
          // Without a zone name, a zero offset prints "UTC" and others print numerically, such as
          // "+0200".
          if (!t.zone.empty())
            out += t.zone;
          else if (t.offset == 0)
            out += "UTC";
          else
            Zone(out, t.offset, false, false, false, false);
          continue;
        }
        break;
      case '0':
        if (take("002")) {
          Pad(out, c.yday, 3);
          continue;
        }
        if (take("01")) {
          Pad(out, c.month, 2);
          continue;
        }
        if (take("02")) {
          Pad(out, c.day, 2);
          continue;
        }
        if (take("03")) {
          // Twelve-hour clock: hours 0 and 12 both print 12, and 13 prints 01.
          Pad(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 2);
          continue;
        }
        if (take("04")) {
          Pad(out, c.minute, 2);
          continue;
        }
        if (take("05")) {
          Pad(out, c.second, 2);
          continue;
        }
        if (take("06")) {
          // The second remainder keeps the result within 0 to 99 for negative years: -1 gives 99.
          Pad(out, ((c.year % 100) + 100) % 100, 2);
          continue;
        }
        break;
      case '1':
        if (take("15")) {
          Pad(out, c.hour, 2);
          continue;
        }
        if (take("1")) {
          Pad(out, c.month, 1);
          continue;
        }
        break;
      case '2':
        if (take("2006")) {
          Pad(out, c.year, 4);
          continue;
        }
        if (take("2")) {
          Pad(out, c.day, 1);
          continue;
        }
        break;
      case '_':
        if (take("__2")) {
          Pad(out, c.yday, 3, ' ');
          continue;
        }
        // Must precede "_2", which would otherwise take the start of "_2006" as a padded day. The
        // underscore here is literal.
        if (take("_2006")) {
          out += '_';
          Pad(out, c.year, 4);
          continue;
        }
        if (take("_2")) {
          Pad(out, c.day, 2, ' ');
          continue;
        }
        break;
      case '3':
        ++i;
        Pad(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 1);
        continue;
      case '4':
        ++i;
        Pad(out, c.minute, 1);
        continue;
      case '5':
        ++i;
        Pad(out, c.second, 1);
        continue;
      case 'P':
        if (take("PM")) {
          out += c.hour >= 12 ? "PM" : "AM";
          continue;
        }
        break;
      case 'p':
        if (take("pm")) {
          out += c.hour >= 12 ? "pm" : "am";
          continue;
        }
        break;
      case '-':
      case 'Z': {
        const bool z = ch == 'Z';
        const std::string_view p = z ? "Z" : "-";
        // Longer offset forms come before their own prefixes: "070000" before "0700", and "07"
        // last. The amounts added to i include the leading '-' or 'Z'.
        if (StartsWith(layout, i + 1, "070000")) {
          i += 7;
          Zone(out, t.offset, z, false, false, true);
          continue;
        }
        if (StartsWith(layout, i + 1, "07:00:00")) {
          i += 9;
          Zone(out, t.offset, z, true, false, true);
          continue;
        }
        if (StartsWith(layout, i + 1, "0700")) {
          i += 5;
          Zone(out, t.offset, z, false, false, false);
          continue;
        }
        if (StartsWith(layout, i + 1, "07:00")) {
          i += 6;
          Zone(out, t.offset, z, true, false, false);
          continue;
        }
        if (StartsWith(layout, i + 1, "07")) {
          i += 3;
          Zone(out, t.offset, z, false, true, false);
          continue;
        }
        (void)p;
        break;
      }
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          const char digit = layout[i + 1];
          std::size_t j = i + 1;
          while (j < layout.size() && layout[j] == digit) ++j;
          // A digit after the run means this isn't a fraction. In "02.01.2006" the run after the
          // first dot is "0", followed by '1', so the dot is copied and "01" becomes the month.
          if (!IsDigitAt(layout, j)) {
            const std::size_t n = std::min<std::size_t>(j - i - 1, 9);
            std::string frac = std::to_string(c.nanos);
            // Left-pads to nine digits so that cutting keeps the leading decimals: 5000000 ns
            // becomes "005000000", and ".000" prints ".005".
            frac.insert(0, 9 - frac.size(), '0');
            frac.resize(n);
            // Nines drop trailing zeros, and the separator too if nothing remains: with ".999",
            // 120 ms prints ".12" and a whole second prints nothing.
            if (digit == '9') {
              while (!frac.empty() && frac.back() == '0') frac.pop_back();
              if (!frac.empty()) {
                out += ch;
                out += frac;
              }
            } else {
              out += ch;
              out += frac;
            }
            i = j;
            continue;
          }
        }
        break;
      default:
        break;
    }
    out += ch;
    ++i;
  }
  return out;
}

std::string TimeString(const Time& t) { return FormatTime(t, "2006-01-02 15:04:05.999999999 -0700 MST"); }

Time LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  Time t{std::chrono::time_point_cast<std::chrono::nanoseconds>(now), 0, {}};
  // If the conversion fails, the time keeps offset 0 and an empty zone, which FormatTime prints as
  // UTC.
  if (localtime_r(&secs, &tm) != nullptr) {
    t.offset = static_cast<std::int32_t>(tm.tm_gmtoff);
    if (tm.tm_zone != nullptr) t.zone = tm.tm_zone;
  }
  return t;
}

}  // namespace tmpl
