/*
 * Answers the fixed counter and ties the job scheduler's life to that of the service: SetScheduler
 * fills a process-wide slot, which InitServer reads once before it starts to serve.
 */
#include "services/counters/counters.h"

#include <thread>

#include "platform/log/log.h"
#include "services/serve.h"

namespace services::counters {

namespace {

// Set once at start-up, before the service is launched.
Scheduler& InstalledScheduler() {
  static Scheduler scheduler;
  return scheduler;
}

}  // namespace

base::Result<CounterResponse> Counters::Counter(const request::RequestParams&) const {
  return CounterResponse{.Title = "", .Value = 10};
}

std::vector<rpc::server::Method> Counters::Methods() const {
  return {rpc::server::Bind("Counter", *this, &Counters::Counter)};
}

void SetScheduler(Scheduler scheduler) { InstalledScheduler() = std::move(scheduler); }

void InitServer(db::Pool pool, rpc::Listener& listener, business_events::Firer firer,
                std::shared_ptr<const calendar::Client> calendar) {
  // Declared before the service and so destroyed after it; the destructor requests a stop and
  // joins, so InitServer returns only once the scheduler's function has returned too.
  std::jthread scheduler;
  if (const auto& run = InstalledScheduler()) {
    // The function is captured by value, so the thread doesn't depend on the slot's later content.
    scheduler = std::jthread([run, handles = SchedulerHandles{std::move(pool), std::move(firer), std::move(calendar)}](
                                 std::stop_token stop) { run(handles, stop); });
  } else {
    logger::Print("counters: no job scheduler installed, no job runs");
  }
  Counters service;
  Serve(kServiceName, service, listener);
}

}  // namespace services::counters
