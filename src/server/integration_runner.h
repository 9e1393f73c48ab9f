// The integration message log's workers beside the web server: the sending workers that take
// the rows the pages write, the relay of the status polls' events, and the polls for the
// scheduler and the refresh pages.
#pragma once

#include <memory>

#include "components/event_log/event_log.h"
#include "components/integration/bridge.h"
#include "components/integration/outbox.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "server/startup.h"
#include "services/counters/server.h"
#include "services/integration/bridge/client.h"

namespace server {

struct Integration {
  std::shared_ptr<const services::integration::bridge::Client> client;
  std::shared_ptr<const components::integration::Bridge> bridge;
  std::shared_ptr<components::event_log::Store> log;
  std::unique_ptr<components::integration::Relay> relay;
  std::shared_ptr<const components::integration::Polls> polls;
  std::shared_ptr<components::integration::Sender> sender;
};

// Builds them on the handles and starts the workers and the relay; fatal on bad settings.
std::unique_ptr<Integration> StartIntegration(const Handles& h);

// The job scheduler the counters service starts: its polls, rate import and passes on the
// handles; its events go through the outbox that StartIntegration's relay delivers.
services::counters::Scheduler JobScheduler(const Handles& h);

}  // namespace server
