/*
 * Decides which days are off, counts working days and lays out a year in weeks, all from two maps
 * of exceptions to the Monday-to-Friday rule. Load reads the file and FromFile fills the maps;
 * afterwards lookups share the lock, while ToggleHoliday holds it alone until ReplaceFile has
 * finished. IsHolidayLocked and Lists take no lock themselves, so their callers must hold it.
 */
#include "services/calendar/calendar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/hdates/hdates.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace services::calendar {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> kMonthNames = {
    "Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};

bool Digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Does no checking: callers pass at most four characters that Digits has accepted, so the value
// stays within 9999.
int Num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Monday 0 ... Sunday 6.
unsigned MondayIndex(LocalDay day) {
  unsigned iso = weekday(day).iso_encoding();  // Monday 1 ... Sunday 7
  return iso - 1;
}

// A day that is absent and a day mapped to false count the same.
bool Flagged(const std::map<LocalDay, bool>& m, LocalDay day) {
  auto it = m.find(day);
  return it != m.end() && it->second;
}

// The map is ordered by day, so the dates come out in calendar order whatever their order in the
// file was.
std::vector<std::string> Listed(const std::map<LocalDay, bool>& m) {
  std::vector<std::string> out;
  for (const auto& [day, on] : m)
    if (on) out.push_back(FormatDay(day));
  return out;
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

LocalTime ToLocal(const lib::sql::Date& t) {
  // Adding the offset gives the clock reading of the carried zone: 22:30 UTC at +3 hours becomes
  // 01:30 the next day. floor rounds down before 1970 too, where a cast would round up.
  auto wall = floor<seconds>(t.At() + seconds(t.Offset()));
  return LocalTime(wall.time_since_epoch());
}

lib::sql::Date FromLocal(LocalTime t) {
  const lib::hdates::Zone zone = lib::hdates::SystemZone();
  return zone.In(zone.FromWall(lib::hdates::Wall(t)));
}

lib::sql::Date FailureTime() { return FromLocal(LocalTime(LocalDay(year{1} / January / 1))); }

std::string FormatDay(LocalDay day) {
  year_month_day ymd{day};
  return fmt::format("{:02d}.{:02d}.{:04d}", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     static_cast<int>(ymd.year()));
}

std::string FormatDayTime(LocalTime t) {
  auto day = floor<days>(t);
  hh_mm_ss<seconds> clock{t - day};
  return fmt::format("{} {:02d}:{:02d}:{:02d}", FormatDay(day), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

std::optional<LocalDay> ParseDay(std::string_view s) {
  // The length is tested first because the indexing after it relies on ten characters.
  if (s.size() != 10 || s[2] != '.' || s[5] != '.') return std::nullopt;
  auto dd = s.substr(0, 2), mm = s.substr(3, 2), yyyy = s.substr(6, 4);
  if (!Digits(dd) || !Digits(mm) || !Digits(yyyy)) return std::nullopt;
  year_month_day ymd{year{Num(yyyy)}, month{static_cast<unsigned>(Num(mm))}, day{static_cast<unsigned>(Num(dd))}};
  // Digits alone would let through 31.02.2024 or month 13; ok() refuses them and accepts
  // 29.02.2024.
  if (!ymd.ok()) return std::nullopt;
  return LocalDay(ymd);
}

std::optional<LocalTime> ParseDayTime(std::string_view s) {
  if (s.size() != 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto day = ParseDay(s.substr(0, 10));
  auto hh = s.substr(11, 2), mi = s.substr(14, 2), ss = s.substr(17, 2);
  if (!day || !Digits(hh) || !Digits(mi) || !Digits(ss)) return std::nullopt;
  int h = Num(hh), m = Num(mi), sec = Num(ss);
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return LocalTime(*day) + hours(h) + minutes(m) + seconds(sec);
}

base::Result<std::unique_ptr<Calendar>> Calendar::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(fmt::format("Error reading config: open {}: {}", path.string(), ErrnoText(errno)));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(fmt::format("Error reading config: read {}", path.string()));
  CalendarFile file;
  if (auto parsed = record::Unmarshal(text.str(), file); !parsed)
    return base::Fail(fmt::format("Error parsing config: {}", parsed.error().Text()));
  return FromFile(file, path);
}

std::unique_ptr<Calendar> Calendar::FromFile(const CalendarFile& file, std::filesystem::path path) {
  // No lock is needed while filling the maps, since no other thread knows the object yet.
  auto c = std::make_unique<Calendar>(std::move(path));
  // A date that does not read marks no day and is left out of the next rewrite.
  for (const auto& text : file.Holidays) {
    if (auto day = ParseDay(text))
      c->holidays_time_[*day] = true;
    else
      logger::Printf("calendar: skipping holiday \"{}\"", text);
  }
  for (const auto& text : file.WorkDays) {
    if (auto day = ParseDay(text))
      c->workdays_time_[*day] = true;
    else
      logger::Printf("calendar: skipping working day \"{}\"", text);
  }
  return c;
}

bool Calendar::IsHolidayLocked(LocalDay day) const {
  // Indexes 0 to 4 are Monday to Friday, which are off only when listed; 5 and 6 are off unless
  // listed as working.
  if (MondayIndex(day) < 5) return Flagged(holidays_time_, day);
  return !Flagged(workdays_time_, day);
}

bool Calendar::IsHoliday(LocalDay day) const {
  std::shared_lock lock(mu_);
  return IsHolidayLocked(day);
}

base::Result<LocalTime> Calendar::Step(LocalTime t, std::uint64_t n, int direction) const {
  // Zero has to be refused here: counted is at least 1 when compared, so the loop would run on to
  // the year limit.
  if (n == 0 || n > kMaxDays) return base::Fail(base::Code::kInvalid, fmt::format("days out of range: {}", n));
  std::shared_lock lock(mu_);
  std::uint64_t counted = 0;
  while (true) {
    t += days(direction);
    auto y = static_cast<int>(year_month_day{floor<days>(t)}.year());
    // Also ends the walk when too few working days are left before the limit.
    if (y < 0 || y > kMaxYear) return base::Fail(base::Code::kInvalid, "date out of range");
    // With no days listed, Friday 15:00 plus 2 passes Saturday and Sunday uncounted, counts Monday
    // as 1 and returns Tuesday 15:00.
    if (!IsHolidayLocked(floor<days>(t)) && ++counted == n) return t;
  }
}

base::Result<LocalTime> Calendar::AddWorkDays(LocalTime t, std::uint64_t n) const { return Step(t, n, 1); }

base::Result<LocalTime> Calendar::SubWorkDays(LocalTime t, std::uint64_t n) const { return Step(t, n, -1); }

CalendarFile Calendar::Lists() const { return CalendarFile{Listed(holidays_time_), Listed(workdays_time_)}; }

CalendarFile Calendar::Snapshot() const {
  std::shared_lock lock(mu_);
  return Lists();
}

base::Result<> Calendar::ToggleHoliday(LocalDay day) {
  std::unique_lock lock(mu_);
  if (IsHolidayLocked(day)) {
    // A weekday that is off through its entry works again once the entry is erased; an unlisted
    // Saturday is off by rule and needs an entry to become a working day.
    if (Flagged(holidays_time_, day))
      holidays_time_.erase(day);
    else
      workdays_time_[day] = true;
  } else {
    if (Flagged(workdays_time_, day))
      workdays_time_.erase(day);
    else
      holidays_time_[day] = true;
  }
  // Written under the exclusive lock, so two toggles cannot save their lists in the wrong order.
  // Readers wait for the disk meanwhile.
  return ReplaceFile(path_, record::MarshalString(Lists()));
}

base::Result<YearCalendar> Calendar::BuildYearCalendar(std::int64_t y) const {
  if (y < 0 || y > kMaxYear) return base::Fail(base::Code::kInvalid, fmt::format("year out of range: {}", y));
  YearCalendar out;
  // All twelve months are created first because the loop reaches them by index.
  for (auto name : kMonthNames) out.Monthes.push_back(Month{std::string(name), {}});
  std::shared_lock lock(mu_);
  const year the_year{static_cast<int>(y)};
  LocalDay current{the_year / January / 1};
  std::int64_t number = 0;
  auto empty_cells = [](std::vector<Cell>& cells, unsigned n) {
    for (unsigned i = 0; i < n; ++i) cells.push_back(Cell{});
  };
  std::vector<Cell> week;
  while (true) {
    year_month_day ymd{current};
    // Pads the month's first week up to its weekday: a 1st on Thursday gets three empty cells.
    if (ymd.day() == day{1}) empty_cells(week, MondayIndex(current));
    week.push_back(Cell{FromLocal(LocalTime(current)), IsHolidayLocked(current)});
    LocalDay next = current + days(1);
    year_month_day next_ymd{next};
    bool month_starts = next_ymd.day() == day{1};
    unsigned index = MondayIndex(current);
    if (month_starts && index != 6) empty_cells(week, 5 - index);
    bool monday = MondayIndex(next) == 0;
    // A week closes after Sunday and at the end of a month, so one that spans two months becomes
    // two entries.
    if (monday || month_starts) {
      auto m = static_cast<unsigned>(ymd.month()) - 1;
      out.Monthes[m].Dates.push_back(Week{number, std::move(week)});
      // A moved-from vector has unspecified contents, so it is emptied before reuse.
      week.clear();
      // Both parts of a split week share a number: in 2024 the week of 29 January is number 4 in
      // January and in February.
      if (monday) ++number;
    }
    // Tested after the push, so that the week of 31 December is already stored.
    if (next_ymd.year() != the_year) break;
    current = next;
  }
  return out;
}

base::Result<> ReplaceFile(const std::filesystem::path& path, std::string_view text) {
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // A bare file name has an empty parent, which could not be opened for the sync at the end.
  auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // rename works only within one filesystem, hence the same folder. mkstemp replaces the X
  // characters in place, so temp then holds the real name.
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return base::Fail(fmt::format("open {}: {}", temp, ErrnoText(errno)));
  auto fail = [&](std::string_view op) {
    // Saved first, because close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return base::Fail(fmt::format("{} {}: {}", op, path.string(), ErrnoText(err)));
  };
  // mkstemp creates the file with mode 0600, so the wanted mode is set explicitly.
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    // write may take fewer bytes than asked, so the next round goes on from here.
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete text.
  if (::fsync(fd) != 0) return fail("sync");
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return base::Fail(fmt::format("close {}: {}", path.string(), ErrnoText(err)));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return base::Fail(fmt::format("rename {}: {}", path.string(), ErrnoText(err)));
  }
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // The new file is already in place, so trouble with the folder does not change the result.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace services::calendar
