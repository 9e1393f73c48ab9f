// The typed service clients, built once by Up at start-up, before any service
// is started or any request served; read without locks afterwards.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/discovery/discovery.h"
#include "services/accesslogs/client.h"
#include "services/calendar/client.h"

namespace client {

// A document kind's client; its operations come with the document services.
class ObjectClient {
 public:
  virtual ~ObjectClient() = default;
};

// The typed clients; null until Up.
extern std::shared_ptr<const services::accesslogs::Client> AccessLogs;
extern std::shared_ptr<const services::calendar::Client> Calendar;

// The locator the clients were built on.
const discovery::Locator* Locator();

// From a document kind's entity name to its document client; a kind that is
// not in the map has no client.
const std::map<std::string, std::shared_ptr<ObjectClient>>& DocumentEntityClients();

// Builds every client on the locator, then the document-client map. Runs once.
void Up(const discovery::Locator& locator);

}  // namespace client
