// Moments shown and read in a reader's zone, whatever the process's own zone is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "lib/hdates/hdates.h"
#include "support/matchers.h"

namespace {

using namespace std::chrono;
namespace hd = lib::hdates;
using Clock = hd::Clock;

// sys_days counts in UTC, so the result does not depend on the zone the process runs in.
hd::Instant Utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return hd::Instant(sys_days(year{y} / month{mo} / day{d}) + hours(h) + minutes(mi) + seconds(s));
}

// An unknown name is recorded as a failure, and the system zone stands in so that a missing zone
// is never dereferenced and the test can go on.
hd::Zone Named(const char* name) {
  auto z = hd::Zone::Named(name);
  EXPECT_THAT(z, testsupport::IsOk()) << name;
  return z ? *z : hd::SystemZone();
}

// The process runs in a zone none of the cases uses, and the system zone is left unset.
class ReadersZone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both values are copied into strings before the variables change, since the pointer from
    // getenv may not survive a later setenv. A variable that was not set keeps an empty optional.
    for (auto& [name, saved] : Saved())
      if (const char* v = std::getenv(name)) saved = v;
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::unsetenv(hd::kZoneVariable);
    ::tzset();
  }
  static void TearDownTestSuite() {
    for (auto& [name, saved] : Saved()) {
      // A variable that was absent is removed again, not set to an empty string, which would be a
      // different setting.
      if (saved)
        ::setenv(name, saved->c_str(), 1);
      else
        ::unsetenv(name);
      // Cleared because set-up only writes values it finds; if the suite runs again in this
      // process, an old value would otherwise be restored.
      saved.reset();
    }
    ::tzset();
  }
  // Set-up and tear-down share this one static array, returned by reference so that what the first
  // saves the second can see.
  static std::pair<const char*, std::optional<std::string>> (&Saved())[2] {
    static std::pair<const char*, std::optional<std::string>> saved[] = {{"TZ", {}}, {hd::kZoneVariable, {}}};
    return saved;
  }
};

TEST_F(ReadersZone, FormatsTheSameInstantInEachZone) {
  struct Case {
    const char* zone;
    hd::Instant at;
    // Layouts are written as Go's reference time: 02 is the day, 01 the month, 2006 the year and
    // 15:04:05 the time.
    std::string_view layout;
    const char* want;
  };
  const Case cases[] = {
      // 31.12.2026 21:46 UTC: the New Year already in Moscow and Yekaterinburg, not in Kaliningrad.
      {"Europe/Moscow", Utc(2026, 12, 31, 21, 46), hd::kDayTime, "01.01.2027 00:46"},
      {"Asia/Yekaterinburg", Utc(2026, 12, 31, 21, 46), hd::kDayTime, "01.01.2027 02:46"},
      {"Europe/Kaliningrad", Utc(2026, 12, 31, 21, 46), hd::kDayTime, "31.12.2026 23:46"},
      {"Europe/Kaliningrad", Utc(2026, 12, 31, 21, 46), hd::kDay, "31.12.2026"},
      {"Europe/Moscow", Utc(2026, 12, 31, 21, 46), hd::kDay, "01.01.2027"},
      // Moscow keeps +03:00 all year; Alaska changes its clocks.
      {"Europe/Moscow", Utc(2026, 7, 1, 12, 0), hd::kDayTime, "01.07.2026 15:00"},
      {"America/Anchorage", Utc(2026, 1, 15, 12, 0), hd::kDayTime, "15.01.2026 03:00"},
      {"America/Anchorage", Utc(2026, 7, 15, 12, 0), hd::kDayTime, "15.07.2026 04:00"},
      // Before 2011 Moscow had summer time.
      {"Europe/Moscow", Utc(2010, 7, 1, 12, 0), hd::kDayTime, "01.07.2010 16:00"},
      {"Europe/Moscow", Utc(2026, 12, 31, 20, 59, 59), "02.01.2006 15:04:05", "31.12.2026 23:59:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.want);
    EXPECT_EQ(hd::Format(lib::sql::Date(c.at), Named(c.zone), c.layout), c.want);
    // The moment's own offset does not matter.
    EXPECT_EQ(hd::Format(lib::sql::Date(c.at, -7 * 3600), Named(c.zone), c.layout), c.want);
  }
  // A date without a value gives empty text, not some default day.
  EXPECT_EQ(hd::Format(lib::sql::Date(), Named("Europe/Moscow")), "");
}

TEST_F(ReadersZone, UserZonesAndTheSystemZone) {
  const auto at = lib::sql::Date(Utc(2026, 12, 31, 21, 46));
  struct Case {
    // Ids 1 to 25 name zones. Others, such as 0, 26 and -1, fall back to the system zone.
    std::int64_t id;
    const char* want;
  };
  const Case cases[] = {
      {15, "01.01.2027 00:46"},  // Moscow
      {17, "01.01.2027 02:46"},  // Yekaterinburg
      {14, "31.12.2026 23:46"},  // Kaliningrad
      {12, "31.12.2026 21:46"},  // London
      {22, "01.01.2027 07:46"},  // Vladivostok
      {0, "01.01.2027 00:46"},   // none: the system zone, Moscow when unset
      {26, "01.01.2027 00:46"}, {-1, "01.01.2027 00:46"},
  };
  for (const auto& c : cases) EXPECT_EQ(hd::Format(at, hd::UserZone(c.id)), c.want) << c.id;
  for (std::int64_t id = 1; id <= 25; ++id) {
    // Asserted because the next line dereferences the name.
    ASSERT_TRUE(hd::ZoneName(id)) << id;
    EXPECT_THAT(hd::Zone::Named(*hd::ZoneName(id)), testsupport::IsOk()) << id;
  }

  ::setenv(hd::kZoneVariable, "Asia/Yekaterinburg", 1);
  // The variable is read anew on each call, so a change made while the process runs takes effect
  // at once.
  EXPECT_EQ(hd::SystemZone().Name(), "Asia/Yekaterinburg");
  // Only a user without a zone follows the system zone: id 0 moves to 02:46, while id 15 stays at
  // 00:46.
  EXPECT_EQ(hd::Format(at, hd::UserZone(0)), "01.01.2027 02:46");
  EXPECT_EQ(hd::Format(at, hd::UserZone(15)), "01.01.2027 00:46");
  ::setenv(hd::kZoneVariable, "Nowhere/Atlantis", 1);
  // A bad name in the setting falls back to Moscow without an error, whereas asking for that zone
  // directly, as below, fails with kInvalid.
  EXPECT_EQ(hd::SystemZone().Name(), "Europe/Moscow");
  ::unsetenv(hd::kZoneVariable);

  EXPECT_THAT(hd::Zone::Named("Nowhere/Atlantis"), testsupport::IsErrorCode(base::Code::kInvalid));
}

TEST_F(ReadersZone, ReadsTypedTimesInTheUsersZone) {
  struct Case {
    const char* zone;
    const char* text;
    // An empty optional means the text is refused. Days and hours need two digits and must exist,
    // and seconds are not accepted.
    std::optional<hd::Instant> want;
  };
  // A date alone means midnight in the zone: 01.01.2027 in Kaliningrad, at +02:00, is 22:00 UTC
  // the day before. In the skipped hour, 02:30 with the winter offset of -9 is 11:30 UTC, which
  // Alaskan clocks show as 03:30.
  const Case cases[] = {
      {"Europe/Moscow", "01.01.2027 00:30", Utc(2026, 12, 31, 21, 30)},
      {"Asia/Yekaterinburg", "01.01.2027 00:30", Utc(2026, 12, 31, 19, 30)},
      {"Europe/Kaliningrad", "01.01.2027", Utc(2026, 12, 31, 22, 0)},
      {"America/Anchorage", "05.04.2024 16:45", Utc(2024, 4, 6, 0, 45)},
      // 02:30 never happened in Alaska on 10.03.2024: read with the winter offset, past the gap.
      {"America/Anchorage", "10.03.2024 02:30", Utc(2024, 3, 10, 11, 30)},
      // 01:30 happened twice on 03.11.2024: the first.
      {"America/Anchorage", "03.11.2024 01:30", Utc(2024, 11, 3, 9, 30)},
      {"Europe/Moscow", "31.02.2027 10:00", std::nullopt},
      {"Europe/Moscow", "01.01.2027 24:00", std::nullopt},
      {"Europe/Moscow", "1.01.2027 10:00", std::nullopt},
      {"Europe/Moscow", "01.01.2027 10:00:00", std::nullopt},
      {"Europe/Moscow", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    EXPECT_EQ(hd::ParseDayTime(c.text, Named(c.zone)), c.want);
  }
}

TEST_F(ReadersZone, WallClockRoundTrips) {
  const hd::Zone moscow = Named("Europe/Moscow");
  // The first two moments lie on either side of midnight in Moscow. The third lies before the 1970
  // epoch in UTC but after it on Moscow's wall clock, so the count changes sign on the way.
  for (auto at : {Utc(2026, 12, 31, 20, 59, 59), Utc(2026, 12, 31, 21, 0), Utc(1969, 12, 31, 23, 0)}) {
    EXPECT_EQ(moscow.FromWall(moscow.ToWall(at)), at);
    EXPECT_EQ(moscow.In(at).Offset(), moscow.OffsetAt(at));
  }
  // Offsets are in seconds, positive to the east.
  EXPECT_EQ(moscow.OffsetAt(Utc(2026, 6, 1, 0, 0)), 3 * 3600);
}

TEST_F(ReadersZone, AgoTextsCountTheReadersDay) {
  const auto now = Clock::time_point(Utc(2026, 12, 31, 21, 30));  // 00:30 in Moscow, 23:30 in Kaliningrad
  const auto dt = now - hours(2);                                 // 22:30 in Moscow, 21:30 in Kaliningrad
  // Two hours apart in both zones, but in Moscow midnight lies between the two moments, so the
  // full date is shown; in Kaliningrad both fall on 31 December and the text says today.
  EXPECT_EQ(hd::HumanReadableInterval(dt, now, Named("Europe/Moscow")), "31.12.2026 22:30:00");
  EXPECT_EQ(hd::HumanReadableInterval(dt, now, Named("Europe/Kaliningrad")), "Сегодня в 21:30:00");
  EXPECT_EQ(hd::HumanReadableInterval(now - minutes(5), now, Named("Europe/Moscow")), "Только что");
}

}  // namespace
