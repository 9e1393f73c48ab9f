// The typed service clients, built once by Up at start-up, before any service
// is started or any request served; read without locks afterwards.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/discovery/discovery.h"
#include "lib/rpc/client.h"
#include "services/accesslogs/client.h"
#include "services/auth/client.h"
#include "services/calendar/client.h"
#include "services/passport/client.h"
#include "services/password/client.h"
#include "services/rights/client.h"
#include "services/users/client.h"

namespace client {

// A document kind's client; its operations come with the document services.
class ObjectClient {
 public:
  virtual ~ObjectClient() = default;
};

// The typed clients; null until Up.
extern std::shared_ptr<const services::auth::Client> Auth;
extern std::shared_ptr<const services::accesslogs::Client> AccessLogs;
extern std::shared_ptr<const services::calendar::Client> Calendar;
extern std::shared_ptr<const services::password::Client> Password;
extern std::shared_ptr<const services::passport::Client> Passport;
extern std::shared_ptr<const services::rights::Client> Rights;
extern std::shared_ptr<const services::users::Client> Users;

// The locator the clients were built on.
const discovery::Locator* Locator();

// From a document kind's entity name to its document client; a kind that is
// not in the map has no client.
const std::map<std::string, std::shared_ptr<ObjectClient>>& DocumentEntityClients();

// The secrets some clients carry: the application key sent with sign-in and the cookie-hash key.
struct Keys {
  std::string app_key;
  std::string cookie_hash_key;
};

// Builds every client on the locator, then the document-client map. Runs once; a client
// that cannot be built (a missing key) is an error.
base::Result<> Up(const discovery::Locator& locator, const Keys& keys, const rpc::client::Options& options = {});

}  // namespace client
