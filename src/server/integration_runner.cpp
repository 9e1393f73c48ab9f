/*
 * Prepares the integration's background work from the configuration and the shared handles.
 * JobScheduler returns a function that starts the scheduled jobs once it is called, while
 * StartIntegration has the relay and the sending workers running before it returns. Both read the
 * same settings and the same queue entry, so the scheduler's polls and the web server's polls name
 * one queue. Settings that cannot be read end in logger::Fatal.
 */
#include "server/integration_runner.h"

#include <string>
#include <utility>

#include "components/integration/settings.h"
#include "platform/logger/log.h"
#include "services/counters/scheduler/scheduler.h"
#include "services/currency/cbr.h"
#include "services/integration/bridge/component_bridge.h"

namespace server {

namespace {

// The queue "business-events" of the provider's "redismq" section: its Redis and its name.
std::pair<redis::DialOptions, std::string> EventsQueue(const Handles& h) {
  const auto& queues = h.provider->Config().RedisMQ;
  auto events = queues.find("business-events");
  redis::DialOptions dial;
  std::string queue = "business-events";
  if (events != queues.end()) {
    dial.host = events->second.Host;
    dial.port = events->second.Port;
    dial.password = events->second.Password;
    dial.db = events->second.DB;
    // An entry without a Name keeps the section key as the queue name; a missing entry also leaves
    // the default dial options.
    if (!events->second.Name.empty()) queue = events->second.Name;
  }
  return {dial, queue};
}

}  // namespace

services::counters::Scheduler JobScheduler(const Handles& h) {
  namespace ci = components::integration;
  namespace js = services::counters::scheduler;
  auto settings = ci::ReadSettings(h.config.general);
  if (!settings) logger::Fatal(settings.error().Text());
  auto cbr = h.config.CbrImport();
  if (!cbr) logger::Fatal(cbr.error().Text());
  ci::PollOptions polls;
  polls.batch = settings->poll_batch;
  polls.events_queue = EventsQueue(h).second;
  // Without a bridge client the polls stay null and the scheduler still gets its other handles,
  // whereas StartIntegration stops the program. events_committed is empty, so these polls do not
  // wake the relay.
  js::Handles handles{
      .pool = *h.pool,
      .polls =
          h.deps->clients.bridge
              ? std::make_shared<const ci::Polls>(
                    ci::Polls::Handles{.pool = *h.pool,
                                       .bridge = services::integration::bridge::ForComponents(*h.deps->clients.bridge),
                                       .log = std::make_shared<components::event_log::Store>(*h.pool),
                                       .events_committed = {}},
                    polls)
              : nullptr,
      .integration = h.deps->clients.integration,
      .cbr = std::make_shared<const services::currency::CbrImport>(*h.pool, h.deps->clients.currency, *cbr),
      .notifier = h.notifier,
      .ids = h.deps->ids,
      .events_queue = polls.events_queue,
      .events_committed = {}};
  // The closure ignores the handles its caller passes and uses the ones captured here, plus the
  // caller's stop token.
  return [handles = std::move(handles)](services::counters::SchedulerHandles, std::stop_token stop) {
    js::Start(handles, stop);
  };
}

std::unique_ptr<Integration> StartIntegration(const Handles& h) {
  namespace ci = components::integration;
  auto settings = ci::ReadSettings(h.config.general);
  if (!settings) logger::Fatal(settings.error().Text());
  auto out = std::make_unique<Integration>();
  // The one client of the dependencies record, with the configured limits.
  out->client = h.deps->clients.bridge;
  if (!out->client) logger::Fatal("integration: no bridge client");
  out->bridge = services::integration::bridge::ForComponents(*out->client);
  out->log = std::make_shared<components::event_log::Store>(*h.pool);

  auto [dial, queue] = EventsQueue(h);
  out->relay = std::make_unique<ci::Relay>(*h.pool, dial);
  out->relay->Start();
  ci::PollOptions polls;
  polls.batch = settings->poll_batch;
  polls.events_queue = queue;
  // The callback holds a bare pointer to the relay, so these polls may run only while the
  // Integration that owns the relay is alive.
  out->polls = std::make_shared<const ci::Polls>(
      ci::Polls::Handles{.pool = *h.pool,
                         .bridge = out->bridge,
                         .log = out->log,
                         .events_committed = [relay = out->relay.get()] { relay->Wake(); }},
      polls);

  auto subdivisions = h.deps->clients.subdivisions;
  ci::SenderOptions senders{.workers = settings->senders, .attempts = settings->send_attempts};
  // A missing subdivisions client does not stop start-up: each token lookup then fails with
  // kUnavailable.
  out->sender = std::make_shared<ci::Sender>(
      *h.pool, out->bridge,
      [subdivisions](std::uint64_t organization, std::uint64_t subdivision) -> base::Result<std::string> {
        if (!subdivisions) return base::Fail(base::Code::kUnavailable, "no subdivisions client");
        return subdivisions->GetSubdivisionToken(organization, subdivision);
      },
      senders);
  out->sender->Start();
  return out;
}

}  // namespace server
