// Handing a user's work over: the user administration's replacement and addition forms get
// their operations here. The two replacements run one at a time on one worker with a short
// queue, so the page answers at once and a burst of requests cannot pile up work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "components/workgroup/workgroup.h"
#include "controller/configurator/users/users.h"
#include "lib/criticalnotify/criticalnotify.h"

namespace server {

// One thread over a bounded queue; a job is handed the stop token, which is set when the
// worker is destroyed, so a job in progress ends early and the queued ones never run.
class JobWorker {
 public:
  static constexpr std::size_t kQueue = 16;
  explicit JobWorker(std::size_t capacity = kQueue);
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Queues the job; false (and nothing queued) when the queue is full.
  bool Post(std::function<void(const std::stop_token&)> job);

 private:
  void Run(const std::stop_token& stop);

  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<std::function<void(const std::stop_token&)>> jobs_;
  std::jthread thread_;
};

struct HandoverSources {
  std::shared_ptr<const components::workgroup::Store> groups;               // null: no group operations
  std::shared_ptr<const components::personal_tasks::tasks2::Engine> tasks;  // null: no task replacement
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier;            // null: reports only logged
  std::shared_ptr<JobWorker> worker;                                        // runs both replacements
};

// UserWGsUpdate and ReplaceAssignee count at once and queue the replacement on the worker;
// UserWGsAdd runs on the caller's own worker. A missing source leaves its operation unset.
controller::configurator::users::WorkGroups UserHandover(HandoverSources sources);

}  // namespace server
