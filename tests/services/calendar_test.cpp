/*
 * Checks working-day arithmetic, the year grid, the rewriting of the calendar's JSON file and the
 * same answers given over RPC. One group of tests drives the calendar object directly with lists
 * held in memory; the other writes a file, loads it, serves it on loopback and asks through the
 * typed client. The fixtures share environment variables that are saved and restored per suite,
 * and each test has a temporary folder of its own. The service zone differs from the process zone,
 * so an answer computed in the wrong one shows up as a wrong day or offset.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/hdates/hdates.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "services/calendar/client.h"
#include "services/calendar/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace cal = services::calendar;
using namespace std::chrono;
using cal::LocalDay;
using cal::LocalTime;

LocalDay Day(int y, unsigned m, unsigned d) { return LocalDay(year{y} / month{m} / day{d}); }

// A file that cannot be opened reads as an empty string, so it shows up as a mismatch in the
// caller's comparison and not as an error here.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A system zone with summer time, a process zone far from it, and a folder of its own for the
// calendar file.
class CalendarEnv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The old values are copied before the first setenv, since the pointer getenv returns may not
    // outlive a change to the environment. A variable that is unset leaves its optional empty.
    for (auto& [name, saved] : saved_)
      if (const char* v = std::getenv(name)) saved = v;
    ::setenv(lib::hdates::kZoneVariable, "Europe/Berlin", 1);
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
  }
  static void TearDownTestSuite() {
    for (auto& [name, saved] : saved_) {
      if (saved)
        ::setenv(name, saved->c_str(), 1);
      else
        ::unsetenv(name);
      // The array is shared by the suites derived from this class, and saving writes nothing for
      // an unset variable; a leftover value would be restored for a suite that started without it.
      saved.reset();
    }
    ::tzset();
  }

  // mkdtemp replaces the X characters inside templ's own buffer, so dir_ is taken from templ after
  // the call.
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "calendar-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    file_ = dir_ / "calendar.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<cal::Calendar> Make(cal::CalendarFile lists) { return cal::Calendar::FromFile(lists, file_); }

  static inline std::pair<const char*, std::optional<std::string>> saved_[] = {{"TZ", {}},
                                                                               {lib::hdates::kZoneVariable, {}}};
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

class CalendarDaysTest : public CalendarEnv {};

// The start day itself is not counted, whether it is a working day or a holiday, and a listed work
// day overrides the weekend in both directions.
TEST_F(CalendarDaysTest, WorkDayArithmetic) {
  struct Case {
    const char* name;
    cal::CalendarFile lists;
    LocalTime from;
    int days;  // negative: subtract
    LocalTime want;
  };
  const auto t = [](int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
    return LocalTime(Day(y, m, d)) + hours(hh) + minutes(mm);
  };
  // With empty lists New Year's Day is an ordinary working day: from Friday 29.12.2017 three days
  // on are Monday the 1st, Tuesday the 2nd and Wednesday the 3rd of January. In the last row five
  // listed weekdays join two weekends, so one day after Friday the 9th is Monday the 19th.
  const std::vector<Case> cases = {
      {"a Friday plus one skips the weekend", {}, t(2018, 3, 9), 1, t(2018, 3, 12)},
      {"a Monday minus one is the Friday before", {}, t(2018, 3, 12), -1, t(2018, 3, 9)},
      {"a listed Thursday is skipped", {{"08.03.2018"}, {}}, t(2018, 3, 7), 1, t(2018, 3, 9)},
      {"from a holiday: the first working day after", {{"08.03.2018"}, {}}, t(2018, 3, 8), 1, t(2018, 3, 9)},
      {"a working day never gives itself", {}, t(2018, 3, 7), 1, t(2018, 3, 8)},
      {"a listed Saturday is a working day", {{}, {"10.03.2018"}}, t(2018, 3, 9), 1, t(2018, 3, 10)},
      {"a listed Sunday counts backwards too", {{}, {"11.03.2018"}}, t(2018, 3, 12), -1, t(2018, 3, 11)},
      {"across the end of a year", {}, t(2017, 12, 29), 3, t(2018, 1, 3)},
      {"back across the start of a year", {}, t(2018, 1, 1), -1, t(2017, 12, 29)},
      {"the time of day is kept", {}, t(2018, 3, 9, 15, 30), 2, t(2018, 3, 13, 15, 30)},
      {"kept across the change to summer time", {}, t(2018, 3, 23, 2, 30), 2, t(2018, 3, 27, 2, 30)},
      {"a holiday list of a whole week",
       {{"12.03.2018", "13.03.2018", "14.03.2018", "15.03.2018", "16.03.2018"}, {}},
       t(2018, 3, 9),
       1,
       t(2018, 3, 19)},
  };
  for (const auto& c : cases) {
    auto calendar = Make(c.lists);
    // The number is negated before the cast, because converting a negative int straight to an
    // unsigned type would wrap to a huge count. A row with 0 would go to SubWorkDays.
    auto got = c.days > 0 ? calendar->AddWorkDays(c.from, static_cast<std::uint64_t>(c.days))
                          : calendar->SubWorkDays(c.from, static_cast<std::uint64_t>(-c.days));
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(cal::FormatDayTime(*got), cal::FormatDayTime(c.want)) << c.name;
  }
}

TEST_F(CalendarDaysTest, DayTests) {
  // One bad entry is no date at all, the other is well formed but names a day February does not
  // have. Neither may spoil the valid entry beside them.
  auto calendar = Make({{"08.03.2018", "bad", "31.02.2018"}, {"10.03.2018"}});
  EXPECT_TRUE(calendar->IsHoliday(Day(2018, 3, 8)));    // listed Thursday
  EXPECT_FALSE(calendar->IsHoliday(Day(2018, 3, 9)));   // Friday
  EXPECT_FALSE(calendar->IsHoliday(Day(2018, 3, 10)));  // listed Saturday
  EXPECT_TRUE(calendar->IsHoliday(Day(2018, 3, 11)));   // Sunday
  // Dates that do not read mark nothing and are dropped from the file.
  EXPECT_EQ(calendar->Snapshot().Holidays, std::vector<std::string>{"08.03.2018"});
  EXPECT_FALSE(calendar->AddWorkDays(LocalTime(Day(2018, 3, 9)), cal::Calendar::kMaxDays + 1));
}

TEST_F(CalendarDaysTest, ParamsReadTheWallClockOfTheirOwnZone) {
  lib::sql::Date d;
  // Late on a Friday in New York is already Saturday in Berlin; the Friday counts.
  ASSERT_TRUE(d.UnmarshalJSON("\"2018-03-09T23:30:00.25-05:00\""));
  // 23:30 at -05:00 is 05:30 on Saturday the 10th in Berlin. Normalising keeps the written clock
  // reading and drops the sender's offset, so the day stays the 9th.
  cal::request::CalendarParams p{.Date = d};
  EXPECT_EQ(cal::FormatDayTime(p.Normalised()), "09.03.2018 23:30:00");
  // Midnight in any zone is that day's local midnight.
  auto local = cal::FromLocal(p.Normalised());
  EXPECT_EQ(local.Offset(), 3600);
  // Midnight at +10:00 on 1 July is 16:00 on 30 June in Berlin, so converting the instant would
  // land on the day before. The wall clock is read first and then given Berlin's summer offset of
  // two hours.
  ASSERT_TRUE(d.UnmarshalJSON("\"2018-07-01T00:00:00+10:00\""));
  auto summer = cal::FromLocal(cal::ToLocal(d));
  EXPECT_EQ(summer.Offset(), 7200);
  EXPECT_EQ(*summer.MarshalJSON(), "\"2018-07-01T00:00:00+02:00\"");
}

TEST_F(CalendarDaysTest, YearGridOf2018) {
  auto calendar = Make({{"08.03.2018"}, {}});
  auto grid = calendar->BuildYearCalendar(2018);
  ASSERT_TRUE(grid) << grid.error().Text();
  ASSERT_EQ(grid->Monthes.size(), 12u);
  EXPECT_EQ(grid->Monthes[0].Name, "Январь");
  EXPECT_EQ(grid->Monthes[11].Name, "Декабрь");

  const auto& january = grid->Monthes[0].Dates;
  ASSERT_FALSE(january.empty());
  EXPECT_EQ(january.front().Number, 0);
  ASSERT_EQ(january.front().Dates.size(), 7u);
  EXPECT_FALSE(january.front().Dates[0].Date.IsZero());  // 1 January is a Monday: no padding
  // The last week of January is padded up to Saturday and gets no Sunday cell, so it has six
  // cells. The same calendar week goes on in February under the same number, there with three
  // leading empty cells and four days.
  const auto& last = january.back();
  ASSERT_EQ(last.Dates.size(), 6u);  // Monday 29th to Wednesday 31st, then Thursday to Saturday empty
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(last.Dates[i].Date.IsZero()) << i;

  const auto& february = grid->Monthes[1].Dates.front();
  EXPECT_EQ(february.Number, last.Number);
  ASSERT_EQ(february.Dates.size(), 7u);  // three empty cells, then Thursday 1st to Sunday 4th
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(february.Dates[i].Date.IsZero()) << i;
  EXPECT_EQ(february.Dates[3].Date, cal::FromLocal(LocalTime(Day(2018, 2, 1))));

  // 2018 has 52 full weeks and one extra Monday, so 104 weekend days; 8 March is a Thursday and
  // adds one. Empty cells are skipped first, or the total would exceed 365.
  int days = 0, holidays = 0;
  for (const auto& m : grid->Monthes)
    for (const auto& w : m.Dates)
      for (const auto& c : w.Dates) {
        if (c.Date.IsZero()) continue;
        ++days;
        holidays += c.IsHoliday ? 1 : 0;
      }
  EXPECT_EQ(days, 365);
  EXPECT_EQ(holidays, 104 + 1);  // weekends and 8 March
}

TEST_F(CalendarDaysTest, TogglesRewriteTheFile) {
  auto calendar = Make({});
  struct Step {
    LocalDay day;
    const char* file;
  };
  // The steps build on each other, so their order matters. Wednesday the 7th goes into Holidays
  // and Sunday the 11th into WorkDays; toggling the same day again takes its entry out and does
  // not add one to the other list.
  for (const auto& s : std::initializer_list<Step>{
           {Day(2018, 3, 7), R"({"Holidays":["07.03.2018"],"WorkDays":[]})"},
           {Day(2018, 3, 11), R"({"Holidays":["07.03.2018"],"WorkDays":["11.03.2018"]})"},
           {Day(2018, 3, 7), R"({"Holidays":[],"WorkDays":["11.03.2018"]})"},
           {Day(2018, 3, 11), R"({"Holidays":[],"WorkDays":[]})"},
       }) {
    bool was = calendar->IsHoliday(s.day);
    ASSERT_TRUE(calendar->ToggleHoliday(s.day));
    EXPECT_NE(calendar->IsHoliday(s.day), was);
    EXPECT_EQ(ReadFile(file_), s.file);
  }
  // The mask strips the file type from st_mode and leaves the permission bits: the owner may
  // write, others may read.
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only the calendar file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);

  auto reloaded = cal::Calendar::Load(file_);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ((*reloaded)->Snapshot().Holidays, std::vector<std::string>{});
}

TEST_F(CalendarDaysTest, AnInterruptedRewriteLeavesTheLastGoodFile) {
  auto calendar = Make({});
  ASSERT_TRUE(calendar->ToggleHoliday(Day(2018, 3, 7)));
  const std::string good = ReadFile(file_);
  // What a crash between writing and renaming leaves behind: a partial temporary file.
  std::ofstream(dir_ / ".calendar.json.Ab12Cd") << R"({"Holidays":["07.0)";
  auto loaded = cal::Calendar::Load(file_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_TRUE((*loaded)->IsHoliday(Day(2018, 3, 7)));

  // A write that cannot complete is the toggle's error; the file keeps its last text and the
  // day stays toggled in memory.
  auto blocked = cal::Calendar::FromFile({}, dir_ / "taken");
  // A non-empty directory at the target path cannot be replaced by renaming a file over it, so the
  // rewrite cannot finish.
  std::filesystem::create_directory(dir_ / "taken");
  std::ofstream(dir_ / "taken" / "x") << "keeps the folder non-empty";
  auto toggled = blocked->ToggleHoliday(Day(2018, 3, 7));
  ASSERT_FALSE(toggled);
  EXPECT_TRUE(blocked->IsHoliday(Day(2018, 3, 7)));
  // This is the first calendar's file, which the failed write of the second must not disturb. The
  // loop after it expects no temporary file named after the blocked target.
  EXPECT_EQ(ReadFile(file_), good);
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".taken")) << e.path();
}

TEST_F(CalendarDaysTest, LoadingFailures) {
  auto missing = cal::Calendar::Load(dir_ / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("Error reading config")) << missing.error().Text();
  std::ofstream(file_) << "{\"Holidays\": [";
  auto broken = cal::Calendar::Load(file_);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("Error parsing config")) << broken.error().Text();
}

TEST_F(CalendarDaysTest, AMissingFileStopsTheService) {
  ::setenv(cal::kConfigVariable, (dir_ / "absent.json").c_str(), 1);
  // EXPECT_EXIT runs the block in a child process, which inherits the variable set above. The
  // child must exit with code 1, and the pattern is matched against what it wrote to stderr.
  EXPECT_EXIT(
      {
        auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
        cal::InitServer(**l, {});
      },
      ::testing::ExitedWithCode(1), "Error reading config");
  std::ofstream(file_) << "not json";
  ::setenv(cal::kConfigVariable, file_.c_str(), 1);
  EXPECT_EXIT(
      {
        auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
        cal::InitServer(**l, {});
      },
      ::testing::ExitedWithCode(1), "Error parsing config");
  ::unsetenv(cal::kConfigVariable);
}

// The service on a free loopback port, reached through its typed client.
class CalendarServiceTest : public CalendarEnv {
 protected:
  // Order matters: the file must exist before Load, the methods are registered before serving
  // starts, and the client asks for the name the service was started under.
  void SetUp() override {
    CalendarEnv::SetUp();
    std::ofstream(file_) << FileText();
    auto loaded = cal::Calendar::Load(file_);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    service_ = std::make_unique<cal::Server>(std::move(*loaded));
    server_.Register(service_->Methods());
    auto started = services_.Serve(
        "calendar", [this](lib::rpc::Listener& l) { server_.Serve(l); }, [this] { server_.Stop(); });
    ASSERT_TRUE(started) << started.error().Text();
    rpc_ = services_.Rpc("calendar");
    client_ = std::make_unique<cal::Client>(rpc_);
  }
  // The serving callback uses server_ through this, so it is stopped before the folder goes and
  // the members are destroyed.
  void TearDown() override {
    services_.Stop();
    CalendarEnv::TearDown();
  }

  virtual std::string FileText() const { return R"({"Holidays":["08.03.2018"],"WorkDays":[]})"; }

  // UnmarshalJSON expects a JSON string, so the quotes are added here. A function that returns a
  // value cannot hold a fatal assertion; unreadable text marks the test as failed and the date is
  // still returned.
  static lib::sql::Date Rfc(std::string_view text) {
    lib::sql::Date d;
    EXPECT_TRUE(d.UnmarshalJSON("\"" + std::string(text) + "\"")) << text;
    return d;
  }

  std::unique_ptr<cal::Server> service_;
  lib::rpc::server::Server server_;
  testsupport::Loopback services_;
  std::shared_ptr<lib::rpc::client::Client> rpc_;
  std::unique_ptr<cal::Client> client_;
};

TEST_F(CalendarServiceTest, ClientMethodsAnswerLocalTimes) {
  // Midnight of Friday in Moscow is still the holiday Thursday in Berlin, whose day counts.
  auto [next, ok] = client_->GetNextWorkday(Rfc("2018-03-09T00:00:00+03:00"));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(next, cal::FromLocal(LocalTime(Day(2018, 3, 9))));

  auto [after_holiday, ok2] = client_->AddWorkdays(1, Rfc("2018-03-07T10:00:00Z"));
  ASSERT_TRUE(ok2);
  EXPECT_EQ(after_holiday, cal::FromLocal(LocalTime(Day(2018, 3, 9))));

  auto [prev, ok3] = client_->GetPrevWorkday(Rfc("2018-03-12T00:00:00+01:00"));
  ASSERT_TRUE(ok3);
  EXPECT_EQ(prev, cal::FromLocal(LocalTime(Day(2018, 3, 9))));

  auto [kept, ok4] = client_->AddWorkdaysPreserveTime(2, Rfc("2018-03-09T15:30:00+01:00"));
  ASSERT_TRUE(ok4);
  EXPECT_EQ(kept, cal::FromLocal(LocalTime(Day(2018, 3, 13)) + hours(15) + minutes(30)));

  // The client turns answers into dates with an offset, while the bare stub shows the reply
  // itself: a day and time as text with no zone.
  lib::rpc::client::Stub<cal::api::Api> stub(rpc_);
  EXPECT_THAT(stub.Call<cal::api::AddWorkDaysPreserveTime>({.Days = 2, .Date = Rfc("2018-03-09T15:30:00+01:00")}),
              testing::Optional(std::string("13.03.2018 15:30:00")));
  EXPECT_THAT(stub.Call<cal::api::IsHoliday>({.Date = Rfc("2018-03-08T12:00:00Z")}), testing::Optional(true));
  EXPECT_THAT(stub.Call<cal::api::IsWorkday>({.Date = Rfc("2018-03-08T12:00:00Z")}), testing::Optional(false));
}

// A count of zero, a date left unset and a negative year are refused, and the message names the
// parameter type that failed. Beside the error the client returns FailureTime, so the first half
// of the pair is no usable date.
TEST_F(CalendarServiceTest, InvalidParamsAreRefused) {
  auto [zero_days, status] = client_->AddWorkdays(0, Rfc("2018-03-09T00:00:00Z"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "Invalid params: calendar.CalendarIntervalParams");
  EXPECT_EQ(zero_days, cal::FailureTime());

  auto [zero_date, status2] = client_->SubWorkdays(1, lib::sql::Date());
  ASSERT_FALSE(status2);
  EXPECT_EQ(status2.error().Text(), "Invalid params: calendar.CalendarIntervalParams");

  auto year = client_->BuildYearCalendar(-1);
  ASSERT_FALSE(year);
  EXPECT_EQ(year.error().Text(), "Invalid params: calendar.YearParams");
}

TEST_F(CalendarServiceTest, YearCalendarTravelsWithItsMemberNames) {
  auto months = client_->BuildYearCalendar(2018);
  ASSERT_TRUE(months) << months.error().Text();
  ASSERT_EQ(months->size(), 12u);
  const auto& first = (*months)[0].Dates.front().Dates.front();
  EXPECT_EQ(*first.Date.MarshalJSON(), "\"2018-01-01T00:00:00+01:00\"");
  EXPECT_TRUE((*months)[0].Dates.back().Dates.back().Date.IsZero());

  // The raw reply pins the member names and the year 1 text of an empty cell. January 2018 has
  // five weeks, so week 4, cell 5 is the empty Saturday after the 31st; week 1 of March starts on
  // the 5th, so its cell 3 is the 8th.
  nlohmann::json raw;
  ASSERT_THAT(testsupport::CallJson(*rpc_, "calendar.BuildYearCalendar", {{"y", 2018}}, &raw), testsupport::IsOk());
  EXPECT_EQ(raw["Monthes"][2]["Name"], "Март");
  EXPECT_EQ(raw["Monthes"][0]["Dates"][4]["Dates"][5]["Date"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(raw["Monthes"][2]["Dates"][1]["Dates"][3]["IsHoliday"], true);  // Thursday 8 March
}

TEST_F(CalendarServiceTest, BrowserToggle) {
  struct Allowed {
    bool HasAccess(std::string_view right) const { return right == cal::kToggleRight; }
  };
  struct Refused {
    bool HasAccess(std::string_view) const { return false; }
  };
  const std::string before = ReadFile(file_);
  EXPECT_EQ(client_->Request(Refused{}, "ToggleHoliday", R"({"d":"07.03.2018"})"),
            nlohmann::json({{"Error", "forbidden"}}));
  EXPECT_EQ(ReadFile(file_), before);

  // The 7th is stored ahead of the 8th though it was added later, and the second toggle, made
  // through the method directly, brings back the first text.
  EXPECT_EQ(client_->Request(Allowed{}, "ToggleHoliday", R"({"d":"07.03.2018"})"),
            nlohmann::json({{"Success", "07.03.2018"}}));
  EXPECT_EQ(ReadFile(file_), R"({"Holidays":["07.03.2018","08.03.2018"],"WorkDays":[]})");
  EXPECT_EQ(client_->ToggleHoliday(Allowed{}, R"({"d":"07.03.2018"})"), nlohmann::json({{"Success", "07.03.2018"}}));
  EXPECT_EQ(ReadFile(file_), R"({"Holidays":["08.03.2018"],"WorkDays":[]})");

  // An array for the root, a date in another format, a number for the date, no text and a missing
  // member must each give a non-empty Error and leave the file alone.
  for (std::string_view bad : {R"([1])", R"({"d":"2018-03-07"})", R"({"d":5})", "", R"({})"}) {
    auto answer = client_->Request(Allowed{}, "ToggleHoliday", bad);
    ASSERT_TRUE(answer.contains("Error")) << bad;
    EXPECT_FALSE(answer["Error"].get<std::string>().empty()) << bad;
  }
  EXPECT_EQ(ReadFile(file_), R"({"Holidays":["08.03.2018"],"WorkDays":[]})");
  EXPECT_EQ(client_->Request(Allowed{}, "BuildYearCalendar", R"({"y":2018})"), nlohmann::json::object());
}

// Deadlines as the task engine and the approvals ask for them: "now" as a UTC instant, days of
// the Moscow calendar with the New Year holidays, the process itself running in UTC.
class WorkDeadlines : public CalendarServiceTest {
 protected:
  // The base version must run first: it saves the original variables, which the inherited
  // tear-down restores, and sets Berlin, which is then replaced.
  static void SetUpTestSuite() {
    CalendarServiceTest::SetUpTestSuite();
    ::setenv(lib::hdates::kZoneVariable, "Europe/Moscow", 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // 1 January 2027 is a Friday. With the 4th to the 8th listed and Saturday the 9th made a working
  // day, the first working day after 31 December is the 9th.
  std::string FileText() const override {
    return R"({"Holidays":["01.01.2027","04.01.2027","05.01.2027","06.01.2027","07.01.2027","08.01.2027"],)"
           R"("WorkDays":["09.01.2027"]})";
  }
};

TEST_F(WorkDeadlines, TaskDeadlinesKeepTheMoscowTimeOfDay) {
  struct Case {
    const char* name;
    const char* now;  // UTC
    std::uint64_t days;
    const char* due;  // UTC
  };
  // Second row: 22:30 UTC on Friday is 01:30 on Saturday the 12th in Moscow; one working day on is
  // Monday the 14th at 01:30, which is 22:30 UTC on the 13th. Counting from the UTC Friday would
  // end a day later.
  const Case cases[] = {
      {"Tuesday 03:50 in Moscow, the UTC day the same", "2026-12-29T00:50:18Z", 3, "2027-01-09T00:50:18Z"},
      {"Saturday 01:30 in Moscow, still Friday in UTC", "2026-12-11T22:30:00Z", 1, "2026-12-13T22:30:00Z"},
      {"Friday 23:59 in Moscow, Friday in both", "2026-12-11T20:59:00Z", 1, "2026-12-14T20:59:00Z"},
      {"Monday 00:00 in Moscow, Sunday in UTC", "2026-12-13T21:00:00Z", 1, "2026-12-14T21:00:00Z"},
      {"Tuesday 00:10 UTC", "2026-12-15T00:10:00Z", 1, "2026-12-16T00:10:00Z"},
      {"Thursday 31.12 00:30 in Moscow, Wednesday in UTC", "2026-12-30T21:30:00Z", 1, "2027-01-08T21:30:00Z"},
      {"the holiday Friday 01.01 in Moscow, Thursday in UTC", "2026-12-31T22:30:00Z", 2, "2027-01-10T22:30:00Z"},
      {"the working Saturday 09.01 in Moscow", "2027-01-08T21:00:00Z", 1, "2027-01-10T21:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [due, ok] = client_->AddWorkdaysPreserveTime(c.days, Rfc(c.now));
    ASSERT_THAT(ok, testsupport::IsOk());
    EXPECT_EQ(due.At(), Rfc(c.due).At()) << *due.MarshalJSON();
    EXPECT_EQ(due.Offset(), 3 * 3600);
  }
}

TEST_F(WorkDeadlines, DayAnswersAreMoscowMidnights) {
  struct Case {
    const char* name;
    const char* now;   // UTC
    int days;          // negative: before
    const char* want;  // UTC
  };
  // A Moscow midnight is 21:00 UTC on the day before, so the wanted values look one date early.
  // Going back from Monday 4 January passes the weekend and the holiday on the 1st and stops at 31
  // December, written as 30 December 21:00 UTC.
  const Case cases[] = {
      {"Saturday 01:30 in Moscow, still Friday in UTC", "2026-12-11T22:30:00Z", 1, "2026-12-13T21:00:00Z"},
      {"Friday 23:59 in Moscow", "2026-12-11T20:59:00Z", 1, "2026-12-13T21:00:00Z"},
      {"Thursday 31.12 00:30 in Moscow", "2026-12-30T21:30:00Z", 1, "2027-01-08T21:00:00Z"},
      {"Monday 11.01 00:30 in Moscow, the day before is Saturday's work", "2027-01-10T21:30:00Z", -1,
       "2027-01-08T21:00:00Z"},
      {"Monday 04.01 00:30 in Moscow, a holiday", "2027-01-03T21:30:00Z", -1, "2026-12-30T21:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [at, ok] = c.days > 0 ? client_->AddWorkdays(static_cast<std::uint64_t>(c.days), Rfc(c.now))
                               : client_->SubWorkdays(static_cast<std::uint64_t>(-c.days), Rfc(c.now));
    ASSERT_THAT(ok, testsupport::IsOk());
    EXPECT_EQ(at.At(), Rfc(c.want).At()) << *at.MarshalJSON();
  }
}

}  // namespace
