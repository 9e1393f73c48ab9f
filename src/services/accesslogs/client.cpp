#include "services/accesslogs/client.h"

#include <chrono>
#include <string>

#include "services/accesslogs/request.h"

namespace services::accesslogs {

void Client::Add(std::uint64_t organization_id, std::uint64_t user_id, std::string_view ip, std::string_view user_agent,
                 std::string_view url) const {
  request::NewLog p;
  p.OrganizationID = organization_id;
  p.UserID = user_id;
  p.UserIP = std::string(ip);
  p.UserAgent = std::string(user_agent);
  p.URL = std::string(url);
  p.Created = lib::sql::Date(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
  (void)rpc_.Call<api::Add>(p);
}

void Client::Add(std::vector<request::NewLog> visits) const {
  const lib::sql::Date now(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
  for (request::NewLog& v : visits) v.Created = now;
  (void)rpc_.CallEach<api::Add>(visits);
}

base::Result<response::UserLogs> Client::UserLogs(std::uint64_t organization_id, std::uint64_t user_id,
                                                  const lib::sql::Date& from, const lib::sql::Date& to,
                                                  std::uint64_t page) const {
  request::UserLogs p;
  p.OrganizationID = organization_id;
  p.UserID = user_id;
  p.From = from;
  p.To = to;
  p.Limiter = lib::paginator::Limiter{.RowsLimit = kRowsPerPage, .Current = page};
  return rpc_.Call<api::UserLogs>(p);
}

}  // namespace services::accesslogs
