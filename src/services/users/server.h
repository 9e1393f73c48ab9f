// The service "Users": user lists for pages and forms (the paged list of a subdivision
// subtree with search, picker options, users by id).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/users/api.h"
#include "services/users/request.h"
#include "services/users/response.h"

namespace services::users {

// The LIKE pattern of a search text: its words, lower-cased and with "%", "_" and "\"
// taken literally, in order between wildcards ("%ив%пет%"); empty for no words.
std::string SearchPattern(std::string_view query);

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<lib::rpc::server::Encoded<std::vector<response::Option>>> GetElementOptions(
      const request::GetElementOptions& p) const;
  base::Result<response::PersonalUsersList> GetPersonalUsersList(const request::GetPersonalUsersList& p) const;
  base::Result<std::vector<response::User>> GetUsersById(const request::GetUsersById& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server under "Users" and serves the listener; returns only when serving ends.
// Start-up hands it a listener that reports the first Accept, and waits for that.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::users
