/*
 * Runs tasks at their due time on one background thread, and uses it to put business events on a
 * queue after a delay. Fire encodes the event at once and hands Schedule a closure; Run sleeps
 * until the earliest item is due and calls its task outside the lock. Items and seq_ are shared
 * under mu_.
 */
#include "lib/business_events/business_events.h"

#include <fmt/format.h>

#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace lib::business_events {

DelayedExecutor::DelayedExecutor(std::size_t capacity) : capacity_(capacity) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

DelayedExecutor::~DelayedExecutor() {
  // thread_ is the last member, so it is joined first, while the mutex and queue still exist;
  // tasks still waiting are dropped.
  thread_.request_stop();
  cv_.notify_all();
}

bool DelayedExecutor::Schedule(Clock::time_point due, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push(Item{due, seq_++, std::move(task)});
  }
  cv_.notify_all();
  return true;
}

std::size_t DelayedExecutor::Pending() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void DelayedExecutor::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (items_.empty()) {
      cv_.wait(lock, stop, [&] { return !items_.empty(); });
      continue;
    }
    auto due = items_.top().due;
    if (Clock::now() < due) {
      // An item due sooner, or a stop, ends the wait early; the loop then looks at the top again.
      cv_.wait_until(lock, stop, due, [&] { return !items_.empty() && items_.top().due < due; });
      continue;
    }
    // Only the task is moved out; due and seq stay intact for the reordering in pop.
    auto task = std::move(const_cast<Item&>(items_.top()).task);
    items_.pop();
    // Unlocked so that a task may itself call Schedule.
    lock.unlock();
    task();
    lock.lock();
  }
}

Firer Firer::New(QueueGetter queue, std::shared_ptr<DelayedExecutor> executor, std::chrono::milliseconds delay) {
  auto q = queue();
  logger::Stdout(fmt::format("starting firer {}...", q ? q->Name() : std::string()));
  return Firer(std::move(queue), std::move(executor), delay);
}

base::Result<> Firer::Fire(const lib::business_events::Event& e) const {
  auto text = record::Marshal(e);
  if (!text) {
    logger::Stdout(text.error().Text());
    return std::unexpected(text.error());
  }
  auto due = DelayedExecutor::Clock::now() + delay_;
  // The queue is asked for again at sending time; if there is none, the event is dropped.
  bool queued = executor_->Schedule(due, [getter = queue_, payload = std::move(*text)] {
    auto q = getter();
    if (!q) return;
    if (auto put = q->Put(payload); !put)
      logger::Print(fmt::format("business events: putting on {} failed: {}", q->Name(), put.error().Text()));
  });
  if (!queued) return base::Fail("business events: too many events waiting to be sent");
  return {};
}

}  // namespace lib::business_events
