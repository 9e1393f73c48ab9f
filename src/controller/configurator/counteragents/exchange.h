// The 1C exchange tasks the register pages queue and show: the operations of the
// integration service they call, as one small interface handed in at start-up, and the
// rewriting of a task's log lines for people.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/record/record.h"

namespace controller::configurator::counteragents {

// Task names of the exchange.
inline constexpr std::string_view kImportCounteragents = "import_counteragents";
inline constexpr std::string_view kReplyCounteragents = "reply_counteragents";

// One task of the exchange; times as "2006-01-02 15:04:05".
struct Task {
  std::uint64_t ID = 0;
  std::string Status;  // "new", "in_progress", "done", "fail", "cancel"
  std::string Name;
  std::string Created;
  std::string Updated;

  // The labels pages show; "" for a name or status nobody knows.
  std::string GetName() const;
  std::string GetStatusName() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Task;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(Status).Json("s"), TOLM_FIELD(Name).Json("n"),
                            TOLM_FIELD(Created).Json("c"), TOLM_FIELD(Updated).Json("u"));
  }
  static constexpr auto Methods() {
    return std::tuple{std::pair{"GetName", &Task::GetName}, std::pair{"GetStatusName", &Task::GetStatusName}};
  }
};

struct TasksPaginator {
  std::uint64_t Total = 0;
  std::vector<Task> Tasks;
};

// One line of a task's log; the browser gets it under the field names.
struct Log {
  std::string Message;
  bool IsRequest = false;
  std::string Direction;
  std::string Context;
  bool Success = false;
  std::string Created_at;

  bool operator==(const Log&) const = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Log;
    return record::Describe(TOLM_FIELD(Message), TOLM_FIELD(IsRequest), TOLM_FIELD(Direction), TOLM_FIELD(Context),
                            TOLM_FIELD(Success), TOLM_FIELD(Created_at));
  }
};

// The integration service's exchange-task operations, always for one organisation.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Queues the import of all counteragents; kConflict ("TASK_EXISTS") while one is still
  // new or in progress.
  virtual base::Result<> CreateImportCounteragentsTask(std::uint64_t organization_id, std::uint64_t user_id) const = 0;
  // Queues the import of the counteragent with that exchange id.
  virtual base::Result<> CreateImportCounteragentTask(std::uint64_t organization_id, std::uint64_t external_id,
                                                      std::uint64_t user_id) const = 0;
  // The newest tasks with one of the names, one page.
  virtual base::Result<TasksPaginator> GetTasksPaginator(std::uint64_t organization_id, std::uint64_t page,
                                                         std::uint64_t rows_limit,
                                                         const std::vector<std::string>& names) const = 0;
  // The task's lines in the order they were written; only a task of the organisation.
  virtual base::Result<std::vector<Log>> GetTaskLogs(std::uint64_t organization_id, std::uint64_t task_id) const = 0;
};

// An exchange that refuses every call as an unreachable integration service does (kUnavailable).
std::shared_ptr<const Exchange> NoExchange();

// What the browser gets of a task's log: request lines and the worker's step markers
// ("load", "accept", "import") dropped, the database's refusals of bad codes told with the
// counteragent they name.
std::vector<Log> ReadableLogs(std::vector<Log> lines);

}  // namespace controller::configurator::counteragents
