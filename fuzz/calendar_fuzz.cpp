// The work calendar's file: the lists of days read from JSON, and the days and moments of the
// service's requests. The first piece is a day or moment, the rest the file. Properties: a
// calendar read from a file writes the lists back so that they read to the same calendar; a
// day or moment that reads writes back to its own text; stepping over working days stays
// within the bound and comes back where it began.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/record/json.h"
#include "services/calendar/calendar.h"
#include "support/target.h"

namespace fuzz::calendar_fuzz {

namespace calendar = services::calendar;

// One file per process, written anew for each input.
const std::filesystem::path& File() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tolm-fuzz-calendar-" + std::to_string(::getpid()) + ".json");
  return path;
}

std::unique_ptr<calendar::Calendar> Load(std::string_view text) {
  std::ofstream(File(), std::ios::binary | std::ios::trunc) << text;
  auto loaded = calendar::Calendar::Load(File());
  return loaded ? std::move(*loaded) : nullptr;
}

TOLM_FUZZ_TARGET(calendar, fuzz::Bound{1 << 20, 64}) {
  fuzz::Input in(data, size);
  const std::string_view when = in.Piece(64);
  if (auto day = calendar::ParseDay(when)) fuzz::Check(calendar::FormatDay(*day) == when, "a day reads to another day");
  if (auto t = calendar::ParseDayTime(when))
    fuzz::Check(calendar::FormatDayTime(*t) == when, "a moment reads to another moment");

  auto c = Load(in.Rest());
  std::filesystem::remove(File());
  if (!c) return;
  const calendar::CalendarFile lists = c->Snapshot();
  auto again = Load(record::MarshalString(lists));
  std::filesystem::remove(File());
  fuzz::Check(again != nullptr, "the lists written back do not read");
  fuzz::Check(record::MarshalString(again->Snapshot()) == record::MarshalString(lists),
              "the lists written back read to another calendar");

  auto day = calendar::ParseDay(when);
  if (!day) return;
  const calendar::LocalTime start{*day};
  const std::uint64_t n = when.size() % 40;
  auto ahead = c->AddWorkDays(start, n);
  if (!ahead) return;
  fuzz::Check(n == 0 || c->IsHoliday(std::chrono::floor<std::chrono::days>(*ahead)) == false,
              "a step over working days ends on a day off");
  auto back = c->SubWorkDays(*ahead, n);
  fuzz::Check(!back.has_value() || n == 0 || *back <= start, "a step back passes the day it began on");
}

}  // namespace fuzz::calendar_fuzz
