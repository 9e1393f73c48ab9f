/*
 * Checks the job scheduler from its pure parts up to its effects on a real database. The first
 * tests call the parsers and the timing functions directly; the later ones build a Scheduler from
 * handles, a jobs list and options, then either let Run work in a thread or call a pass or Exec by
 * hand. The run tests share one ManualClock between schedulers, so job time moves by Advance while
 * the waits use real milliseconds, and Queue comes before Run because it stores the first run
 * times. Results are read back from tables, captured stderr, a Redis queue or an in-process
 * bridge, and the fixtures empty the tables they count before each test.
 */
#include "services/counters/scheduler/scheduler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <random>
#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/event_log/event_log.h"
#include "components/integration/outbox.h"
#include "components/integration/log.h"
#include "components/integration/polls.h"
#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "lib/crypto/url/url.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "platform/record/json.h"
#include "services/currency/cbr.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/redis.h"
#include "support/stderr_tap.h"
#include "tools/standins/bridge/standin.h"

namespace {

namespace js = services::counters::scheduler;
using namespace std::chrono_literals;
using testsupport::IsError;
using testsupport::IsOk;

// 18.12.2026 at the given UTC time of day.
js::Time SchedAt(std::chrono::nanoseconds time_of_day) {
  // Adds the offset to midnight UTC, so negative values reach into the day before: SchedAt(-1h) is
  // 17.12.2026 23:00 UTC, which SchedPlus3 turns into 02:00 local time on 18.12. The timing tests
  // lean on this to name local hours before 03:00.
  return js::Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 18)) + time_of_day;
}

// Local time three hours ahead of UTC, without changes.
std::chrono::seconds SchedPlus3(js::Time) { return 3h; }

// Reads each text and prints the value again. The printed form is normalised and need not match
// the input: "1.5h" becomes 90 minutes and prints as "1h30m0s", and "1500" is 1500 nanoseconds and
// prints as 1.5 microseconds with the micro sign U+00B5.
TEST(SchedulerDuration, ReadsAndPrintsTheNotation) {
  struct Case {
    std::string_view text;
    std::chrono::nanoseconds value;
    std::string_view printed;
  } cases[] = {
      {"3h30m", 3h + 30min, "3h30m0s"}, {"2h", 2h, "2h0m0s"},
      {"17h", 17h, "17h0m0s"},          {"0", 0ns, "0s"},
      {"1.5h", 90min, "1h30m0s"},       {"300ms", 300ms, "300ms"},
      {"1500", 1500ns, "1.5\u00b5s"},   {"10", 10ns, "10ns"},
      {"-2m", -2min, "-2m0s"},          {"1h0m1.25s", 1h + 1250ms, "1h0m1.25s"},
  };
  for (const auto& c : cases) {
    auto v = js::ParseDuration(c.text);
    ASSERT_THAT(v, IsOk()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
    EXPECT_EQ(js::FormatDuration(*v), c.printed) << c.text;
  }
  // The two long numbers guard against overflow. 9999999999h is about 3.6e22 nanoseconds and the
  // twenty-digit number is about 1e20, while a signed 64-bit count ends near 9.2e18, so both must
  // be refused and not wrap around. The others lack a number, use an unknown unit, end in digits
  // without a unit or carry two signs.
  for (std::string_view bad : {"", "h", "3", "3x", "1.h2", "9999999999h", "99999999999999999999", "--1s"}) {
    if (bad == "3") continue;  // a bare number is nanoseconds
    EXPECT_FALSE(js::ParseDuration(bad)) << bad;
  }
}

// Decoding is lenient record by record. The document has five keys of which "c" has a list where a
// duration belongs and "d" has no record at all, and neither stops the others from being read.
TEST(SchedulerJobsFile, DecodesEntriesAndDefaults) {
  auto file = js::DecodeJobs(R"(
a:
  name: Alpha
  timeout: 3h
  periodic: daily
  perform: Test
  active: true
  type: tolm
b:
  name: Beta
  timeout: 1500
  periodic: Daily
  active: yes
  type: pg
  perform: SELECT 1
c:
  name: Gamma
  timeout: [1, 2]
  active: true
  type: tolm
d:
e:
  name: Inactive
)");
  EXPECT_EQ(file.entries, 5u);  // the empty entry and the inactive one count
  // One fewer than the entries, because "d" yields no job. The jobs keep the order of the
  // document, so "e" stands at index 3 and not 4.
  ASSERT_EQ(file.jobs.size(), 4u);
  EXPECT_EQ(file.jobs[0].Name, "Alpha");
  EXPECT_TRUE(file.jobs[0].Daily());
  EXPECT_EQ(file.jobs[0].Timeout, 3h);
  EXPECT_EQ(file.jobs[1].Timeout, 1500ns);
  EXPECT_FALSE(file.jobs[1].Daily());  // "Daily" is periodic
  // The document says yes and not true; both spellings of a boolean are accepted.
  EXPECT_TRUE(file.jobs[1].Active);
  EXPECT_EQ(file.jobs[2].Name, "Gamma");  // a bad field leaves the rest of its record
  EXPECT_EQ(file.jobs[2].Timeout, 0ns);
  EXPECT_TRUE(file.jobs[2].Active);
  EXPECT_FALSE(file.jobs[3].Active);
  EXPECT_EQ(file.jobs[3].Type, "");

  // DecodeJobs hands back a plain JobsFile and no error, so a document that does not parse can be
  // told only by its count of zero entries.
  EXPECT_EQ(js::DecodeJobs("a: [unclosed").entries, 0u);
}

TEST(SchedulerJobsFile, PathFileAndMode) {
  const char* old = std::getenv("COUNTER_JOBS_CONFIG");
  // The text is copied before the first setenv, since changing the variable may invalidate the
  // pointer that getenv returned. Afterwards the old pointer serves only as a null test, to choose
  // between restoring the value and unsetting the variable, so that later tests see the
  // environment unchanged.
  std::string saved = old ? old : "";
  ::setenv("COUNTER_JOBS_CONFIG", "", 1);
  EXPECT_EQ(js::JobsPath(), "/www/tolm_go/jobs.yml");
  ::unsetenv("COUNTER_JOBS_CONFIG");
  EXPECT_EQ(js::JobsPath(), "/www/tolm_go/jobs.yml");
  ::setenv("COUNTER_JOBS_CONFIG", "/tmp/x.yml", 1);
  EXPECT_EQ(js::JobsPath(), "/tmp/x.yml");
  if (old)
    ::setenv("COUNTER_JOBS_CONFIG", saved.c_str(), 1);
  else
    ::unsetenv("COUNTER_JOBS_CONFIG");

  // A file that cannot be opened is an error here, unlike a malformed text given to DecodeJobs.
  // The process id in both paths keeps test processes running side by side from meeting in the
  // same file.
  EXPECT_FALSE(js::ReadJobs("/nonexistent/jobs-" + std::to_string(::getpid()) + ".yml"));
  const std::string path = "/tmp/sched-jobs-" + std::to_string(::getpid()) + ".yml";
  // The stream is a temporary that dies at the end of the statement, so the text is flushed and
  // the file closed before its mode is changed and ReadJobs opens it.
  std::ofstream(path) << "a:\n  name: A\n  active: true\n  type: pg\n  perform: SELECT 1\n";
  ::chmod(path.c_str(), 0644);
  auto safe = js::ReadJobs(path);
  ASSERT_THAT(safe, IsOk());
  // owner_only is about writing and not reading: 0644 lets everyone read and still counts, while
  // 0664 adds the group's write bit and does not. The flag decides whether statement jobs may run,
  // as the test of a shared file further down shows.
  EXPECT_TRUE(safe->owner_only);
  ::chmod(path.c_str(), 0664);
  auto shared = js::ReadJobs(path);
  ASSERT_THAT(shared, IsOk());
  EXPECT_FALSE(shared->owner_only);
  ::unlink(path.c_str());
}

TEST(SchedulerTiming, FirstRuns) {
  // FirstRun and NextRun take the moment as an argument, so here the clock matters only for its
  // local offset and is not advanced.
  js::ManualClock clock(SchedAt(0h), SchedPlus3);
  auto job = [](std::string_view periodic, std::chrono::nanoseconds timeout) {
    return js::Job{.Name = "j", .Timeout = timeout, .Periodic = std::string(periodic), .Active = true, .Type = "tolm"};
  };
  struct Case {
    std::string_view what;
    js::Job job;
    std::chrono::nanoseconds local_now;  // local time of day at start
    std::chrono::nanoseconds delay;
  } cases[] = {
      {"daily 3h at 01:00", job("daily", 3h), 1h, 2h},
      {"daily 3h at 10:00", job("daily", 3h), 10h, 17h},
      {"daily 3h at 03:00", job("daily", 3h), 3h, 24h},
      {"daily without timeout", job("daily", 0h), 10h, 14h},
      {"Daily is periodic", job("Daily", 3h), 10h, 3h},
      {"periodic without timeout", job("", 0h), 10h, 0h},
      {"periodic in nanoseconds", job("hourly", 1500ns), 10h, 1500ns},
  };
  for (const auto& c : cases) {
    // Turns the local time of day into UTC by taking off the three hours. "daily 3h at 10:00"
    // starts at 07:00 UTC; the next 03:00 local is 00:00 UTC on 19.12, hence 17 hours. Starting at
    // exactly 03:00 gives 24 hours and not zero, so a daily first run lies strictly after the
    // start. For other jobs the timeout itself is the delay.
    const js::Time now = SchedAt(c.local_now - 3h);
    EXPECT_EQ(js::Scheduler::FirstRun(clock, c.job, now) - now, c.delay) << c.what;
  }
  // A daily run that lasted forty minutes keeps its time of day.
  const js::Time ran = SchedAt(3h - 3h) + 40min;
  EXPECT_EQ(js::Scheduler::NextRun(clock, job("daily", 3h), ran), SchedAt(3h - 3h) + 24h);
  // A periodic job counts from the end of its run, so the run's own length shifts the series: an
  // end at 03:40 local with a timeout of ten minutes gives 03:50.
  EXPECT_EQ(js::Scheduler::NextRun(clock, job("", 10min), ran), ran + 10min);
}

TEST(SchedulerTiming, ClockChanges) {
  // At 00:00 UTC on 18.12 local time moves from +2h to +3h: 02:00-02:59 local never happen.
  const js::Time change = SchedAt(0h);
  // The start is 14:00 UTC on 17.12, or 16:00 local, so the next 02:30 falls into the missing
  // hour. With the old offset it would be 00:30 UTC, but by then local time already reads 03:30,
  // so no moment fits and the run moves to the change itself.
  js::ManualClock forward(SchedAt(-10h), [change](js::Time t) { return t < change ? 2h : 3h; });
  const js::Job daily{.Name = "d", .Timeout = 2h + 30min, .Periodic = "daily", .Active = true, .Type = "tolm"};
  EXPECT_EQ(js::Scheduler::FirstRun(forward, daily, SchedAt(-10h)), change);  // the first moment after the gap
  // Moving back from +3h to +2h: 02:00-02:59 local happen twice; 02:30 runs once, the first time.
  js::ManualClock back(SchedAt(-10h), [change](js::Time t) { return t < change ? 3h : 2h; });
  // With the offset of +3h, 02:30 local is 23:30 UTC on 17.12, and with +2h it is 00:30 UTC on
  // 18.12. Both are real moments after the start, and the earlier one must win.
  const js::Time first = js::Scheduler::FirstRun(back, daily, SchedAt(-10h));
  EXPECT_EQ(first, SchedAt(-30min));
  const js::Time next = js::Scheduler::NextRun(back, daily, first + 10min);
  // The run ended at 23:40 UTC, before the second 02:30 comes round at 00:30 UTC, and that repeat
  // is passed over. The next day's 02:30 at +2h is 00:30 UTC on 19.12, which is 25 hours after the
  // first run and not 24.
  EXPECT_EQ(next, SchedAt(-30min) + 24h + 1h);
}

// A scheduler over the suite's database, with a clock of its own.
class SchedulerRunTest : public testsupport::PgSuite {
 protected:
  // A skip or a fatal failure inside the base SetUp returns only from that function, so it has to
  // be asked for here; otherwise the statements below would run without a usable database.
  void SetUp() override {
    PgSuite::SetUp();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_THAT(Pool().Exec("TRUNCATE scheduler.jobs"), IsOk());
    // The table may be left from an earlier test of the suite, so it is created only when absent
    // and emptied right after. Runs counts rows by label, and leftovers would show up as extra
    // runs.
    ASSERT_THAT(Pool().Exec("CREATE TABLE IF NOT EXISTS public.runs (label text, at timestamptz DEFAULT now())"),
                IsOk());
    ASSERT_THAT(Pool().Exec("TRUNCATE public.runs"), IsOk());
  }

  // Builds what ReadJobs would return without touching a file. The size is taken before the vector
  // is moved from, since afterwards it no longer tells the number of jobs.
  static js::JobsFile File(std::vector<js::Job> jobs, bool owner_only = true) {
    js::JobsFile f;
    f.entries = jobs.size();
    f.jobs = std::move(jobs);
    f.owner_only = owner_only;
    return f;
  }

  // A job whose only effect is one row in public.runs, so counting rows counts runs. The label
  // becomes part of the SQL literal and must therefore contain no quote. The period is left out by
  // default, which makes the job periodic and not daily.
  static js::Job Pg(std::string label, std::chrono::nanoseconds timeout, std::string periodic = "") {
    return js::Job{.Label = label,
                   .Name = label,
                   .Timeout = timeout,
                   .Periodic = std::move(periodic),
                   .Perform = "INSERT INTO public.runs (label) VALUES ('" + label + "')",
                   .Active = true,
                   .Type = "pg"};
  }

  // The lease of one minute is part of the expected values below: a job claimed at 00:10:00 is
  // held until 00:11:00. The owner names the scheduler in lease_owner, so two schedulers over one
  // database need different owners.
  js::Options Opts(std::shared_ptr<js::ManualClock> clock, std::string owner) {
    return js::Options{.clock = clock, .lease = 1min, .longest_sleep = 1min, .owner = std::move(owner)};
  }

  // A failed query gives -1 and not 0, so that a broken database cannot pass for a job that never
  // ran.
  std::int64_t Runs(std::string_view label) {
    auto n = Pool().Exec("SELECT count(*) AS n FROM public.runs WHERE label = $1", db::Args(label));
    return n ? std::stoll((*n)[0].Text("n")) : -1;
  }

  // Waits until the job's row has an end after `after` (the run was written back).
  bool WaitEnded(std::string_view label, int count) {
    // Polls for about four seconds of real time at least before giving up. A finished first run
    // leaves last_end set for good, so the row alone cannot show that a second run has ended; the
    // count of rows in public.runs tells the two apart, which is why callers pass the total
    // expected so far.
    for (int i = 0; i < 400; ++i) {
      auto r = Pool().Exec(
          "SELECT last_end IS NOT NULL AND lease_owner IS NULL AS done FROM scheduler.jobs WHERE label = $1",
          db::Args(label));
      if (r && !r->Empty() && (*r)[0].Text("done") == "t" && Runs(label) >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// The two schedulers have nothing in common but the clock and the database, as two processes
// would, so only the row in scheduler.jobs can keep the second from repeating the first one's run.
TEST_F(SchedulerRunTest, TwoSchedulersRunADueJobOnce) {
  auto clock = std::make_shared<js::ManualClock>(SchedAt(0h), SchedPlus3);
  js::Scheduler a({.pool = Pool()}, File({Pg("once", 10min)}), Opts(clock, "a"));
  js::Scheduler b({.pool = Pool()}, File({Pg("once", 10min)}), Opts(clock, "b"));
  ASSERT_THAT(a.Queue(), IsOk());
  ASSERT_THAT(b.Queue(), IsOk());  // the row stays as the first wrote it
  // A jthread asks for a stop and joins when it is destroyed. Declared after the schedulers, the
  // threads end before the objects they use go away, also when an ASSERT leaves the test early.
  std::jthread ra([&](std::stop_token s) { a.Run(s); });
  std::jthread rb([&](std::stop_token s) { b.Run(s); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Runs("once"), 0);
  clock->Advance(10min);
  ASSERT_TRUE(WaitEnded("once", 1));
  // WaitEnded returns as soon as one run is complete. The extra pause gives the other scheduler
  // time to start a second run by mistake, which the count after it would then show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Runs("once"), 1);
  // The next run comes ten minutes after the end, again once.
  clock->Advance(10min);
  std::this_thread::sleep_for(50ms);
  // The first run ended while the clock stood at 00:10, so its next run is 00:20 and the second
  // advance of ten minutes reaches it exactly.
  ASSERT_TRUE(WaitEnded("once", 2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Runs("once"), 2);
}

TEST_F(SchedulerRunTest, ARunWhoseProcessDiedIsTakenAfterItsLease) {
  auto clock = std::make_shared<js::ManualClock>(SchedAt(0h), SchedPlus3);
  // The dead process claimed the due row and never wrote its end.
  ASSERT_THAT(Pool().Exec("INSERT INTO scheduler.jobs (label, timing, next_run, lease_owner, lease_until)"
                          " VALUES ('dead', 'every 10m0s', $1::timestamptz - interval '1 minute', 'gone',"
                          " $1::timestamptz + interval '30 seconds')",
                          db::Args("2026-12-18 00:00:00+00")),
              IsOk());
  js::Scheduler b({.pool = Pool()}, File({Pg("dead", 10min)}), Opts(clock, "b"));
  // The row is there before Queue is called and must keep its due time. Were it rescheduled to ten
  // minutes from now, the thirty seconds below would not bring it due and the wait would fail.
  ASSERT_THAT(b.Queue(), IsOk());
  std::jthread rb([&](std::stop_token s) { b.Run(s); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Runs("dead"), 0);  // leased
  // Brings the clock exactly to lease_until. A lease is over at its end and not only after it, so
  // the job may be taken at this very moment.
  clock->Advance(30s);
  ASSERT_TRUE(WaitEnded("dead", 1));
  EXPECT_EQ(Runs("dead"), 1);
}

TEST_F(SchedulerRunTest, RestartsNeitherRepeatNorMissRuns) {
  auto clock = std::make_shared<js::ManualClock>(SchedAt(-1h), SchedPlus3);  // 02:00 local
  {
    // Each block stands for one life of the process: at its end the thread is joined and the
    // scheduler destroyed, and only the row in scheduler.jobs carries the plan over to the next
    // one. The clock lives outside the blocks and goes on.
    js::Scheduler first({.pool = Pool()}, File({Pg("daily", 3h, "daily")}), Opts(clock, "first"));
    ASSERT_THAT(first.Queue(), IsOk());
    std::jthread run([&](std::stop_token s) { first.Run(s); });
    clock->Advance(1h);  // 03:00 local
    ASSERT_TRUE(WaitEnded("daily", 1));
  }
  clock->Advance(2h);  // restarted at 05:00 the same day: no second run today
  {
    js::Scheduler again({.pool = Pool()}, File({Pg("daily", 3h, "daily")}), Opts(clock, "again"));
    ASSERT_THAT(again.Queue(), IsOk());
    std::jthread run([&](std::stop_token s) { again.Run(s); });
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(Runs("daily"), 1);
  }
  // Down over two days' runs: one run at start, then at 03:00 again.
  clock->Advance(48h);
  {
    js::Scheduler late({.pool = Pool()}, File({Pg("daily", 3h, "daily")}), Opts(clock, "late"));
    ASSERT_THAT(late.Queue(), IsOk());
    std::jthread run([&](std::stop_token s) { late.Run(s); });
    ASSERT_TRUE(WaitEnded("daily", 2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Runs("daily"), 2);
    // The advances of 1, 2 and 48 hours from 23:00 UTC on 17.12 lead to 02:00 UTC on 20.12, which
    // is 05:00 local. The runs of 19.12 and 20.12 were missed and are made up by a single run, and
    // the next 03:00 local is midnight UTC on 21.12.
    auto next = Pool().Exec("SELECT next_run = $1::timestamptz AS ok FROM scheduler.jobs WHERE label = 'daily'",
                            db::Args("2026-12-21 00:00:00+00"));
    ASSERT_THAT(next, IsOk());
    EXPECT_EQ((*next)[0].Text("ok"), "t");
  }
}

TEST_F(SchedulerRunTest, StatementJobsOfASharedFileAndOtherTypesNeverRun) {
  auto clock = std::make_shared<js::ManualClock>(SchedAt(0h), SchedPlus3);
  // With a timeout of zero both jobs would be due at once, so if either were accepted it would run
  // within the pause below and leave its row.
  js::Job other = Pg("other", 0s);
  other.Type = "sh";
  testsupport::StderrTap tap;
  js::Scheduler s({.pool = Pool()}, File({Pg("shared", 0s), other}, false), Opts(clock, "s"));
  ASSERT_THAT(s.Queue(), IsOk());
  std::jthread run([&](std::stop_token st) { s.Run(st); });
  std::this_thread::sleep_for(150ms);
  // The thread is stopped and joined by hand, not left to the destructor, so that nothing can
  // still run or write to stderr while the tables and the captured text are examined.
  run.request_stop();
  run.join();
  EXPECT_EQ(Runs("shared"), 0);
  EXPECT_EQ(Runs("other"), 0);
  auto rows = Pool().Exec("SELECT count(*) AS n FROM scheduler.jobs");
  ASSERT_THAT(rows, IsOk());
  // Neither job may leave a row in the schedule: the first is refused because its file is not
  // owner_only, the second because its type is not one that runs. The log below still announces
  // the second as queued, so that line alone does not prove that a job was stored.
  EXPECT_EQ((*rows)[0].Text("n"), "0");
  const std::string log = tap.Text();
  EXPECT_NE(log.find("Job shared not run"), std::string::npos) << log;
  EXPECT_NE(log.find("Queuing job other in 0s"), std::string::npos) << log;
}

TEST_F(SchedulerRunTest, TwoJobsDueTogetherBothRunOnceEach) {
  // Started between two microseconds, as a real clock is: the delay is printed as computed.
  auto clock = std::make_shared<js::ManualClock>(SchedAt(0h) + 123ns, SchedPlus3);
  js::Scheduler a({.pool = Pool()}, File({Pg("first", 10min), Pg("second", 10min)}), Opts(clock, "a"));
  js::Scheduler b({.pool = Pool()}, File({Pg("first", 10min), Pg("second", 10min)}), Opts(clock, "b"));
  {
    testsupport::StderrTap tap;
    ASSERT_THAT(a.Queue(), IsOk());
    // timestamptz keeps microseconds, so the 123 nanoseconds are lost once the run time is stored.
    // A delay worked out from the stored value could print as 9m59.999999877s; the expected 10m0s
    // shows that the computed one is printed.
    EXPECT_NE(tap.Text().find("Queuing job second in 10m0s\n"), std::string::npos) << tap.Text();
  }
  ASSERT_THAT(b.Queue(), IsOk());
  std::jthread ra([&](std::stop_token s) { a.Run(s); });
  std::jthread rb([&](std::stop_token s) { b.Run(s); });
  clock->Advance(10min);
  // Both rows become due at the same instant and either scheduler may take either job. Each label
  // is waited for by itself, since the end of one says nothing about the other.
  ASSERT_TRUE(WaitEnded("first", 1));
  ASSERT_TRUE(WaitEnded("second", 1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Runs("first"), 1);
  EXPECT_EQ(Runs("second"), 1);
}

// Holds an advisory lock on a connection of its own, so that a job waiting for it runs as long
// as the test wants; gives it back when it dies.
struct SchedLockHolder {
  // The job's statement and the test must use the same key, because the database matches advisory
  // locks by number alone. Another key would let the job finish at once.
  static constexpr std::int64_t kKey = 91001;
  db::Conn conn;
  // A session lock outlives the statement and its transaction, so it has to be given back
  // explicitly. Calling this twice does no harm, as the second call finds nothing to free; the
  // test relies on that when it releases early and the destructor follows.
  void Release() { [[maybe_unused]] auto done = conn.Exec("SELECT pg_advisory_unlock_all()"); }
  ~SchedLockHolder() { Release(); }
};

TEST_F(SchedulerRunTest, ALongRunRenewsItsLeaseSoNoOtherSchedulerTakesTheJob) {
  auto clock = std::make_shared<js::ManualClock>(SchedAt(0h), SchedPlus3);
  js::Job job = Pg("long", 10min);
  // The select blocks inside the lock function until the holder lets go, then yields one row and
  // so inserts one run. The transaction form of the lock frees itself when the statement's
  // transaction ends.
  job.Perform = "INSERT INTO public.runs (label) SELECT 'long' FROM pg_advisory_xact_lock(" +
                std::to_string(SchedLockHolder::kKey) + ")";
  js::Scheduler a({.pool = Pool()}, File({job}), Opts(clock, "a"));  // a lease of one minute
  js::Scheduler b({.pool = Pool()}, File({job}), Opts(clock, "b"));
  ASSERT_THAT(a.Queue(), IsOk());
  std::jthread ra([&](std::stop_token s) { a.Run(s); });
  // Created empty here and started much later, so that it is destroyed after the lock holder. A
  // thread declared below the holder would be joined while the lock is still held.
  std::jthread rb;
  // Declared last: the lock goes before the schedulers wait for their runs.
  auto conn = Pool().Acquire();
  ASSERT_THAT(conn, IsOk());
  SchedLockHolder holder{*std::move(conn)};
  // The first scheduler is already running, but the clock has not moved and the job is not due.
  // The lock must be in place before the advance below, or the job could finish before its lease
  // is looked at.
  ASSERT_THAT(holder.conn.Exec("SELECT pg_advisory_lock($1)", db::Args(SchedLockHolder::kKey)), IsOk());
  // Reads the owner and the end of the lease as one text such as "a 00:11:00", in UTC to match the
  // clock's times. The nulls of a free row become blanks, as joining a null would make the whole
  // text null.
  auto lease = [&]() -> std::string {
    auto r = Pool().Exec(
        "SELECT coalesce(lease_owner, '') || ' ' || coalesce(to_char(lease_until AT TIME ZONE 'UTC', 'HH24:MI:SS'),"
        " '') AS l FROM scheduler.jobs WHERE label = 'long'");
    return r && !r->Empty() ? (*r)[0].Text("l") : "";
  };
  // Returns the last reading instead of a yes or no, so a failed assertion prints the lease that
  // was really there.
  auto wait_lease = [&](std::string_view want) {
    for (int i = 0; i < 400 && lease() != want; ++i) std::this_thread::sleep_for(10ms);
    return lease();
  };
  clock->Advance(10min);  // claimed at 00:10:00 until 00:11:00
  ASSERT_EQ(wait_lease("a 00:11:00"), "a 00:11:00");
  clock->Advance(50s);  // past a third of the lease: renewed from 00:10:50
  ASSERT_EQ(wait_lease("a 00:11:50"), "a 00:11:50");
  clock->Advance(30s);  // 00:11:20: the first lease has ended; renewed again
  ASSERT_EQ(wait_lease("a 00:12:20"), "a 00:12:20");
  ASSERT_THAT(b.Queue(), IsOk());
  // The second scheduler starts at 00:11:20, when the first lease of 00:11:00 would have run out.
  // Only the renewals stand between it and a second run of a job that is still at work.
  rb = std::jthread([&](std::stop_token s) { b.Run(s); });
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(lease(), "a 00:12:20");
  holder.Release();
  ASSERT_TRUE(WaitEnded("long", 1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Runs("long"), 1);
}

TEST_F(SchedulerRunTest, ExecFindsMethodsByExactName) {
  js::Scheduler s({.pool = Pool()}, File({}), {});
  // The names differ from real ones by case or by a trailing space, and "Exec" is a method of the
  // class that is not offered to jobs. None may be corrected or matched loosely, and the error
  // repeats the name as given, with the space.
  for (std::string_view name : {"test", "Exec", "SetTasksAndAlerts "}) {
    js::Job job{.Name = "j", .Perform = std::string(name), .Active = true, .Type = "tolm"};
    EXPECT_THAT(s.Exec(job), IsError("Unknown Scheduler method " + std::string(name)));
  }
  EXPECT_THAT(s.Exec(js::Job{.Name = "t", .Perform = "Test", .Active = true, .Type = "tolm"}), IsOk());
  // A method whose handle is missing fails and is reported.
  EXPECT_FALSE(s.Exec(js::Job{.Name = "p", .Perform = "PurchaseStatusEIS", .Active = true, .Type = "tolm"}));
}

// The passes over documents dated relative to the database's today.
class SchedulerPassesTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_THAT(Pool().Exec("TRUNCATE integration.outbox, personal_tasks.alerts"), IsOk());
    // CASCADE also empties the tables that refer to these. The tests insert fixed ids and compare
    // whole result lists, so documents left by an earlier test would clash or appear as extra
    // rows.
    ASSERT_THAT(Pool().Exec("TRUNCATE gpz.gpz_items, gpz.gpz, procedure_1.procedures, procedure_1.lots,"
                            " contracts.contracts, contracts.payments, contracts.shipments, contracts.cl_docs,"
                            " contracts.cl_docs_references, contracts.cl_docs_references_payments CASCADE"),
                IsOk());
    // The store's function writes one alert for user 1, whoever is in the work group; its set
    // form calls it for each object in turn (SchedulerAlertStoreTest holds the real two alike).
    ASSERT_THAT(Pool().Exec(R"(CREATE OR REPLACE FUNCTION personal_tasks.create_new_alert(
        p_event text, p_object text, p_object_id bigint, p_meta text) RETURNS integer LANGUAGE sql AS $$
      INSERT INTO personal_tasks.alerts (user_id, object, object_id, event, meta_info)
      VALUES (1, p_object, p_object_id, p_event, p_meta) RETURNING 1 $$)"),
                IsOk());
    // unnest walks the two arrays in step, so each id meets the meta at the same position. The
    // coalesce makes an empty set count 0, where a sum over no rows would be null.
    ASSERT_THAT(Pool().Exec(R"(CREATE OR REPLACE FUNCTION personal_tasks.create_new_alerts(
        p_event text, p_object text, p_object_ids bigint[], p_metas text[]) RETURNS integer LANGUAGE sql AS $$
      SELECT coalesce(sum(personal_tasks.create_new_alert(p_event, p_object, I.id, I.meta) ORDER BY I.n), 0)::integer
        FROM unnest(p_object_ids, p_metas) WITH ORDINALITY AS I(id, meta, n) $$)"),
                IsOk());
  }

  // No jobs and default options are enough, because these tests call the passes directly and do
  // not use Queue or Run. The key is fixed so that a test can build a second scrambler and work
  // out the same link text as the pass.
  js::Scheduler Make() {
    js::Handles h{.pool = Pool()};
    auto ids = lib::crypto::url::Scrambler::New("test-key");
    if (ids) h.ids = *ids;
    return js::Scheduler(h, {}, {});
  }

  void Exec(std::string_view sql) { ASSERT_THAT(Pool().Exec(sql), IsOk()) << sql; }

  // Sorted, so the expected lists do not depend on the order in which a pass reads its rows. A
  // failed pass gives an empty list, which cannot equal the non-empty lists expected here.
  static std::vector<std::uint64_t> Ids(const base::Result<std::vector<js::DueRow>>& rows) {
    std::vector<std::uint64_t> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.Id);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The outbox's events of one kind: object and id.
  std::vector<std::string> Outbox(std::string_view event) {
    // Reduces each payload to a text such as "contract:1" and keeps only the asked kind, since one
    // pass writes events of several kinds. Repeated events stay in the list, so the result also
    // shows how many times each was fired.
    std::vector<std::string> out;
    auto rows = Pool().Exec("SELECT payload FROM integration.outbox ORDER BY id");
    if (!rows) return out;
    for (const auto& row : *rows) {
      auto e = nlohmann::json::parse(row.Text("payload"));
      if (e["BusinessEvent"] == event) out.push_back(e["Object"].get<std::string>() + ":" + e["ObjectId"].dump());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SchedulerPassesTest, ExecRunsEachMethodByItsName) {
  // A contract due in thirty days and a lot whose proposals ended an hour ago: each pass fires its own.
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO contracts.contracts (contracts_id, meta_info) VALUES (1, jsonb_build_object('cs',
      jsonb_build_object('Alias', 'state_contract_progress'), 'form_values', jsonb_build_object('VdRcdNxvXuDFaHPruwwl',
      jsonb_build_object('v', to_char(current_date + 30, 'DD.MM.YYYY'))))))"));
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO procedure_1.procedures (id, meta_info) VALUES (1, jsonb_build_object('state', 'state_bidding')))"));
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES (1, 1, jsonb_build_object('state',
      'state_lot_bidding', 'date_proposal_finish', jsonb_build_object('v',
      to_char(now() - interval '1 hour', 'DD.MM.YYYY HH24:MI')))))"));
  // The peer answers with something that is no currency feed, so the import must fail, but only
  // after it has made its request. The one request seen is the proof that the method was reached
  // by its name.
  testsupport::BackendPeer feed;
  feed.AnswerBody("not a feed");
  js::Handles h{.pool = Pool(),
                .cbr = std::make_shared<const services::currency::CbrImport>(
                    Pool(), nullptr, services::currency::CbrOptions{.url = feed.Url()})};
  js::Scheduler s(h, {}, {});
  auto count = [&](std::string_view sql) {
    auto n = Pool().Exec(sql);
    return n ? std::stoll((*n)[0].Text("n")) : -1;
  };
  // The checkpoints are not emptied by SetUp, so the number present at the start is taken off and
  // only the new ones count.
  const auto checkpoints = count("SELECT count(*) AS n FROM report.checkpoints");
  // What every method so far has left behind.
  auto state = [&] {
    return "contracts " +
           std::to_string(count("SELECT count(*) AS n FROM integration.outbox"
                                " WHERE payload::jsonb ->> 'BusinessEvent' = 'event_scheduled_contract_upcoming'")) +
           " lots " +
           std::to_string(count("SELECT count(*) AS n FROM integration.outbox"
                                " WHERE payload::jsonb ->> 'BusinessEvent' = 'event_scheduled_lot_proposal_ended'")) +
           " reports " + std::to_string(count("SELECT count(*) AS n FROM report.checkpoints") - checkpoints) +
           " feed " + std::to_string(feed.Seen().size());
  };
  struct Case {
    std::string_view method;
    std::string_view error;  // "" when it succeeds, "*" for any failure
    std::string log;
    std::string_view state;
  } cases[] = {
      {"Test", "", "{t 2h0m0s daily Test true tolm}", "contracts 0 lots 0 reports 0 feed 0"},
      {"SetTasksAndAlerts", "", "", "contracts 1 lots 0 reports 0 feed 0"},
      {"SetTasksAndAlertsHourly", "", "", "contracts 1 lots 1 reports 0 feed 0"},
      {"ReportsFromDataSource", "", "", "contracts 1 lots 1 reports 1 feed 0"},
      {"CounteragentsFromOnec", "scheduler: no integration client", "Creating import counteragents task",
       "contracts 1 lots 1 reports 1 feed 0"},
      {"UpdateCbrCurrencies", "*", "Getting currency rates from " + feed.Url(), "contracts 1 lots 1 reports 1 feed 1"},
      {"PurchaseStatusEIS", "scheduler: no integration polls", "", "contracts 1 lots 1 reports 1 feed 1"},
  };
  // The counts add up from case to case, so the order of the table matters. After the hourly
  // method the state is one contract and one lot: the contract is still the daily method's, which
  // shows that the hourly one did not repeat the daily pass. A new method put in the middle
  // changes the expected states after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const js::Job job{.Name = "t",
                      .Timeout = 2h,
                      .Periodic = "daily",
                      .Perform = std::string(c.method),
                      .Active = true,
                      .Type = "tolm"};
    testsupport::StderrTap tap;
    auto done = s.Exec(job);
    if (c.error.empty())
      EXPECT_THAT(done, IsOk());
    else if (c.error == "*")
      EXPECT_FALSE(done);
    else
      EXPECT_THAT(done, IsError(std::string(c.error)));
    EXPECT_NE(tap.Text().find(c.log), std::string::npos) << tap.Text();
    EXPECT_EQ(state(), c.state);
  }
}

TEST_F(SchedulerPassesTest, DateTexts) {
  // The second argument says whether the time of day is kept: the same text gives 14:30 with true
  // and midnight with false. An impossible date, day or hour gives null and not an error, so one
  // bad document cannot break a query over all of them. Each comparison is a column, and its
  // letter names the failing one.
  auto read = Pool().Exec(
      "SELECT scheduler.form_ts('05.03.2018 14:30', true) = '2018-03-05 14:30' AS a,"
      " scheduler.form_ts('05.03.2018', true) = '2018-03-05 00:00' AS b,"
      " scheduler.form_ts('05.03.2018 14:30', false) = '2018-03-05 00:00' AS c,"
      " scheduler.form_ts('31.02.2018', true) IS NULL AS d, scheduler.form_ts('xx.03.2018', true) IS NULL AS e,"
      " scheduler.form_ts('05.03.2018 25:00', true) IS NULL AS f, scheduler.form_ts('', true) IS NULL AS g");
  ASSERT_THAT(read, IsOk());
  for (std::string_view c : {"a", "b", "c", "d", "e", "f", "g"}) EXPECT_EQ((*read)[0].Text(c), "t") << c;
}

TEST_F(SchedulerPassesTest, UpcomingProcedures) {
  // Most rows are like position 4 except for one property, so each shows one rule: the window's
  // edge, the state in the meta, deletion, the approval state, an impossible date and a missing
  // one. The dates are made by the database, whose own today the pass compares them with.
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO gpz.gpz_items (id, current_approval_state, deleted, meta_info)
    SELECT id, st, del, jsonb_build_object('state', ms, 'form_values',
           CASE WHEN dt IS NULL THEN '{}'::jsonb ELSE jsonb_build_object('sQdCckuzbW8Lgy2uV9qv', jsonb_build_object('v', dt)) END)
    FROM (VALUES
      (1, 'approved', false, 'state_approved', to_char(current_date + 30, 'DD.MM.YYYY')),
      (2, 'approved', false, 'state_approved', to_char(current_date + 31, 'DD.MM.YYYY')),
      (3, 'approved', false, 'state_approved', to_char(current_date - 5, 'DD.MM.YYYY')),
      (4, 'approved', false, 'state_approved', to_char(current_date + 1, 'DD.MM.YYYY')),
      (5, 'approved', false, 'state_irrelevant', to_char(current_date + 1, 'DD.MM.YYYY')),
      (6, 'approved', true, 'state_approved', to_char(current_date + 1, 'DD.MM.YYYY')),
      (7, 'draft', false, 'state_approved', to_char(current_date + 1, 'DD.MM.YYYY')),
      (8, 'approved', false, 'state_approved', '31.02.2018'),
      (9, 'approved', false, 'state_approved', NULL)) V(id, st, del, ms, dt))"));
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO procedure_1.procedures (gpz_item_id) VALUES (4)"));
  auto s = Make();
  testsupport::StderrTap tap;
  auto rows = s.getUpcomingProcedures();
  ASSERT_THAT(rows, IsOk());
  // The window takes in its thirtieth day and has no lower end, so 1 at plus 30 and 3 at minus 5
  // stay while 2 at plus 31 goes. Position 4 has a suitable date but already has a procedure.
  EXPECT_EQ(Ids(rows), (std::vector<std::uint64_t>{1, 3}));
  // An unreadable date leaves out its own position and is named in the log, while the pass as a
  // whole still succeeds.
  EXPECT_NE(tap.Text().find("gpz_item 8 left out"), std::string::npos) << tap.Text();
}

TEST_F(SchedulerPassesTest, ContractsAndTheirStages) {
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO contracts.contracts (contracts_id, is_deleted, meta_info)
    SELECT id, del, jsonb_build_object('cs', jsonb_build_object('Alias', st), 'form_values',
           CASE WHEN dt IS NULL THEN '{}'::jsonb ELSE jsonb_build_object('VdRcdNxvXuDFaHPruwwl', jsonb_build_object('v', dt)) END)
    FROM (VALUES
      (1, false, 'state_contract_progress', to_char(current_date + 30, 'DD.MM.YYYY')),
      (2, false, 'state_contract_progress', NULL),
      (3, false, 'state_contract_done', '05.03.2018 14:30'),
      (4, true, 'state_contract_progress', '01.01.2000'),
      (5, false, 'state_contract_progress', to_char(current_date + 31, 'DD.MM.YYYY'))) V(id, del, st, dt))"));
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO contracts.payments (id, contracts_id, meta_info)
    SELECT id, c, jsonb_build_object('form_values', jsonb_build_object('D8Nr7UaZCSKKWVcTwp5t', jsonb_build_object('v', dt)))
    FROM (VALUES (1, 1, to_char(current_date + 15, 'DD.MM.YYYY')), (2, 1, to_char(current_date + 16, 'DD.MM.YYYY')),
                 (3, 1, '01.01.2000'), (4, 3, '01.01.2000'), (5, 2, '01.01.2000 10:00')) V(id, c, dt))"));
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO contracts.shipments (id, contracts_id, meta_info)
    VALUES (7, 1, jsonb_build_object('form_values', jsonb_build_object('D8Nr7UaZCSKKWVcTwp5t',
            jsonb_build_object('v', to_char(current_date, 'DD.MM.YYYY'))))))"));
  // Payment 3 is closed by a closing document.
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO contracts.cl_docs (id, contracts_id) VALUES (1, 1)"));
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO contracts.cl_docs_references (cl_docs_id, contracts_id) VALUES (1, 1)"));
  ASSERT_NO_FATAL_FAILURE(
      Exec("INSERT INTO contracts.cl_docs_references_payments (cl_docs_id, payments_id) VALUES (1, 3)"));
  auto s = Make();
  // Contract 3 is returned although its state is done, so this pass does not select by state.
  // Contract 2 has no date, 4 is deleted and 5 lies one day past the thirty.
  EXPECT_EQ(Ids(s.getUpcomingContracts()), (std::vector<std::uint64_t>{1, 3}));
  // The stages have a window of fifteen days: payment 1 at plus 15 is in, 2 at plus 16 is out.
  // Payment 3 has its closing document, and payment 4 belongs to contract 3, which is done.
  // Payment 5 counts even though its contract has no date of its own. Other carries the contract's
  // id, as in "contract_payments:5:2".
  auto stages = s.getUpcomingContractFulfilments();
  ASSERT_THAT(stages, IsOk());
  std::vector<std::string> got;
  for (const auto& r : *stages) got.push_back(r.Object + ":" + std::to_string(r.Id) + ":" + std::to_string(r.Other));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got,
            (std::vector<std::string>{"contract_payments:1:1", "contract_payments:5:2", "contract_shipments:7:1"}));

  // The daily pass puts them into the outbox with their data, once per run.
  ASSERT_THAT(s.SetTasksAndAlerts(js::Job{}), IsOk());
  EXPECT_EQ(Outbox("event_scheduled_contract_upcoming"), (std::vector<std::string>{"contract:1", "contract:3"}));
  EXPECT_EQ(Outbox("event_scheduled_contract_fulfilment"),
            (std::vector<std::string>{"contract_payments:1", "contract_payments:5", "contract_shipments:7"}));
  auto one = Pool().Exec(
      "SELECT payload FROM integration.outbox WHERE payload::jsonb ->> 'BusinessEvent' = "
      "'event_scheduled_contract_fulfilment'"
      " AND (payload::jsonb ->> 'ObjectId')::bigint = 7");
  ASSERT_THAT(one, IsOk());
  ASSERT_EQ(one->Size(), 1u);
  auto e = nlohmann::json::parse((*one)[0].Text("payload"));
  // ObjectId names the shipment, so the contract it belongs to travels separately in the event's
  // data.
  EXPECT_EQ(e["EventData"]["contract_id"], 1);
  // The events are fired as the system user, with id 0 in organisation 1. The fallbacks 99 and 0
  // differ from the expected numbers, so a missing field fails the check and does not pass as a
  // default.
  EXPECT_EQ(e["User"].value("l", ""), "TOLM") << e.dump();
  EXPECT_EQ(e["User"].value("i", 99), 0) << e.dump();
  EXPECT_EQ(e["User"].value("o", 0), 1) << e.dump();
  ASSERT_THAT(s.SetTasksAndAlerts(js::Job{}), IsOk());
  // Two contracts in each of two runs make four. The outbox does not merge them, because the event
  // keys carry the run they belong to.
  EXPECT_EQ(Outbox("event_scheduled_contract_upcoming").size(), 4u);  // again at the next run
}

TEST_F(SchedulerPassesTest, EndingLotProposals) {
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO procedure_1.procedures (id, meta_info) VALUES
      (1, jsonb_build_object('state', 'state_bidding', 'form_values', jsonb_build_object('date_proposal_finish',
          jsonb_build_object('v', to_char(now() - interval '1 hour', 'DD.MM.YYYY HH24:MI'))))),
      (2, jsonb_build_object('state', 'state_canceled', 'form_values', jsonb_build_object('date_proposal_finish',
          jsonb_build_object('v', '01.01.2000 10:00')))),
      (3, jsonb_build_object('state', 'state_bidding', 'date_proposal_finish', '01.01.2000 10:00')))"));
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES
      (1, 1, jsonb_build_object('state', 'state_lot_bidding', 'date_proposal_finish',
          jsonb_build_object('v', to_char(now() - interval '1 hour', 'DD.MM.YYYY HH24:MI')))),
      (2, 1, jsonb_build_object('state', 'state_lot_canceled', 'date_proposal_finish', jsonb_build_object('v', '01.01.2000'))),
      (3, 1, jsonb_build_object('state', 'state_lot_bidding', 'date_proposal_finish',
          jsonb_build_object('v', to_char(now() + interval '1 day', 'DD.MM.YYYY HH24:MI')))),
      (4, 1, jsonb_build_object('state', 'state_lot_bidding', 'date_proposal_finish', jsonb_build_object('v', 'bad'))))"));
  auto s = Make();
  // Procedure 2 and lot 2 are canceled, lot 3 ends tomorrow and lot 4 has no readable date.
  // Procedure 3 has its date directly in the meta, where only a lot's is looked for, so it is left
  // out although the date is long past.
  auto rows = s.getEndingLotProposals();
  ASSERT_THAT(rows, IsOk());
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r.Object + ":" + std::to_string(r.Id));
  std::sort(got.begin(), got.end());
  // A procedure's deadline is its form value, a lot's its meta's own.
  EXPECT_EQ(got, (std::vector<std::string>{"procedure:1", "procedure_lot:1"}));
  ASSERT_THAT(s.SetTasksAndAlertsHourly(js::Job{}), IsOk());
  EXPECT_EQ(Outbox("event_scheduled_lot_proposal_ended"), (std::vector<std::string>{"procedure:1", "procedure_lot:1"}));
}

// Each pass's events as the application's writer prints them, for dates with every kind of byte
// a JSON text escapes or keeps, and their keys as the outbox's own.
TEST_F(SchedulerPassesTest, EventPayloadsAndKeysAreTheWritersBytes) {
  // Text after the date and time, which the date reader passes over.
  const std::string tail = " <a&b> \"q\" \\ / \x01\x1f\x7f\t\n\r\b\f é€😀\u2028\u2029 </script>";
  // The tail goes in as a parameter and not as part of the SQL text, so its quotes, backslash and
  // control bytes reach the document unchanged.
  ASSERT_THAT(Pool().Exec(R"(
    INSERT INTO gpz.gpz_items (id, current_approval_state, meta_info) VALUES (21, 'approved',
      jsonb_build_object('form_values', jsonb_build_object('sQdCckuzbW8Lgy2uV9qv',
        jsonb_build_object('v', to_char(current_date + 1, 'DD.MM.YYYY') || $1)))))",
                          db::Args(tail)),
              IsOk());
  ASSERT_THAT(Pool().Exec(R"(
    INSERT INTO contracts.contracts (contracts_id, meta_info) VALUES (22, jsonb_build_object('cs',
      jsonb_build_object('Alias', 'state_contract_progress'), 'form_values', jsonb_build_object('VdRcdNxvXuDFaHPruwwl',
      jsonb_build_object('v', to_char(current_date + 1, 'DD.MM.YYYY') || ' 10:00:' || $1)))))",
                          db::Args(tail)),
              IsOk());
  // Both stages get the same id and the same contract, so their payloads differ only in the
  // object's name and each must still be matched to its own event.
  for (std::string_view table : {"contracts.payments", "contracts.shipments"})
    ASSERT_THAT(Pool().Exec("INSERT INTO " + std::string(table) + R"( (id, contracts_id, meta_info) VALUES (23, 22,
      jsonb_build_object('form_values', jsonb_build_object('D8Nr7UaZCSKKWVcTwp5t',
        jsonb_build_object('v', to_char(current_date + 1, 'DD.MM.YYYY') || ' 11:30:' || $1)))))",
                            db::Args(tail)),
                IsOk());
  // The procedure has no deadline and is there only as the lot's parent, so the hourly pass has
  // one event to fire here and not two.
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO procedure_1.procedures (id, meta_info) VALUES (24, '{}')"));
  ASSERT_THAT(Pool().Exec(R"(
    INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES (25, 24, jsonb_build_object('state',
      'state_lot_bidding', 'date_proposal_finish', jsonb_build_object('v',
      to_char(current_date - 1, 'DD.MM.YYYY') || ' 09:05:' || $1))))",
                          db::Args(tail)),
              IsOk());
  auto s = Make();
  // The daily and the hourly pass are called without their jobs, so no alerts are written and the
  // outbox holds just the events of the two calls, each call being a run of its own.
  s.fireBusinessEvents();
  s.fireBusinessEventsH();

  lib::auth::User system;
  system.OrganizationID = 1;
  system.UserLastname = "TOLM";
  struct Case {
    std::string_view event, object;
    std::uint64_t id;
    std::optional<std::uint64_t> contract;
    std::string_view time;  // between the date and the tail
  } cases[] = {
      {"event_scheduled_publish_procedure", "gpz_item", 21, std::nullopt, ""},
      {"event_scheduled_contract_upcoming", "contract", 22, 22, " 10:00:"},
      {"event_scheduled_contract_fulfilment", "contract_payments", 23, 22, " 11:30:"},
      {"event_scheduled_contract_fulfilment", "contract_shipments", 23, 22, " 11:30:"},
      {"event_scheduled_lot_proposal_ended", "procedure_lot", 25, std::nullopt, " 09:05:"},
  };
  // The dates are asked from the database and not worked out from the test's clock, because the
  // documents were dated with current_date, which follows the session's time zone.
  auto rows = Pool().Exec(
      "SELECT event_key, payload, to_char(current_date + 1, 'DD.MM.YYYY') AS ahead,"
      " to_char(current_date - 1, 'DD.MM.YYYY') AS behind FROM integration.outbox ORDER BY id");
  ASSERT_THAT(rows, IsOk());
  // An exact count, so an event that none of the cases below describes fails the test as well.
  ASSERT_EQ(rows->Size(), std::size(cases));
  const std::string ahead = (*rows)[0].Text("ahead"), behind = (*rows)[0].Text("behind");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.object));
    lib::business_events::Event e{
        .Object = std::string(c.object), .ObjectId = c.id, .BusinessEvent = std::string(c.event)};
    // EventData is optional and has to be given a value before keys can be set in it. The expected
    // date is the whole stored text with its tail, not the part that the date reader understood.
    e.EventData.emplace();
    (*e.EventData)["dt"] =
        (c.event == "event_scheduled_lot_proposal_ended" ? behind : ahead) + std::string(c.time) + tail;
    if (c.contract) (*e.EventData)["contract_id"] = *c.contract;
    e.SetUser(system);
    auto payload = record::Marshal(e);
    ASSERT_THAT(payload, IsOk());
    std::string key;
    // The row is looked up by its complete payload, so a single byte escaped differently leaves
    // the key empty and the assertion below prints the text that was expected.
    for (const db::Row& row : *rows)
      if (row.Text("payload") == *payload) key = row.Text("event_key");
    ASSERT_FALSE(key.empty()) << *payload;
    // The key ends in the pass's run id: "scheduled:" and sixteen hex digits.
    const std::string run = key.substr(key.rfind('|') + 1);
    EXPECT_THAT(run, testing::MatchesRegex("scheduled:[0-9a-f]{16}"));
    // The run id cannot be known beforehand, so it is cut from the stored key and the whole key is
    // then rebuilt from the event and that id. This ties everything before the last bar to the
    // outbox's own rule.
    EXPECT_EQ(key, components::integration::OutboxKey(e, run));
  }
}

TEST_F(SchedulerPassesTest, TheNinetyDayAlertOncePerPosition) {
  ASSERT_NO_FATAL_FAILURE(Exec("INSERT INTO gpz.gpz (id, number) VALUES (1, 'P-7')"));
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO gpz.gpz_items (id, gpz_id, pos_number, current_approval_state, deleted, meta_info)
    SELECT id, 1, id, st, del, jsonb_build_object('form_values', jsonb_build_object(
           'FNyIAfYszaZzqGK9I5RO', jsonb_build_object('v', dt), 'tender_object', jsonb_build_object('v', 'Paper')))
    FROM (VALUES (1, 'approved', false, to_char(current_date + 91, 'DD.MM.YYYY')),
                 (2, 'approved', false, to_char(current_date + 90, 'DD.MM.YYYY')),
                 (3, 'approved', true, to_char(current_date + 200, 'DD.MM.YYYY')),
                 (4, 'draft', false, to_char(current_date + 200, 'DD.MM.YYYY'))) V(id, st, del, dt))"));
  auto s = Make();
  ASSERT_THAT(s.SetTasksAndAlerts(js::Job{}), IsOk());
  auto alerts = Pool().Exec("SELECT object_id, event, meta_info FROM personal_tasks.alerts ORDER BY object_id");
  ASSERT_THAT(alerts, IsOk());
  // The limit is strict: position 1 at 91 days is alerted and position 2 at exactly 90 is not.
  // Position 4 is far enough ahead but only a draft.
  ASSERT_EQ(alerts->Size(), 2u);  // a deleted position is not excluded
  EXPECT_EQ((*alerts)[0].Text("object_id"), "1");
  EXPECT_EQ((*alerts)[1].Text("object_id"), "3");
  EXPECT_EQ((*alerts)[0].Text("event"), "must_start_procedure_in_90d");
  auto meta = nlohmann::json::parse((*alerts)[0].Text("meta_info"));
  auto ids = lib::crypto::url::Scrambler::New("test-key");
  ASSERT_THAT(ids, IsOk());
  // The number joins the plan's number and the position's, here P-7 and 1. The link holds the
  // scrambled id, which comes out the same only because this scrambler has the same key as the one
  // in Make.
  EXPECT_EQ(meta, (nlohmann::json{{"number", "P-7/1"},
                                  {"tender_object", "Paper"},
                                  {"link", "/gpz/edit_item/" + ids->EncryptURLUint(1) + "/"}}));
  // Even with a changed date, no second alert.
  ASSERT_NO_FATAL_FAILURE(
      Exec("UPDATE gpz.gpz_items SET meta_info = jsonb_set(meta_info,"
           " '{form_values,FNyIAfYszaZzqGK9I5RO,v}', to_jsonb(to_char(current_date + 150, 'DD.MM.YYYY')))"));
  // All four positions now lie 150 days ahead, so the date no longer holds any of them back.
  // Positions 1 and 3 stay silent because they have their alert, whatever date it was written for,
  // and 4 is still a draft.
  ASSERT_THAT(s.SetTasksAndAlerts(js::Job{}), IsOk());
  auto again = Pool().Exec("SELECT count(*) AS n FROM personal_tasks.alerts");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ((*again)[0].Text("n"), "3");  // only position 2, now 150 days ahead
}

TEST_F(SchedulerPassesTest, AFailingAlertCallStopsAndFailsTheJob) {
  // Five positions due an alert, read in the order of their ids; the store fails on the third.
  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO gpz.gpz_items (id, current_approval_state, meta_info)
    SELECT g, 'approved', jsonb_build_object('form_values', jsonb_build_object('FNyIAfYszaZzqGK9I5RO',
            jsonb_build_object('v', to_char(current_date + 100, 'DD.MM.YYYY'))))
    FROM generate_series(1, 5) g)"));
  // Replaces only the function for one object; the set form calls it and so fails with it. The
  // fixture's SetUp puts the plain version back before the next test.
  ASSERT_NO_FATAL_FAILURE(Exec(R"(CREATE OR REPLACE FUNCTION personal_tasks.create_new_alert(
        p_event text, p_object text, p_object_id bigint, p_meta text) RETURNS integer LANGUAGE plpgsql AS $$
      BEGIN
        IF p_object_id = 3 THEN RAISE EXCEPTION 'store down'; END IF;
        INSERT INTO personal_tasks.alerts (user_id, object, object_id, event, meta_info)
        VALUES (1, p_object, p_object_id, p_event, p_meta);
        RETURN 1;
      END $$)"));
  auto s = Make();
  testsupport::StderrTap tap;
  // The job returns the store's error and does not stop at logging it, so a caller can tell that
  // the alerts are incomplete.
  EXPECT_THAT(s.SetTasksAndAlerts(js::Job{}), IsError("store down"));
  EXPECT_NE(tap.Text().find("Couldn't write business event 3 "), std::string::npos) << tap.Text();
  // The alerts before the failing one stay; none after it is written.
  auto written =
      Pool().Exec("SELECT string_agg(object_id::text, ',' ORDER BY object_id) AS ids FROM personal_tasks.alerts");
  ASSERT_THAT(written, IsOk());
  // A failing statement undoes its own inserts, so alerts 1 and 2 can remain only if they were
  // written by statements other than the one that failed. That 4 and 5 are absent shows that the
  // pass gave up there.
  EXPECT_EQ((*written)[0].Text("ids"), "1,2");
}

TEST_F(SchedulerPassesTest, TheMonitorMessageGoesOutEvenForNoProcedure) {
  auto options = testsupport::SharedRedis();
  ASSERT_TRUE(options) << testsupport::kNoRedisMessage;
  auto client = lib::redis2::RedisClient::NewClient(*options);
  ASSERT_THAT(client, IsOk());
  std::shared_ptr<lib::redis2::Client> redis = *client;
  // The process id and a random number make the queue's name unique, since the Redis server is
  // shared and a message from another run would be taken for this one's.
  auto queue = std::make_shared<lib::redis2::mq::Queue>(
      "scheduler-notify-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()), redis);
  js::Handles h{.pool = Pool(), .notifier = std::make_shared<const lib::criticalnotify::Notifier>(queue)};
  js::Scheduler s(h, {}, {});
  // Takes the oldest message, or gives a JSON null once the wait runs out. The text is parsed
  // twice: the queue's entry is JSON, and its Payload is a string that holds the notifier's
  // message as JSON again.
  auto next = [&]() -> nlohmann::json {
    auto got = redis->BLPop({queue->Key()}, 1);
    if (!got) return nullptr;
    return nlohmann::json::parse(nlohmann::json::parse(got->second)["Payload"].get<std::string>());
  };
  s.fireBusinessEvents();
  auto empty = next();
  ASSERT_FALSE(empty.is_null());
  EXPECT_EQ(empty["MessageType"], -1);
  EXPECT_EQ(empty["Info"], "Sent 0 upcoming procedures");
  // The list of procedures is itself one element of Data, so no procedures are an array holding an
  // empty array, and one procedure is [[{...}]].
  EXPECT_EQ(empty["Data"], nlohmann::json::parse("[[]]"));

  ASSERT_NO_FATAL_FAILURE(Exec(R"(
    INSERT INTO gpz.gpz_items (id, current_approval_state, meta_info) VALUES (5, 'approved',
      jsonb_build_object('form_values', jsonb_build_object('sQdCckuzbW8Lgy2uV9qv', jsonb_build_object('v', '01.02.2020')))))"));
  s.fireBusinessEvents();
  auto one = next();
  ASSERT_FALSE(one.is_null());
  EXPECT_EQ(one["Info"], "Sent 1 upcoming procedures");
  EXPECT_EQ(one["Data"], nlohmann::json::parse(R"([[{"Object": "", "Id": 5, "Date": "01.02.2020", "UserID": 0}]])"));
  // The same pass feeds both the monitor and the outbox. The earlier call found no position, so
  // only the second left an event.
  EXPECT_EQ(Outbox("event_scheduled_publish_procedure"), (std::vector<std::string>{"gpz_item:5"}));
  // Removes the key so that the shared server keeps nothing of this test.
  [[maybe_unused]] auto gone = redis->Del({queue->Key()});
}

// The store's alert functions: the set form writes what a call of the single one per object
// writes, in the real work groups and settings.
class SchedulerAlertStoreTest : public testsupport::PgSuite {};

TEST_F(SchedulerAlertStoreTest, TheSetFormWritesWhatOneCallPerObjectWrites) {
  // Objects 9001-9006 of one kind and 9001 of another; members 0 and duplicates are in the
  // groups, user 12 left the event out on 9002, user 11 kept it on 9001.
  ASSERT_THAT(Pool().Exec(R"(
    WITH O AS (INSERT INTO objects.object (object_name, object_value)
               SELECT kind, v FROM (VALUES ('gpz_item', 9001), ('gpz_item', 9002), ('gpz_item', 9003),
                                           ('gpz_item', 9004), ('gpz_item', 9006), ('procedure', 9001)) V(kind, v)
               RETURNING object_id, object_name, object_value)
    INSERT INTO workgroups.items (object_id, users)
    SELECT O.object_id, G.users::jsonb FROM O JOIN (VALUES
      ('gpz_item', 9001, '[{"1": [11, 12]}, {"2": [12, 0]}]'), ('gpz_item', 9002, '[{"1": [12, 13]}]'),
      ('gpz_item', 9003, '[]'), ('gpz_item', 9006, '[{"3": [14]}]'), ('procedure', 9001, '[{"1": [15]}]'))
      G(kind, v, users) ON G.kind = O.object_name AND G.v = O.object_value)"),
              IsOk());
  ASSERT_THAT(Pool().Exec(R"(
    INSERT INTO personal_tasks.alerts_user_settings (user_id, object, object_id, event_list) VALUES
      (12, 'gpz_item', 9002, '{other_event}'), (11, 'gpz_item', 9001, '{must_start_procedure_in_90d}'),
      (14, 'gpz_item', 9001, '{}'))"),
              IsOk());
  // The objects in a chunk: one twice with two metas, one without a group, one not registered.
  const std::vector<std::pair<std::int64_t, std::string>> chunk = {
      {9001, R"({"n": 1})"}, {9002, R"({"n": 2})"}, {9003, R"({"n": 3})"}, {9004, R"({"n": 4})"},
      {9005, R"({"n": 5})"}, {9006, R"({"n": 6})"}, {9001, R"({"n": 7})"}};
  // Two arrays filled in step, as the set form pairs ids and metas by position. Object 9001 stands
  // first and last with different metas, so a pairing by id alone would give a wrong result.
  nlohmann::json ids = nlohmann::json::array(), metas = nlohmann::json::array();
  for (const auto& [id, meta] : chunk) {
    ids.push_back(id);
    metas.push_back(meta);
  }
  // Ordered by object, meta and user, so the two ways of writing can be compared whatever order
  // they insert in. A failed query gives its error text, which then shows up in the comparison.
  auto written = [&]() -> std::string {
    auto rows = Pool().Exec(
        "SELECT string_agg(concat_ws(' ', user_id, object, object_id, event, meta_info), ', '"
        " ORDER BY object_id, meta_info, user_id) AS rows FROM personal_tasks.alerts");
    return rows ? (*rows)[0].Text("rows") : rows.error().Text();
  };
  for (const auto& [id, meta] : chunk)
    ASSERT_THAT(Pool().Exec("SELECT personal_tasks.create_new_alert('must_start_procedure_in_90d', 'gpz_item', $1, $2)",
                            db::Args(id, meta)),
                IsOk());
  const std::string one_by_one = written();
  // The expected text is spelled out as well, since comparing the two forms alone would accept a
  // mistake they share. User 12 appears once per meta on 9001 although listed twice, member 0 gets
  // nothing, and 9002 leaves only user 13. User 14's settings concern 9001 and do not silence
  // 9006.
  EXPECT_EQ(one_by_one,
            "11 gpz_item 9001 must_start_procedure_in_90d {\"n\": 1}, 12 gpz_item 9001 must_start_procedure_in_90d "
            "{\"n\": 1}, 11 gpz_item 9001 must_start_procedure_in_90d {\"n\": 7}, 12 gpz_item 9001 "
            "must_start_procedure_in_90d {\"n\": 7}, 13 gpz_item 9002 must_start_procedure_in_90d {\"n\": 2}, 14 "
            "gpz_item 9006 must_start_procedure_in_90d {\"n\": 6}");
  // Without this the second reading would hold the alerts of both ways and could not equal the
  // first.
  ASSERT_THAT(Pool().Exec("TRUNCATE personal_tasks.alerts"), IsOk());
  auto count = Pool().Exec(
      "SELECT personal_tasks.create_new_alerts('must_start_procedure_in_90d', 'gpz_item',"
      " ARRAY(SELECT jsonb_array_elements_text($1::jsonb)::bigint), ARRAY(SELECT jsonb_array_elements_text($2::jsonb)))"
      " AS n",
      db::Args(ids.dump(), metas.dump()));
  ASSERT_THAT(count, IsOk());
  // The function counts alerts and not objects: two users for each of the two entries of 9001, one
  // for 9002 and one for 9006 make six out of seven objects.
  EXPECT_EQ((*count)[0].Text("n"), "6");
  EXPECT_EQ(written(), one_by_one);

  // A meta that is no JSON object fails the whole set, as it fails its call.
  struct Case {
    std::string_view metas;
    std::string_view error;
  } cases[] = {
      {R"(["{\"n\": 1}", "[1]"])", "alert meta must be a JSON object"},
      {R"(["{\"n\": 1}", "{"])", "invalid input syntax for type json"},
      {R"(["{\"n\": 1}"])", "alert ids and metas must pair"},
  };
  // In the first two cases the first meta is valid, so the error must come from the second one and
  // still fail the call. The third gives one meta for two ids, which is refused instead of filling
  // the gap with a null.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.metas));
    EXPECT_THAT(Pool().Exec("SELECT personal_tasks.create_new_alerts('e', 'gpz_item', '{9001, 9002}',"
                            " ARRAY(SELECT jsonb_array_elements_text($1::jsonb)))",
                            db::Args(c.metas)),
                testsupport::IsErrorMatching(testing::HasSubstr(std::string(c.error))));
  }
}

// The five poll methods reached by name, over the bridge's stand-in served in-process.
class SchedulerPollsTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_THAT(Pool().Exec("UPDATE integration.results SET obj_state = 2 WHERE obj_state IN (1, 3)"), IsOk());
    // Takes an id above those of all existing subdivisions, or 901 in an empty table, so the test
    // has an organisation of its own. The token is built from it and is therefore new as well.
    organization_ = Id("SELECT coalesce(max(subdivision_id), 900) + 1 AS id FROM subdivisions.subdivisions");
    token_ = "sched-token-" + std::to_string(organization_);
    ASSERT_THAT(Pool().Exec("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
                            " subdivision_path, is_head, bridge_token) VALUES ($1, $1, 'Org', $2::ltree, true, $3)",
                            db::Args(organization_, std::to_string(organization_), token_)),
                IsOk());
    standins::bridge::Options options;
    // The bridge accepts the same token that was stored with the organisation above. The polls
    // find it in the database while the test sends with it directly, so the two must stay equal.
    options.tokens = {token_};
    standin_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    // The handler looks up standin_ at each request through this, so the bridge object is created
    // before the peer is given its handler.
    peer_.Answer([this](http::Response& w, const http::Request& r) { standin_->Serve(w, r); });
    const std::string url = peer_.Url();
    peer_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    client_ = std::make_unique<services::integration::bridge::Client>(peer_.Locator(), nullptr);
    polls_ = std::make_shared<const components::integration::Polls>(
        components::integration::Polls::Handles{.pool = Pool(),
                                                .bridge = services::integration::bridge::ForComponents(*client_),
                                                .log = std::make_shared<components::event_log::Store>(Pool())},
        components::integration::PollOptions{.events_queue = testsupport::UniqueName("sched-events")});
  }

  // Returns the first column of the first row, or 0 when there is none. It uses EXPECT because a
  // fatal assertion cannot be used in a function that returns a value.
  static std::uint64_t Id(const std::string& sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_THAT(rows, IsOk()) << sql;
    return rows && !rows->Empty() ? std::stoull((*rows)[0].Text(rows->Columns()[0])) : 0;
  }
  static std::string Text(const std::string& sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_THAT(rows, IsOk()) << sql;
    return rows && !rows->Empty() ? (*rows)[0].Text(rows->Columns()[0]) : "";
  }

  // A message the stand-in accepted, moved to a state, and its pending row in the message log.
  void Sent(base::Result<std::string> id, std::string_view entity, std::uint64_t object, int status,
            const nlohmann::json& body = nlohmann::json::object()) {
    // A fatal failure here ends only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test too. The id must be good before it is read in the two calls below.
    ASSERT_THAT(id, IsOk());
    ASSERT_THAT(client_->send(services::integration::bridge::Token(token_), "control/move",
                              nlohmann::json{{"id", *id}, {"status", status}, {"url", "https://eis/x"}}),
                IsOk());
    // The log row ties the bridge's message id to the local document. Without it a poll would have
    // no pending message to ask about, even though the bridge already holds the answer.
    ASSERT_THAT(
        components::integration::Log(Pool()).AddIntegrationMessage(std::string(entity), object, body, 1, {}, *id, 1),
        IsOk());
  }

  std::uint64_t organization_ = 0;
  std::string token_;
  testsupport::BackendPeer peer_;
  std::unique_ptr<standins::bridge::Standin> standin_;
  std::unique_ptr<services::integration::bridge::Client> client_;
  std::shared_ptr<const components::integration::Polls> polls_;
};

TEST_F(SchedulerPollsTest, EachPollMethodPollsItsOwnDocumentsAsTheSystem) {
  using services::integration::bridge::Token;
  const Token token(token_);
  const auto org = db::Args(organization_);
  // One pending document of each kind, its answer waiting at the stand-in.
  const std::uint64_t plan = Id("INSERT INTO gpz.gpz (organization_id) VALUES ($1) RETURNING id", org);
  // The plan is what was sent, but its status is kept on the position, so the id of the position
  // goes into the logged body and the poll's result is read from gpz_items.
  const std::uint64_t item = Id("INSERT INTO gpz.gpz_items (gpz_id, organization_id) VALUES ($1, $2) RETURNING id",
                                db::Args(plan, organization_));
  ASSERT_NO_FATAL_FAILURE(Sent(client_->SendPurchasePlan(token, {{"Id", plan}}), "gpz_eis", plan, 5,
                               {{"Items", nlohmann::json::array({{{"Id", item}}})}}));
  const std::uint64_t procedure =
      Id("INSERT INTO procedure_1.procedures (organization_id) VALUES ($1) RETURNING id", org);
  ASSERT_NO_FATAL_FAILURE(Sent(client_->SendPurchase(token, {{"Id", procedure}}), "procedure", procedure, 3));
  // A protocol has no direct link to its procedure here: the document points to a registered
  // object, the object to a lot, and the lot to the procedure that carries the organisation.
  const std::uint64_t lot =
      Id("INSERT INTO procedure_1.lots (procedure_id) VALUES ($1) RETURNING id", db::Args(procedure));
  const std::uint64_t object =
      Id("INSERT INTO objects.object (object_name, object_value) VALUES ('procedure_lot', $1) RETURNING object_id",
         db::Args(lot));
  const std::uint64_t protocol =
      Id("INSERT INTO document_containers.documents (object_id) VALUES ($1) RETURNING id", db::Args(object));
  ASSERT_NO_FATAL_FAILURE(Sent(client_->SendProtocol(token, {{"Id", protocol}}), "protocol", protocol, 5));
  const std::uint64_t contract =
      Id("INSERT INTO contracts.contracts (organization_id) VALUES ($1) RETURNING contracts_id", org);
  ASSERT_NO_FATAL_FAILURE(Sent(client_->SendContract(token, {{"Id", contract}}), "contract", contract, 3));
  // The closing document gets a contract of its own, so its poll and that of the contract above
  // work on separate documents.
  const std::uint64_t closing =
      Id("INSERT INTO contracts.cl_docs (contracts_id) VALUES ($1) RETURNING id",
         db::Args(Id("INSERT INTO contracts.contracts (organization_id) VALUES ($1) RETURNING contracts_id", org)));
  ASSERT_NO_FATAL_FAILURE(Sent(client_->SendContractClDocs(token, {{"Id", closing}}), "contract_cl_doc", closing, 3));

  // The documents' states in the order of the methods below.
  auto states = [&] {
    // Gives one text with a status for each of the five documents, so a single comparison shows
    // both what a method changed and what it left alone.
    return Text("SELECT eis_integration_status FROM gpz.gpz_items WHERE id = $1", db::Args(item)) + " " +
           Text("SELECT eis_integration_status FROM procedure_1.procedures WHERE id = $1", db::Args(procedure)) + " " +
           Text("SELECT coalesce(eis_integration ->> 'Status', '0') FROM document_containers.documents WHERE id = $1",
                db::Args(protocol)) +
           " " +
           Text("SELECT eis_integration_status FROM contracts.contracts WHERE contracts_id = $1", db::Args(contract)) +
           " " + Text("SELECT eis_integration_status FROM contracts.cl_docs WHERE id = $1", db::Args(closing));
  };
  // Nothing may change before a poll runs, so the bridge's answers alone must not have reached the
  // tables.
  ASSERT_EQ(states(), "0 0 0 0 0");
  js::Scheduler s({.pool = Pool(), .polls = polls_}, {}, {});
  const struct {
    std::string_view method;
    std::string_view states;
  } cases[] = {
      {"PurchasePlanStatusEIS", "5 0 0 0 0"},   {"PurchaseStatusEIS", "5 3 0 0 0"},
      {"ProtocolStatusEIS", "5 3 5 0 0"},       {"ContractStatusEIS", "5 3 5 3 0"},
      {"ContractClDocsStatusEIS", "5 3 5 3 3"},
  };
  // Each step fills just the next place, as in "5 3 0 0 0" after the second method. A name bound
  // to another document's poll would fill the wrong place or leave its own at 0. The statuses
  // stay, so the order of the cases is part of what is expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_THAT(s.Exec(js::Job{.Name = "poll", .Perform = std::string(c.method), .Active = true, .Type = "tolm"}),
                IsOk());
    EXPECT_EQ(states(), c.states);
  }
  // The event log's entries of these runs are the system's, in organisation 1.
  EXPECT_EQ(Text("SELECT (count(*) >= 3) || ' ' || count(*) FILTER (WHERE E.user_id <> 0 OR O.organization_id <> 1)"
                 " FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
                 " WHERE (O.object_name, O.object_value) IN (('gpz_item', $1), ('procedure', $2), ('contract', $3))",
                 db::Args(item, procedure, contract)),
            "true 0");
}

}  // namespace
