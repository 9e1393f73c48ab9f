/*
 * Exercises the helpers for file extensions, SHA-256 digests, random values, Russian relative
 * times and errors that carry a stack. The interval tests run in a fixture that pins the time zone
 * and puts it back, since TZ belongs to the whole process. For the error test, Make creates errors
 * in three ways from one function, and Lines, FrameLineForm and Address take the stack text apart
 * so that frames can be compared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/filepath/filepath.h"
#include "lib/hash/hash.h"
#include "lib/hdates/hdates.h"
#include "lib/random/random.h"

namespace {

TEST(Ext, Table) {
  struct Case {
    std::string path, want;
  };
  // The result is in lower case, Cyrillic included, and aliases are unified: .tgz and .tar.gzip
  // both give .tar.gz. A second suffix is kept after .tar, whereas "a.b.c" gives ".c". A dot in a
  // directory name does not count, but the leading dot of ".hidden" does.
  const std::vector<Case> cases = {
      {"Report.PDF", ".pdf"},      {"backup.TAR.GZ", ".tar.gz"},
      {"a.tgz", ".tar.gz"},        {"a.tar.gzip", ".tar.gz"},
      {"a.tar.bzip2", ".tar.bz2"}, {"a.TBZ", ".tar.bz2"},
      {"a.tb2", ".tar.bz2"},       {"x.tar.Z", ".tar.z"},
      {"x.tar.xz", ".tar.xz"},     {"x.tar.7z", ".tar.7z"},
      {"dir.old/readme", ""},      {"archive.tar", ".tar"},
      {"Отчёт.ДОКX", ".докx"},     {"", ""},
      {"dir/.hidden", ".hidden"},  {"a.b.c", ".c"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::filepath::Ext(c.path), c.want) << c.path;
}

bool IsHexDigest(const std::string& s) {
  // 64 digits stand for the 32 bytes of the digest; upper-case letters are refused.
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Hash, DigestsAndUniqueValues) {
  EXPECT_EQ(lib::hash::FromString(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(lib::hash::FromString("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto a = lib::hash::Uniq(), b = lib::hash::Uniq();
  EXPECT_TRUE(IsHexDigest(a)) << a;
  EXPECT_TRUE(IsHexDigest(b)) << b;
  EXPECT_NE(a, b);
}

TEST(Random, StringsUseTheAlphabet) {
  EXPECT_EQ(lib::random::String(0), "");
  const auto s = lib::random::String(2000);
  ASSERT_EQ(s.size(), 2000u);
  EXPECT_EQ(s.find_first_not_of(lib::random::kAlphabet), std::string::npos);
  // 2000 draws over 62 letters miss one only with negligible chance.
  EXPECT_EQ(std::set<char>(s.begin(), s.end()).size(), 62u);
  EXPECT_NE(lib::random::String(20), lib::random::String(20));
}

TEST(Random, IntStaysInRangeAcrossThreads) {
  EXPECT_EQ(lib::random::Int(5, 5), 5);
  // Reversed bounds give the lower argument back instead of failing.
  EXPECT_EQ(lib::random::Int(5, 4), 5);
  // The call itself is the check, since any std::int64_t satisfies the comparison. The span holds
  // 2^64 values, one more than std::uint64_t can express.
  EXPECT_GE(lib::random::Int(INT64_MIN, INT64_MAX), INT64_MIN);  // full span must not overflow
  std::vector<std::thread> threads;
  // Sized before the threads start, so the sets never move while threads hold references to them.
  // Each thread writes to its own set, and the sets are read after the joins, so no lock is
  // needed.
  std::vector<std::set<std::int64_t>> seen(4);
  for (auto& s : seen) {
    threads.emplace_back([&s] {
      for (int i = 0; i < 2000; ++i) s.insert(lib::random::Int(-3, 3));
    });
  }
  for (auto& t : threads) t.join();
  // With seven possible values, 2000 draws miss one with negligible chance; both ends are
  // included.
  for (const auto& s : seen) EXPECT_EQ(s, (std::set<std::int64_t>{-3, -2, -1, 0, 1, 2, 3}));
}

// Local times are pinned to Moscow (UTC+3, no summer time) for the interval tests.
class HumanReadableInterval : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied before setenv, which may invalidate the text that getenv returned.
    if (had_tz_) old_tz_ = tz;
    // POSIX gives the offset to add to local time to reach UTC, so "MSK-3" is three hours ahead of
    // it.
    setenv("TZ", "MSK-3", 1);
    tzset();
  }
  void TearDown() override {
    // A variable that was unset must be removed again, as an empty TZ is not the same as none.
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // A local Moscow wall-clock moment.
  static lib::hdates::Clock::time_point At(int year, int month, int day, int h, int m, int s) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: March 2024 is 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    // mktime reads the current zone, so At gives Moscow moments only after SetUp has run.
    return lib::hdates::Clock::from_time_t(std::mktime(&tm));
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(HumanReadableInterval, Table) {
  using namespace std::chrono;
  const auto now = At(2024, 3, 15, 14, 30, 0);
  struct Case {
    lib::hdates::Clock::time_point dt;
    std::string want;
  };
  // Ten minutes exactly, and any future moment tried here, still count as just now; one second
  // more gives words. Minutes are rounded down, 21:40 to twenty-one. From one hour on the calendar
  // day decides: with now at 14:30, 14 h 29 min back is 00:01 today, and a minute earlier the full
  // date appears.
  const std::vector<Case> cases = {
      {now - seconds(30), "Только что"},
      {now - minutes(10), "Только что"},
      {now + hours(5), "Только что"},
      {now - minutes(10) - seconds(1), "десять минут назад"},
      {now - minutes(21) - seconds(40), "двадцать одна минута назад"},
      {now - minutes(59) - seconds(59), "пятьдесят девять минут назад"},
      {now - hours(1), "Сегодня в 13:30:00"},
      {now - hours(2), "Сегодня в 12:30:00"},
      {now - hours(14) - minutes(29), "Сегодня в 00:01:00"},
      {now - hours(14) - minutes(30), "15.03.2024 00:00:00"},  // before 00:00:00.01
      {now - days(3), "12.03.2024 14:30:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::hdates::HumanReadableInterval(c.dt, now), c.want);

  // Two hours ago, but yesterday.
  const auto early = At(2024, 3, 15, 1, 0, 0);
  EXPECT_EQ(lib::hdates::HumanReadableInterval(early - hours(2), early), "14.03.2024 23:00:00");
}

TEST_F(HumanReadableInterval, UsesTheSystemClock) {
  EXPECT_EQ(lib::hdates::HumanReadableInterval(lib::hdates::Clock::now()), "Только что");
}

// "file:line function(0xaddress)".
bool FrameLineForm(const std::string& l) {
  // For "a.cpp:12 f(0x1f)" the marks are colon 5, blank 8 and open 10, which gives line "12" and
  // addr "1f". The address is sought from the end because a function name may contain parentheses
  // itself.
  const auto colon = l.find(':');
  const auto blank = l.find(' ', colon == std::string::npos ? 0 : colon);
  const auto open = l.rfind("(0x");
  // Must come before the substr calls, whose arithmetic is meaningless with npos.
  if (colon == 0 || colon == std::string::npos || blank == std::string::npos || open == std::string::npos) {
    return false;
  }
  const auto line = l.substr(colon + 1, blank - colon - 1);
  const auto addr = l.substr(open + 3, l.size() - open - 4);
  return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos && !addr.empty() &&
         addr.find_first_not_of("0123456789abcdef") == std::string::npos && l.back() == ')' && open >= blank;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

enum class Maker { kNew, kRaw, kWrap };

// One function makes all three so that the frames from the test outward match.
__attribute__((noinline)) base::Error Make(Maker m) {
  base::Error e;
  switch (m) {
    case Maker::kNew:
      e = lib::errors::New("broken");
      break;
    case Maker::kRaw:
      e = lib::errors::Raw("broken", 1);
      break;
    case Maker::kWrap:
      e = lib::errors::Wrap(base::Error("inner", "old stack"));
      break;
  }
  // This barrier emits no instruction but leaves something to do after the calls. A call turned
  // into a tail jump would take Make's own frame off the stack.
  asm volatile("" ::: "memory");
  return e;
}

// Parsing in base 16 stops at the closing parenthesis.
std::uintptr_t Address(const std::string& line) { return std::stoull(line.substr(line.rfind("(0x") + 3), nullptr, 16); }

TEST(Errors, TextIsTheMessageAndStackStartsAtTheCaller) {
  std::vector<base::Error> made;
  // One call site serves all three errors. Separate calls would have different return addresses,
  // and the frame comparisons below would fail.
  for (const auto m : {Maker::kNew, Maker::kRaw, Maker::kWrap}) made.push_back(Make(m));

  EXPECT_EQ(made[0].Text(), "broken");
  EXPECT_EQ(made[2].Text(), "inner");
  const auto lines = Lines(made[0].Stack());
  ASSERT_GE(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_TRUE(FrameLineForm(l)) << l;
  // The first frame is the caller of New: an address inside Make.
  const auto make_start = reinterpret_cast<std::uintptr_t>(&Make);
  // A return address lies behind the call instruction, hence strictly above the start of Make;
  // 4096 bytes is the bound taken for its size.
  EXPECT_GT(Address(lines[0]), make_start);
  EXPECT_LT(Address(lines[0]) - make_start, 4096u);

  // Raw with skip 1 keeps Raw's own frame above Make's; Wrap starts like New.
  const auto raw = Lines(made[1].Stack());
  ASSERT_EQ(raw.size(), lines.size() + 1);
  // Frame 0 is left out because each case calls from another place inside Make. Raw has one extra
  // frame on top, so its raw[2] matches lines[1].
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(raw[i + 1], lines[i]);
  const auto wrapped = Lines(made[2].Stack());
  ASSERT_EQ(wrapped.size(), lines.size());
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(wrapped[i], lines[i]);
  EXPECT_NE(made[2].Stack(), "old stack");
}

}  // namespace
