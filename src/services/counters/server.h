// The service "counters": home of the job scheduler, which starts with it, and of one method
// that answers a fixed value.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

#include "lib/business_events/business_events.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/calendar/client.h"
#include "services/counters/api.h"

namespace services::counters {

// A registered counter; nothing registers one yet.
struct Counter {
  std::string Title;
  std::string PgPerform;
  nlohmann::json Params;
};

// The handles the job scheduler runs on.
struct SchedulerHandles {
  db::Pool pool;
  lib::business_events::Firer firer;  // on the queue "business-events"
  std::shared_ptr<const calendar::Client> calendar;
};

// Runs the scheduler until the stop token is set. The scheduler's own package builds it at
// start-up and start-up hands it to InitServer; none: no job runs.
using Scheduler = std::function<void(SchedulerHandles, std::stop_token)>;

class Server {
 public:
  // Answers {"Title": "", "Value": 10} whatever counter is named.
  base::Result<response::CounterResponse> Counter(const request::RequestParams& p) const;
  lib::rpc::server::Bindings<api::Api> Methods() const;

  std::map<std::string, counters::Counter> RegisteredCounter;
};

// Starts the scheduler on a thread of its own, then registers the service and serves the
// listener; returns only when serving ends, after the scheduler was asked to stop.
void InitServer(SchedulerHandles handles, Scheduler scheduler, lib::rpc::Listener& listener,
                const lib::rpc::server::Options& options);

}  // namespace services::counters
