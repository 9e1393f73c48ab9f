// The service "counters": home of the job scheduler, which starts with it, and of one method
// that answers a fixed value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/business_events/business_events.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "platform/record/record.h"
#include "services/calendar/client.h"

namespace services::counters {

inline constexpr std::string_view kServiceName = "counters";

namespace request {

// The caller as the signed-in user record carries it; only the id is read here.
struct User {
  std::uint64_t UserID = 0;
  static constexpr auto Fields() { return record::Describe(record::F("UserID", &User::UserID).Json("i")); }
};

struct RequestParams {
  static constexpr std::string_view kTypeName = "request.RequestParams";
  std::optional<request::User> User;
  std::string Counter;
  bool IsValid() const { return User.has_value() && User->UserID != 0 && !Counter.empty(); }
  static constexpr auto Fields() {
    return record::Describe(record::F("User", &RequestParams::User).Json("user"),
                            record::F("Counter", &RequestParams::Counter).Json("Counter"));
  }
};

}  // namespace request

struct CounterResponse {
  std::string Title;
  double Value = 0;
  static constexpr auto Fields() {
    return record::Describe(record::F("Title", &CounterResponse::Title), record::F("Value", &CounterResponse::Value));
  }
};

// A registered counter; nothing registers one yet.
struct Counter {
  std::string Title;
  std::string PgPerform;
  nlohmann::json Params;
};

class Counters {
 public:
  // Answers {"Title": "", "Value": 10} whatever counter is named.
  base::Result<CounterResponse> Counter(const request::RequestParams& p) const;
  std::vector<rpc::server::Method> Methods() const;

  std::map<std::string, counters::Counter> RegisteredCounter;
};

// The handles the job scheduler runs on.
struct SchedulerHandles {
  db::Pool pool;
  business_events::Firer firer;  // on the queue "business-events"
  std::shared_ptr<const calendar::Client> calendar;
};

// Runs the scheduler until the stop token is set; the scheduler's own package installs it at
// start-up, before the services are launched.
using Scheduler = std::function<void(SchedulerHandles, std::stop_token)>;
void SetScheduler(Scheduler scheduler);

// Starts the scheduler on a thread of its own (nothing runs while none is installed), then
// registers the service and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, rpc::Listener& listener, business_events::Firer firer,
                std::shared_ptr<const calendar::Client> calendar);

}  // namespace services::counters
