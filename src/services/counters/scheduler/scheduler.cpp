#include "services/counters/scheduler/scheduler.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "components/reports/reports.h"
#include "lib/auth/user.h"
#include "platform/logger/log.h"

namespace services::counters::scheduler {

namespace {

std::int64_t Micros(Time t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}
Time FromMicros(std::int64_t us) { return Time(std::chrono::microseconds(us)); }

std::string RandomToken() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

// "2026-12-18 03:00:00.123456789 +0300 MSK"
std::string LocalStamp(const Clock& clock, Time t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm local{};
  ::localtime_r(&tt, &local);
  char head[64];
  std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &local);
  char zone[32];
  std::strftime(zone, sizeof zone, "%z %Z", &local);
  (void)clock;
  return fmt::format("{}.{:09d} {}", head, (t - secs).count(), zone);
}

std::string Timing(const Job& job) { return (job.Daily() ? "daily " : "every ") + FormatDuration(job.Timeout); }

constexpr std::string_view kAt1 = "('epoch'::timestamptz + $2::bigint * interval '1 microsecond')";

// A user record with organisation 1 and user id 0, all else empty.
lib::auth::User PollUser() {
  lib::auth::User u;
  u.OrganizationID = 1;
  return u;
}

using Method = base::Result<> (Scheduler::*)(const Job&) const;

const std::map<std::string, Method, std::less<>>& Methods() {
  static const std::map<std::string, Method, std::less<>> methods = {
      {"Test", &Scheduler::Test},
      {"PurchasePlanStatusEIS", &Scheduler::PurchasePlanStatusEIS},
      {"PurchaseStatusEIS", &Scheduler::PurchaseStatusEIS},
      {"ProtocolStatusEIS", &Scheduler::ProtocolStatusEIS},
      {"ContractStatusEIS", &Scheduler::ContractStatusEIS},
      {"ContractClDocsStatusEIS", &Scheduler::ContractClDocsStatusEIS},
      {"ReportsFromDataSource", &Scheduler::ReportsFromDataSource},
      {"CounteragentsFromOnec", &Scheduler::CounteragentsFromOnec},
      {"SetTasksAndAlerts", &Scheduler::SetTasksAndAlerts},
      {"SetTasksAndAlertsHourly", &Scheduler::SetTasksAndAlertsHourly},
      {"UpdateCbrCurrencies", &Scheduler::UpdateCbrCurrencies},
  };
  return methods;
}

base::Result<> Unavailable(std::string_view what) {
  return base::Fail(base::Code::kUnavailable, "scheduler: no " + std::string(what));
}

}  // namespace

struct Scheduler::Running {
  std::jthread thread;
  std::atomic<bool> done{false};
  bool ok = false;
  std::string error;
  Time ended{};
  Time renew_at{};
};

Scheduler::Scheduler(Handles handles, JobsFile file, Options options)
    : h_(std::move(handles)), file_(std::move(file)), options_(std::move(options)) {
  if (options_.owner.empty()) options_.owner = RandomToken();
  if (options_.lease < std::chrono::seconds(3)) options_.lease = std::chrono::seconds(3);
}

Scheduler::~Scheduler() { Reap(true); }

void Scheduler::Wake() {
  {
    std::lock_guard lock(wake_->mu);
    wake_->woken = true;
  }
  wake_->cv.notify_all();
}

Time Scheduler::FirstRun(const Clock& clock, const Job& job, Time now) {
  return job.Daily() ? NextDaily(clock, now, job.Timeout) : now + job.Timeout;
}

Time Scheduler::NextRun(const Clock& clock, const Job& job, Time end) {
  // A daily run keeps its time of day however long it ran.
  return job.Daily() ? NextDaily(clock, end, job.Timeout) : end + job.Timeout;
}

base::Result<> Scheduler::Queue() {
  const Clock& clock = *options_.clock;
  for (const Job& job : file_.jobs) {
    if (!job.Active) continue;
    const Time now = clock.Now();
    if (job.Type != "pg" && job.Type != "tolm") {
      // Such a job waits once and then does nothing, ever: it gets no row.
      logger::Printf("Queuing job {} in {}\n", job.Name, FormatDuration(FirstRun(clock, job, now) - now));
      continue;
    }
    if (job.Type == "pg" && !file_.owner_only) {
      logger::Printf(
          "Job {} not run: its statement would run with the application's rights, and the jobs file "
          "may be written by others than its owner",
          job.Name);
      continue;
    }
    auto row = h_.pool.Exec(
        std::string("INSERT INTO scheduler.jobs (label, timing, next_run) VALUES ($1, $3, ") + std::string(kAt1) +
            ") ON CONFLICT (label) DO UPDATE SET timing = EXCLUDED.timing, next_run = EXCLUDED.next_run"
            " WHERE scheduler.jobs.timing IS DISTINCT FROM EXCLUDED.timing",
        db::Args(job.Label, Micros(FirstRun(clock, job, now)), Timing(job)));
    if (!row) return std::unexpected(row.error());
    auto next = h_.pool.Exec(
        "SELECT (extract(epoch FROM next_run) * 1000000)::bigint AS next FROM scheduler.jobs WHERE label = $1",
        db::Args(job.Label));
    if (!next) return std::unexpected(next.error());
    if (next->Empty()) return base::Fail(base::Code::kInternal, "scheduler: the row of " + job.Label + " is gone");
    // The row keeps microseconds: a next run written now is printed as computed.
    const Time first = FirstRun(clock, job, now);
    const Time stored = FromMicros(std::stoll((*next)[0].Text("next")));
    const Time at = stored == std::chrono::floor<std::chrono::microseconds>(first) ? first : stored;
    logger::Printf("Queuing job {} in {}\n", job.Name, FormatDuration(std::max(Duration(0), at - now)));
    queued_.push_back(job);
  }
  return {};
}

base::Result<bool> Scheduler::Claim(const Job& job, Time now) {
  auto claimed = h_.pool.Exec(
      "UPDATE scheduler.jobs SET lease_owner = $3,"
      " lease_until = ('epoch'::timestamptz + $4::bigint * interval '1 microsecond'),"
      " last_start = ('epoch'::timestamptz + $2::bigint * interval '1 microsecond')"
      " WHERE label = $1 AND next_run <= ('epoch'::timestamptz + $2::bigint * interval '1 microsecond')"
      " AND (lease_until IS NULL OR lease_until <= ('epoch'::timestamptz + $2::bigint * interval '1 microsecond'))",
      db::Args(job.Label, Micros(now), options_.owner, Micros(now + options_.lease)));
  if (!claimed) return std::unexpected(claimed.error());
  return claimed->Affected() == 1;
}

void Scheduler::Start(const Job& job, Time now) {
  auto running = std::make_unique<Running>();
  running->renew_at = now + options_.lease / 3;
  Running* r = running.get();
  running->thread = std::jthread([this, job, r] {
    RunOne(job, *r);
    r->ended = options_.clock->Now();
    r->done = true;
    Wake();
  });
  running_[job.Label] = std::move(running);
}

void Scheduler::RunOne(const Job& job, Running& running) const {
  base::Result<> result;
  try {
    result = job.Type == "pg" ? RunPg(job) : Exec(job);
  } catch (const std::exception& e) {
    result = base::Fail(base::Code::kInternal, std::string("scheduler: ") + e.what());
  }
  running.ok = result.has_value();
  if (!result) running.error = result.error().Text().substr(0, 2000);
}

base::Result<> Scheduler::RunPg(const Job& job) const {
  db::Pool pool = h_.pool;
  auto done = pool.Exec(job.Perform);
  if (!done) return std::unexpected(done.error());
  return {};
}

void Scheduler::Reap(bool wait) {
  const Clock& clock = *options_.clock;
  for (auto it = running_.begin(); it != running_.end();) {
    Running& r = *it->second;
    if (!wait && !r.done) {
      ++it;
      continue;
    }
    r.thread.join();
    auto job = std::find_if(queued_.begin(), queued_.end(), [&](const Job& j) { return j.Label == it->first; });
    const Time next = NextRun(clock, *job, r.ended);
    auto finished = h_.pool.Exec(
        "UPDATE scheduler.jobs SET lease_owner = NULL, lease_until = NULL,"
        " last_end = ('epoch'::timestamptz + $2::bigint * interval '1 microsecond'), last_ok = $4, last_error = $5,"
        " next_run = ('epoch'::timestamptz + $6::bigint * interval '1 microsecond')"
        " WHERE label = $1 AND lease_owner = $3",
        db::Args(job->Label, Micros(r.ended), options_.owner, r.ok, r.error, Micros(next)));
    if (!finished)
      logger::Printf("scheduler: couldn't write the end of job {}: {}", job->Name, finished.error().Text());
    else if (finished->Affected() == 0)
      logger::Printf("scheduler: job {} ran past its lease; its row is another process's now", job->Name);
    if (!r.ok) logger::Printf("Job {} FAILED\n", job->Name);
    logger::Printf("Requeuing job {} in {}", job->Name, FormatDuration(std::max(Duration(0), next - r.ended)));
    it = running_.erase(it);
  }
}

void Scheduler::Renew(Time now) {
  for (auto& [label, r] : running_) {
    if (r->done || now < r->renew_at) continue;
    auto renewed = h_.pool.Exec(
        "UPDATE scheduler.jobs SET lease_until = ('epoch'::timestamptz + $2::bigint * interval '1 microsecond')"
        " WHERE label = $1 AND lease_owner = $3",
        db::Args(label, Micros(now + options_.lease), options_.owner));
    if (!renewed) logger::Printf("scheduler: couldn't renew the lease of {}: {}", label, renewed.error().Text());
    r->renew_at = now + options_.lease / 3;
  }
}

void Scheduler::Run(std::stop_token stop) {
  const Clock& clock = *options_.clock;
  // The clock may outlive the scheduler: it holds the wake state alone.
  options_.clock->OnMove([state = std::weak_ptr<WakeState>(wake_)] {
    if (auto s = state.lock()) {
      {
        std::lock_guard lock(s->mu);
        s->woken = true;
      }
      s->cv.notify_all();
    }
  });
  std::vector<std::string> labels;
  for (const Job& job : queued_) labels.push_back(job.Label);
  std::string array = "{";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) array += ",";
    array += "\"";
    for (char c : labels[i]) {
      if (c == '"' || c == '\\') array += '\\';
      array += c;
    }
    array += "\"";
  }
  array += "}";
  while (!stop.stop_requested()) {
    Reap(false);
    Time now = clock.Now();
    Renew(now);
    Time wake = Time::max();
    if (!queued_.empty()) {
      auto rows = h_.pool.Exec(
          "SELECT label, (extract(epoch FROM next_run) * 1000000)::bigint AS next,"
          " (extract(epoch FROM lease_until) * 1000000)::bigint AS lease"
          " FROM scheduler.jobs WHERE label = ANY ($1::text[])",
          db::Args(array));
      if (!rows) {
        logger::Printf("scheduler: couldn't read the jobs' rows: {}", rows.error().Text());
        wake = now + std::chrono::seconds(5);
      } else {
        for (const db::Row& row : *rows) {
          const std::string label = row.Text("label");
          if (auto r = running_.find(label); r != running_.end()) {
            wake = std::min(wake, r->second->renew_at);
            continue;
          }
          Time due = FromMicros(std::stoll(row.Text("next")));
          if (!row.IsNull("lease")) due = std::max(due, FromMicros(std::stoll(row.Text("lease"))));
          if (due > now) {
            wake = std::min(wake, due);
            continue;
          }
          auto job = std::find_if(queued_.begin(), queued_.end(), [&](const Job& j) { return j.Label == label; });
          auto claimed = Claim(*job, now);
          if (!claimed) {
            logger::Printf("scheduler: couldn't claim job {}: {}", job->Name, claimed.error().Text());
            wake = std::min(wake, now + std::chrono::seconds(5));
          } else if (*claimed) {
            Start(*job, now);
            wake = std::min(wake, now + options_.lease / 3);
          } else {
            wake = now;  // taken by another process meanwhile: read its row again
          }
        }
      }
      wake = std::min(wake, now + options_.longest_sleep);
    }
    std::unique_lock lock(wake_->mu);
    const auto deadline = wake == Time::max() ? std::chrono::steady_clock::time_point::max() : clock.Deadline(wake);
    if (deadline == std::chrono::steady_clock::time_point::max())
      wake_->cv.wait(lock, stop, [&] { return wake_->woken; });
    else
      wake_->cv.wait_until(lock, stop, deadline, [&] { return wake_->woken; });
    wake_->woken = false;
  }
  Reap(true);
}

base::Result<> Scheduler::Exec(const Job& job) const {
  const auto& methods = Methods();
  auto method = methods.find(job.Perform);
  if (method == methods.end()) return base::Fail(base::Code::kNotFound, "Unknown Scheduler method " + job.Perform);
  const Clock& clock = *options_.clock;
  const Time start = clock.Now();
  auto done = (this->*(method->second))(job);
  if (!done) {
    logger::Stdout(done.error().Text());
    logger::Stdoutf("{} failed\n", job.Name);
    return done;
  }
  const Time end = clock.Now();
  logger::Stdoutf("{} job {} done in {}\n", LocalStamp(clock, end), job.Name, FormatDuration(end - start));
  return {};
}

base::Result<> Scheduler::Test(const Job& job) const {
  logger::Printf("{{{} {} {} {} {} {}}}", job.Name, FormatDuration(job.Timeout), job.Periodic, job.Perform,
                 job.Active ? "true" : "false", job.Type);
  return {};
}

base::Result<> Scheduler::PurchasePlanStatusEIS(const Job&) const {
  return h_.polls ? h_.polls->ObjectStatusGpz(PollUser()) : Unavailable("integration polls");
}
base::Result<> Scheduler::PurchaseStatusEIS(const Job&) const {
  return h_.polls ? h_.polls->ObjectStatusProcedures(PollUser()) : Unavailable("integration polls");
}
base::Result<> Scheduler::ProtocolStatusEIS(const Job&) const {
  return h_.polls ? h_.polls->ObjectStatusProtocols(PollUser()) : Unavailable("integration polls");
}
base::Result<> Scheduler::ContractStatusEIS(const Job&) const {
  return h_.polls ? h_.polls->ObjectStatusContracts(PollUser()) : Unavailable("integration polls");
}
base::Result<> Scheduler::ContractClDocsStatusEIS(const Job&) const {
  return h_.polls ? h_.polls->ObjectStatusContractsClDocsAll(PollUser()) : Unavailable("integration polls");
}

base::Result<> Scheduler::ReportsFromDataSource(const Job&) const {
  db::Pool pool = h_.pool;
  return components::reports::ReportsFromDataSource(pool);
}

base::Result<> Scheduler::CounteragentsFromOnec(const Job&) const {
  logger::Print("Creating import counteragents task");
  if (!h_.integration) return Unavailable("integration client");
  return h_.integration->CreateImportCounteragentsTask(1, 1);
}

base::Result<> Scheduler::UpdateCbrCurrencies(const Job&) const {
  return h_.cbr ? h_.cbr->GetCBRCurrencies() : Unavailable("central bank rate import");
}

void Start(Handles handles, std::stop_token stop, Options options) {
  logger::Print("Starting scheduler...");
  auto file = ReadJobs(JobsPath());
  if (!file) {
    logger::Printf("Couldn't find scheduler config, scheduler will not run: {}", file.error().Text());
    return;
  }
  logger::Printf("Got {} job(s)\n", file->entries);
  Scheduler scheduler(std::move(handles), *std::move(file), std::move(options));
  if (auto queued = scheduler.Queue(); !queued) {
    logger::Printf("scheduler: couldn't queue the jobs, scheduler will not run: {}", queued.error().Text());
    return;
  }
  scheduler.Run(stop);
}

}  // namespace services::counters::scheduler
