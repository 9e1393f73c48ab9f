// The service "Users": user lists for pages and forms (the paged list of a subdivision
// subtree with search, picker options, users by id).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/users/request.h"
#include "services/users/response.h"

namespace services::users {

inline constexpr std::string_view kServiceName = "Users";

// The LIKE pattern of a search text: its words, lower-cased and with "%", "_" and "\"
// taken literally, in order between wildcards ("%ив%пет%"); empty for no words.
std::string SearchPattern(std::string_view query);

class Server {
 public:
  explicit Server(std::function<db::Pool()> postgres) : Postgres(std::move(postgres)) {}

  base::Result<std::vector<response::Option>> GetElementOptions(const request::GetElementOptions& p) const;
  base::Result<response::PersonalUsersList> GetPersonalUsersList(const request::GetPersonalUsersList& p) const;
  base::Result<std::vector<response::User>> GetUsersById(const request::GetUsersById& p) const;

  std::vector<rpc::server::Method> Methods() const;

  std::function<db::Pool()> Postgres;
};

// Registers a Server under "Users" and serves the listener; returns only when serving ends.
// Start-up hands it a listener that reports the first Accept, and waits for that.
void InitServer(std::function<db::Pool()> postgres, rpc::Listener& listener);
void InitServer(db::Pool pool, rpc::Listener& listener);

}  // namespace services::users
