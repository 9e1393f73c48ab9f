/*
 * Keeps one process-wide set of service clients, filled by Up and read through globals and two
 * accessors. The accessors share a hidden registry that is created on first use. Up replaces the
 * shared pointers without a lock, so no other thread may read them while it runs.
 */
#include "middleware/client/client.h"

#include "lib/rpc/client.h"

namespace client {

namespace {

struct Registry {
  // Borrowed, not owned: the locator given to Up must outlive its use through Locator().
  const discovery::Locator* locator = nullptr;
  std::map<std::string, std::shared_ptr<ObjectClient>> document_entity_clients;
};

Registry& Clients() {
  static Registry registry;
  return registry;
}

}  // namespace

std::shared_ptr<const services::auth::Client> Auth;
std::shared_ptr<const services::accesslogs::Client> AccessLogs;
std::shared_ptr<const services::calendar::Client> Calendar;
std::shared_ptr<const services::password::Client> Password;
std::shared_ptr<const services::passport::Client> Passport;
std::shared_ptr<const services::rights::Client> Rights;
std::shared_ptr<const services::users::Client> Users;

const discovery::Locator* Locator() { return Clients().locator; }

const std::map<std::string, std::shared_ptr<ObjectClient>>& DocumentEntityClients() {
  return Clients().document_entity_clients;
}

base::Result<> Up(const discovery::Locator& locator, const Keys& keys, const rpc::client::Options& options) {
  Registry& r = Clients();
  r.locator = &locator;
  // Each service's typed client joins here, in start-up order, as its service lands.
  auto auth =
      services::auth::Client::New(keys.app_key, keys.cookie_hash_key, rpc::client::New("auth", locator, options));
  // Auth is the one client here whose building can report an error; the others then stay as they
  // were, though the locator is already recorded.
  if (!auth) return std::unexpected(auth.error());
  Auth = *auth;
  AccessLogs = std::make_shared<const services::accesslogs::Client>(rpc::client::New("access-logs", locator, options));
  Calendar = std::make_shared<const services::calendar::Client>(rpc::client::New("calendar", locator, options));
  Password =
      std::make_shared<const services::password::Client>(keys.app_key, rpc::client::New("password", locator, options));
  Passport = std::make_shared<const services::passport::Client>(rpc::client::New("passport", locator, options));
  Rights = std::make_shared<const services::rights::Client>(rpc::client::New("rights", locator, options));
  Users = std::make_shared<const services::users::Client>(rpc::client::New("users", locator, options));
  // The map ends up empty, so a lookup by entity name finds no client.
  r.document_entity_clients.clear();
  return {};
}

}  // namespace client
