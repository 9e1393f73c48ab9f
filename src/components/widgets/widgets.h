// The dashboard counters: the tasks waiting for a user, the workload of the staff below him and
// his documents whose dates draw near, computed afresh on every call, as the views of the schema
// "counters" define them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/auth/user.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::widgets {

struct UsersTasks {
  std::uint64_t Total = 0;
  std::uint64_t New = 0;
  std::uint64_t Upcoming = 0;
  std::uint64_t Outdated = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UsersTasks;
    return record::Describe(TOLM_FIELD(Total).Db("t"), TOLM_FIELD(New).Db("n"), TOLM_FIELD(Upcoming).Db("u"),
                            TOLM_FIELD(Outdated).Db("o"));
  }
};

struct UsersWorkload {
  std::uint64_t UserID = 0;
  std::string UserName;
  std::uint64_t Total = 0;
  std::uint64_t Outdated = 0;
  std::uint64_t ActiveProcs = 0;
  std::uint64_t FinishedProcs = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UsersWorkload;
    return record::Describe(TOLM_FIELD(UserID).Db("user_id"), TOLM_FIELD(UserName).Db("user_name"),
                            TOLM_FIELD(Total).Db("t"), TOLM_FIELD(Outdated).Db("o"),
                            TOLM_FIELD(ActiveProcs).Db("active_procs"), TOLM_FIELD(FinishedProcs).Db("finished_procs"));
  }
};

struct Documents {
  std::uint64_t UpcomingPurchase = 0;
  std::uint64_t UpcomingContracts = 0;
  std::uint64_t UpcomingPayments = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Documents;
    return record::Describe(TOLM_FIELD(UpcomingPurchase).Db("t"), TOLM_FIELD(UpcomingContracts).Db("n"),
                            TOLM_FIELD(UpcomingPayments).Db("u"));
  }
};

// The templates the counters single out. general.widget-task-type: the task templates whose open
// tasks a user's own counters show, a comma-separated list of template ids and the word
// "approval" (every template of the user's organisation whose tasks approval stages set, as the
// seed's per document kind), default 4. general.widget-contract-template: the contract template
// whose end dates count, default 2. Ids are whole numbers from 1.
struct Settings {
  std::vector<std::uint64_t> task_types = {4};
  bool approval_tasks = false;
  std::uint64_t contract_template = 2;
};
// The ids general.widget-task-type may list at most.
inline constexpr std::size_t kMaxTaskTypes = 100;
base::Result<Settings> ReadSettings(const std::map<std::string, std::string>& general);

// The users the workload table lists at most: the first page of the subtree.
inline constexpr std::uint64_t kWorkloadUsers = 999;

// Whole days from `from` to `to`: the span in hours over 24, toward zero (negative when `to`
// comes first).
std::int64_t WholeDays(lib::sql::Micros from, lib::sql::Micros to);

// N, the whole days since the previous work day began, and M, those since the next one begins
// (zero or negative).
struct WorkdaySpans {
  std::int64_t since_prev = 0;
  std::int64_t since_next = 0;
};

class Widgets {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // The work day before (after) a moment, at local midnight.
  using WorkdayFn = std::function<base::Result<lib::sql::Date>(const lib::sql::Date& at)>;
  // The ids of one page of the users of a subdivision and every one below it.
  using UsersDownFn = std::function<base::Result<std::vector<std::uint64_t>>(
      std::uint64_t organization_id, std::uint64_t subdivision_id, std::uint64_t rows, std::uint64_t page)>;

  struct Handles {
    db::Pool pool;
    WorkdayFn prev_workday;
    WorkdayFn next_workday;
    UsersDownFn users_down;
    Settings settings;
    Clock now;  // unset: the system clock
  };

  explicit Widgets(Handles h);

  // The spans from the calendar's work days around now.
  base::Result<WorkdaySpans> Spans() const;

  // The open tasks of the settings' task templates assigned to the user: all, new since the
  // previous work day, due before the next one ends, overdue.
  base::Result<UsersTasks> UsersTasksGet(const lib::auth::User& user) const;
  // Per user of the user's subdivision and those below it, by name: open tasks, overdue ones,
  // active procedures and procedures finished this year. Users with none of them have no row;
  // a user without a subdivision gets no rows.
  base::Result<std::vector<UsersWorkload>> UsersWorkloadGet(const lib::auth::User& user) const;
  // The user's plan positions due for purchase within 30 days, contracts ending within 30 days
  // and unclosed payment stages due within 15 days; past dates count too.
  base::Result<Documents> DocumentsGet(const lib::auth::User& user) const;

 private:
  // Now with the process's local offset, as the calendar reads a moment.
  lib::sql::Date Now() const;
  base::Result<WorkdaySpans> SpansAt(const lib::sql::Date& now) const;
  // A copy of the shared handle: the pool is used from const members.
  db::Pool Db() const;

  Handles h_;
};

}  // namespace components::widgets
