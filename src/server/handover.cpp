/*
 * Builds the handover operations over the group and task stores, with a single-thread job queue
 * behind the two replacements. A request is checked and its affected records are counted on the
 * caller's thread; then a closure with its own copies is posted to the worker. The caller
 * therefore gets the count before the replacement has run. Post and Run share the job list under
 * one mutex, and a full queue comes back as an unavailable error.
 */
#include "server/handover.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/users/request.h"

namespace server {

// thread_ is declared last in the class, so the mutex, condition and queue exist before Run
// touches them, and the thread is joined before they are destroyed.
JobWorker::JobWorker(std::size_t capacity)
    : capacity_(capacity), thread_([this](const std::stop_token& stop) { Run(stop); }) {}

JobWorker::~JobWorker() {
  thread_.request_stop();
  ready_.notify_all();
}

bool JobWorker::Post(std::function<void(const std::stop_token&)> job) {
  {
    std::lock_guard lock(mu_);
    // A running job has already left the queue: with capacity 16, one may run while 16 wait, and
    // the next is refused.
    if (jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void JobWorker::Run(const std::stop_token& stop) {
  for (;;) {
    std::function<void(const std::stop_token&)> job;
    {
      std::unique_lock lock(mu_);
      if (!ready_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
      // Moving the job out lets it run with the mutex free; otherwise Post would block its caller
      // for the whole job.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // An exception that left the thread function would terminate the process.
    try {
      job(stop);
    } catch (const std::exception& e) {
      logger::Printf("handover: background job failed: {}", e.what());
    }
  }
}

namespace {

using Request = services::users::request::UpdateUserInDocs;

std::function<void(int, std::string_view, const nlohmann::json&)> Notifier(
    std::shared_ptr<const lib::criticalnotify::Notifier> notifier) {
  return [notifier = std::move(notifier)](int level, std::string_view info, const nlohmann::json& data) {
    if (notifier) notifier->Notify(level, info, data);
  };
}

base::Result<> Checked(const Request& r) {
  if (!r.IsValid() || r.Changer.OrganizationID == 0)
    return base::Fail(base::Code::kInvalid, "handover: users and administrator are required");
  return {};
}

base::Error Full() { return base::Error(base::Code::kUnavailable, "the background queue is full"); }

}  // namespace

controller::configurator::users::WorkGroups UserHandover(HandoverSources s) {
  controller::configurator::users::WorkGroups out;
  auto notify = Notifier(s.notifier);
  if (s.groups && s.worker) {
    out.UserWGsUpdate = [groups = s.groups, worker = s.worker,
                         notify](const Request& r) -> base::Result<std::uint64_t> {
      if (auto ok = Checked(r); !ok) return std::unexpected(ok.error());
      auto count = groups->CountGroupsOfUser(r.UserID);
      if (!count) return std::unexpected(count.error());
      const auto request = nlohmann::json::parse(record::MarshalString(r), nullptr, false);
      // Everything is captured by value, since the request may be gone when the job runs.
      const bool queued = worker->Post([groups, r, request, notify](const std::stop_token& stop) {
        groups->ReplaceUserInGroups(r.UserID, r.NewUserID, r.Changer, request, notify, stop);
      });
      if (!queued) return std::unexpected(Full());
      return *count;
    };
  }
  if (s.groups) {
    out.UserWGsAdd = [groups = s.groups, notify](const Request& r) {
      if (r.UserID == 0 || r.Changer.OrganizationID == 0) return;
      groups->UserWGsAdd(r.UserID, r.Changer, notify);
    };
  }
  if (s.tasks && s.worker) {
    out.ReplaceAssignee = [tasks = s.tasks, worker = s.worker,
                           notify](const Request& r) -> base::Result<std::uint64_t> {
      if (auto ok = Checked(r); !ok) return std::unexpected(ok.error());
      auto count = tasks->CountAssigned(r.UserID, r.Changer.OrganizationID);
      if (!count) return std::unexpected(count.error());
      const bool queued = worker->Post([tasks, r, notify](const std::stop_token& stop) {
        tasks->ReplaceAssignees(r.UserID, r.NewUserID, r.Changer, notify, stop);
      });
      if (!queued) return std::unexpected(Full());
      return *count;
    };
  }
  return out;
}

}  // namespace server
