/*
 * Builds the list of calendar years once and answers lookups over it. Build computes every
 * boundary in the process's local time zone, and the other methods only read the finished vector.
 * Scan goes through Get, so an id passes exactly when the list holds it.
 */
#include "components/period/period.h"

#include <charconv>
#include <ctime>

namespace components::period {

namespace {

// Local midnight of 1 January of the year.
std::chrono::system_clock::time_point YearStart(std::uint64_t year) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mday = 1;
  // A negative flag lets mktime work out whether daylight saving applies. A fixed 0 would move the
  // start by an hour in zones that have summer time in January.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

Periods Periods::Build(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900: a clock in 2025 gives 125 + 1900 + 1 = 2026.
  const auto last = static_cast<std::uint64_t>(tm.tm_year + 1900 + 1);
  Periods p;
  // Each DateEnd lies one nanosecond before the next year's start, so neighbouring periods neither
  // overlap nor leave a gap a clock tick could fall into. A clock before 2013 leaves the list
  // empty.
  for (std::uint64_t year = kFirstYear; year <= last; ++year)
    p.periods_.push_back({.ID = year,
                          .Duration = "год",
                          .Name = std::to_string(year),
                          .DateStart = YearStart(year),
                          .DateEnd = YearStart(year + 1) - std::chrono::nanoseconds(1)});
  return p;
}

std::optional<Period> Periods::Get(std::uint64_t id) const {
  for (const Period& p : periods_)
    if (p.ID == id) return p;
  return std::nullopt;
}

std::vector<lib::vezede::Option> Periods::Options() const {
  std::vector<lib::vezede::Option> out;
  for (const Period& p : periods_) out.push_back({.Value = std::to_string(p.ID), .Label = p.Name + " " + p.Duration});
  return out;
}

base::Result<> Periods::Scan(std::optional<std::string_view> source) const {
  if (!source) return base::Fail(base::Code::kInvalid, "Incompatible type for period");
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(source->data(), source->data() + source->size(), id);
  // from_chars stops at the first foreign character without an error, so the end check is what
  // refuses "2024x". Empty text fails through ec.
  if (ec != std::errc() || end != source->data() + source->size())
    return base::Fail(base::Code::kInvalid, "Incompatible type for period");
  // The sign is tested before the cast, which would turn a negative into a huge unsigned id.
  if (id < 0 || !Get(static_cast<std::uint64_t>(id))) return base::Fail(base::Code::kNotFound, "Period not found");
  return {};
}

}  // namespace components::period
