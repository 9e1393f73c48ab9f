#include "server/integration_runner.h"

#include <string>
#include <utility>

#include "components/integration/settings.h"
#include "platform/logger/log.h"
#include "services/integration/bridge/component_bridge.h"

namespace server {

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

  const auto& queues = h.provider->Config().RedisMQ;
  auto events = queues.find("business-events");
  redis::DialOptions dial;
  std::string queue = "business-events";
  if (events != queues.end()) {
    dial.host = events->second.Host;
    dial.port = events->second.Port;
    dial.password = events->second.Password;
    dial.db = events->second.DB;
    if (!events->second.Name.empty()) queue = events->second.Name;
  }
  out->relay = std::make_unique<ci::Relay>(*h.pool, dial);
  out->relay->Start();
  ci::PollOptions polls;
  polls.batch = settings->poll_batch;
  polls.events_queue = queue;
  out->polls = std::make_shared<const ci::Polls>(
      ci::Polls::Handles{.pool = *h.pool,
                         .bridge = out->bridge,
                         .log = out->log,
                         .events_committed = [relay = out->relay.get()] { relay->Wake(); }},
      polls);

  auto subdivisions = h.deps->clients.subdivisions;
  ci::SenderOptions senders{.workers = settings->senders, .attempts = settings->send_attempts};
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
