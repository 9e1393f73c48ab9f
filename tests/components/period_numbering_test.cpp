// Planning periods from 2014 through next year, and the numbering schemes a demand type chooses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "components/period/period.h"
#include "components/procedure/numbering/numbering.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;
using testsupport::IsOk;

// Noon or midnight does not matter, but the middle of the year does: no time zone shift can move
// the moment into another year. tm counts years from 1900 and months from 0, so 5 is June, and -1
// leaves daylight saving for mktime to work out.
std::chrono::system_clock::time_point MidYear(int year) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 15;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The current time is passed in, so the result does not depend on the day the test runs: 2014
// through 2027 makes 14 periods. A period's id is its year.
TEST(Periods, FromTheFirstYearThroughNextYear) {
  const auto periods = components::period::Periods::Build(MidYear(2026));
  ASSERT_EQ(periods.All().size(), 14u);
  EXPECT_EQ(periods.All().front().ID, 2014u);
  EXPECT_EQ(periods.All().back().ID, 2027u);
  // A plan for this year can be chosen, as can one for next year; none past it.
  for (std::uint64_t found : {2014u, 2020u, 2026u, 2027u}) EXPECT_TRUE(periods.Get(found)) << found;
  for (std::uint64_t missing : {0u, 2013u, 2028u}) EXPECT_FALSE(periods.Get(missing)) << missing;
  const auto p2020 = *periods.Get(2020);
  EXPECT_EQ(p2020.Name, "2020");
  EXPECT_EQ(p2020.Duration, "год");
  // The end is inclusive and lies one nanosecond before the next start, so neighbouring years
  // leave no gap and do not overlap.
  EXPECT_EQ(p2020.DateEnd + std::chrono::nanoseconds(1), periods.Get(2021)->DateStart);
  const auto options = periods.Options();
  ASSERT_EQ(options.size(), 14u);
  // The label joins name and duration; the value sent back by a form is the id as text.
  EXPECT_EQ(options.front().Label, "2014 год");
  EXPECT_EQ(options.front().Value, "2014");

  // Scan tells two failures apart. A whole number without a period, even a negative one, is "not
  // found"; a fraction, an empty string or a NULL is not a period value at all.
  struct Case {
    std::optional<std::string_view> value;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"2018", ""},
                                         {"2031", "Period not found"},
                                         {"-1", "Period not found"},
                                         {"2018.5", "Incompatible type for period"},
                                         {"", "Incompatible type for period"},
                                         {std::nullopt, "Incompatible type for period"}}) {
    SCOPED_TRACE(c.value.value_or("NULL"));
    if (c.error.empty())
      EXPECT_THAT(periods.Scan(c.value), IsOk());
    else
      EXPECT_THAT(periods.Scan(c.value), IsError(c.error));
  }
}

// A scheme is found by name if one is given, otherwise by id: id 0 with the right name works, and
// id 1 with another name is refused. The pattern is checked when the scheme is made, so a bad one
// fails before any number is issued.
TEST(Numbering, SchemesByNameOrIdAndSafePatterns) {
  namespace nb = components::procedure::numbering;
  EXPECT_EQ(nb::OptList(),
            (std::map<std::string, std::uint64_t>{{"Автонумерация потребностей внутри группы потребностей", 1}}));
  // 257 characters is the first length past the limit. In the include case 1:4 is line and column:
  // "{% " takes three characters, so the tag name starts at the fourth.
  struct Case {
    lib::demands::Nv setting;
    std::string error;  // empty: the group scheme
  };
  for (const Case& c : std::vector<Case>{
           {{.Id = 1}, ""},
           {{.Id = 1, .Name = "demands_by_group_increment", .Pattern = "{{ period }}/{{ seq }}"}, ""},
           {{.Id = 0, .Name = "demands_by_group_increment"}, ""},
           {{.Id = 2}, "Numbering not found"},
           {{.Id = 1, .Name = "other"}, "Numbering not found"},
           {{.Id = 1, .Pattern = "{% include \"../../etc/passwd\" %}"},
            "numbering:1:4: template name '../../etc/passwd' is not allowed"},
           {{.Id = 1, .Pattern = std::string(257, 'x')}, "Шаблон номера длиннее 256 символов"},
           {{.Id = 1, .Pattern = "{{ seq"}, ""},
       }) {
    SCOPED_TRACE(c.setting.Pattern);
    auto made = nb::NewNumbering(c.setting);
    // Handled apart because its error field is empty, which would otherwise mean success; only the
    // refusal is checked, not its wording.
    if (c.setting.Pattern == "{{ seq") {
      EXPECT_FALSE(made);  // an unclosed tag is refused with the engine's text
      continue;
    }
    if (c.error.empty()) {
      ASSERT_THAT(made, IsOk());
      EXPECT_EQ(made->Name, "demands_by_group_increment");
      // The pattern is kept exactly as given, including an empty one; nothing is filled in by
      // default.
      EXPECT_EQ(made->Pattern, c.setting.Pattern);
      EXPECT_TRUE(made->Context.empty());
    } else {
      EXPECT_THAT(made, IsError(c.error));
    }
  }
}

}  // namespace
