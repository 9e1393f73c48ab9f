// The queue stand-in: plays the outside consumer of "business-events". It takes one event
// at a time and hands it to the routes of its table, acting as the event's user through the
// same clients the application uses. It only delivers what the queue holds: a refusal is
// the receiving service's to record, and nothing is retried or made up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/business_events/event.h"
#include "lib/redis2/redis2.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "services/demands/client.h"
#include "services/references/client.h"
#include "tools/standins/common/queue.h"

namespace standins::events {

struct Handles {
  // From a document kind to its client (the application's document-client map).
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> documents;
  std::shared_ptr<const services::demands::Client> demands;
  std::shared_ptr<const services::references::Client> refs;
  // The positions of a plan are read here; none: a plan's event reaches no demand.
  std::optional<db::Pool> pool;
  std::size_t positions_limit = 10'000;  // positions of one plan followed at most
  // The task engine of the stand-in; none: events set and close no tasks.
  std::shared_ptr<const components::personal_tasks::tasks2::Engine> tasks;
};

// What one delivery did: the route taken (empty: none, the event is left alone), the
// documents moved and the refusals and failures, "<kind> <id>: <reason>".
struct Outcome {
  std::string route;
  std::vector<std::uint64_t> moved;
  std::vector<std::string> failures;
};

using Handler = Outcome (*)(const Handles&, const lib::business_events::Event&);

// One row of the routing table: an event name, the object kinds it takes (empty: any) and
// what is done with it.
struct Route {
  std::string_view name;
  std::string_view event;
  std::vector<std::string_view> objects;
  Handler handler;
};

const std::vector<Route>& Routes();

// The route an event takes; null when none.
const Route* RouteFor(const lib::business_events::Event& e);

Outcome Deliver(const Handles& h, const lib::business_events::Event& e);

// What an event did to tasks: ids set, ids closed or cancelled, and the refusals.
struct TaskOutcome {
  std::vector<std::uint64_t> set;
  std::vector<std::uint64_t> closed;
  std::vector<std::string> failures;
};

// Sets the tasks of the templates that list the event for the document (through a template's
// custom setter first), and closes or cancels the open tasks below it whose templates list it.
TaskOutcome DeliverTasks(const Handles& h, const lib::business_events::Event& e);

// The demands linked to a document, directly or through its plan positions, in the order
// found, each once. A plan ("gpz") reaches them through its positions.
base::Result<std::vector<std::uint64_t>> LinkedDemands(const Handles& h, const lib::auth::User& user,
                                                       std::string_view kind, std::uint64_t id);

// The event a queue envelope {"Payload", "CreatedAt"} carries.
base::Result<lib::business_events::Event> Decode(std::string_view envelope);

using Queue = standins::Queue;

// Whether a host names this machine's loopback ("localhost", 127.0.0.0/8, ::1).
bool IsLoopbackHost(std::string_view host);
// The host of "scheme://host[:port]/..." or of "host[:port]"; "[::1]" gives "::1".
std::string HostOf(std::string_view address);

}  // namespace standins::events
