// The job scheduler: runs the jobs of the jobs file on their timetable, each run once across
// every process that shares the database. A job's row in "scheduler.jobs" is claimed while the
// job is due and unleased, its lease renewed while it runs, and its next run written when it
// ends; the scheduler sleeps until the next due moment, a lease's end or a completion.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "components/integration/polls.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "lib/crypto/url/url.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "services/counters/scheduler/jobs.h"
#include "services/counters/scheduler/timing.h"
#include "services/currency/cbr.h"
#include "services/integration/client.h"

namespace services::counters::scheduler {

// What the job methods call; a method whose handle is missing fails with kUnavailable.
struct Handles {
  db::Pool pool;
  std::shared_ptr<const components::integration::Polls> polls;
  std::shared_ptr<const services::integration::Client> integration;
  std::shared_ptr<const services::currency::CbrImport> cbr;
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier;  // "critical-notify"
  std::optional<lib::crypto::url::Scrambler> ids;                 // links of the alerts
  std::string events_queue = "business-events";                   // the passes' events, through the outbox
  std::function<void()> events_committed;                         // wakes the outbox relay; may be empty
};

struct Options {
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  Duration lease = std::chrono::minutes(5);  // renewed every third of it while the job runs
  // Other processes' changes of the rows are seen at least this often while jobs are due.
  Duration longest_sleep = std::chrono::minutes(1);
  std::string owner;  // names this process in the rows' leases; random when empty
};

// One row of a pass query: the document, its date text and its user (0) or contract.
struct DueRow {
  std::string Object;
  std::uint64_t Id = 0;
  std::string Date;
  std::uint64_t Other = 0;  // UserID of `m`, ContractId of `m2`
};

class Scheduler {
 public:
  Scheduler(Handles handles, JobsFile file, Options options = {});
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Writes the row of each active job (keeping a row whose timing is unchanged, so that a
  // restart neither repeats nor skips a run) and logs when it runs.
  base::Result<> Queue();
  // Runs due jobs until stopped; at the end waits for the runs in progress.
  void Run(std::stop_token stop);

  // A "tolm" job's method by its exact name.
  base::Result<> Exec(const Job& job) const;

  // The job methods.
  base::Result<> Test(const Job& job) const;
  base::Result<> PurchasePlanStatusEIS(const Job& job) const;
  base::Result<> PurchaseStatusEIS(const Job& job) const;
  base::Result<> ProtocolStatusEIS(const Job& job) const;
  base::Result<> ContractStatusEIS(const Job& job) const;
  base::Result<> ContractClDocsStatusEIS(const Job& job) const;
  base::Result<> ReportsFromDataSource(const Job& job) const;
  base::Result<> CounteragentsFromOnec(const Job& job) const;
  base::Result<> SetTasksAndAlerts(const Job& job) const;
  base::Result<> SetTasksAndAlertsHourly(const Job& job) const;
  base::Result<> UpdateCbrCurrencies(const Job& job) const;

  // The passes and their queries. A row whose date text does not read is logged with its id
  // and left out.
  void fireBusinessEvents() const;
  void fireBusinessEventsH() const;
  base::Result<> setScheduledAlerts() const;
  base::Result<std::vector<DueRow>> getUpcomingProcedures() const;
  base::Result<std::vector<DueRow>> getUpcomingContractFulfilments() const;
  base::Result<std::vector<DueRow>> getUpcomingContracts() const;
  base::Result<std::vector<DueRow>> getEndingLotProposals() const;

  // The first run of a job queued at `now`.
  static Time FirstRun(const Clock& clock, const Job& job, Time now);
  // The run after one that ended at `end`.
  static Time NextRun(const Clock& clock, const Job& job, Time end);

 private:
  struct Running;
  // Whether the job's row was claimed for a run starting at `now`.
  base::Result<bool> Claim(const Job& job, Time now);
  void Start(const Job& job, Time now);
  void Reap(bool wait);
  void Renew(Time now);
  void RunOne(const Job& job, Running& running) const;
  base::Result<> RunPg(const Job& job) const;
  // A pass: its query (see passes.cpp) and the event it fires for each due row.
  struct Pass {
    std::string_view name;  // names the query in the log
    std::string_view event;
    std::string_view due;
    db::Params params;
    bool contract = false;  // the events carry the row's contract
    bool all = false;       // the due rows come back
  };
  struct Fired {
    std::size_t count = 0;     // due rows, one event each
    std::vector<DueRow> rows;  // with Pass::all
  };
  // The events of a pass, written to the outbox by the statement that finds its rows.
  base::Result<Fired> Fire(const Pass& pass) const;
  void Wake();

  Handles h_;
  JobsFile file_;
  Options options_;
  std::vector<Job> queued_;  // active jobs with a row
  struct WakeState {
    std::mutex mu;
    std::condition_variable_any cv;
    bool woken = false;
  };
  std::shared_ptr<WakeState> wake_ = std::make_shared<WakeState>();
  std::map<std::string, std::unique_ptr<Running>> running_;
};

// The start of the counters service's scheduler: logs "Starting scheduler...", reads the jobs
// file of COUNTER_JOBS_CONFIG and runs its jobs until stopped; returns at once when the file
// can't be read.
void Start(Handles handles, std::stop_token stop, Options options = {});

}  // namespace services::counters::scheduler
