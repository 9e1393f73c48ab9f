#include "services/accesslogs/client.h"

#include <chrono>
#include <string>

#include "services/accesslogs/params.h"
#include "services/ask.h"

namespace services::accesslogs {

void Client::Add(std::uint64_t organization_id, std::uint64_t user_id, std::string_view ip,
                 std::string_view user_agent, std::string_view url) const {
  params::NewLog p;
  p.OrganizationID = organization_id;
  p.UserID = user_id;
  p.UserIP = std::string(ip);
  p.UserAgent = std::string(user_agent);
  p.URL = std::string(url);
  p.Created = sqltypes::Date(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
  (void)rpc_->Send("AccessLogs.Add", p);
}

base::Result<response::UserLogs> Client::UserLogs(std::uint64_t organization_id, std::uint64_t user_id,
                                                  const sqltypes::Date& from, const sqltypes::Date& to,
                                                  std::uint64_t page) const {
  params::UserLogs p;
  p.OrganizationID = organization_id;
  p.UserID = user_id;
  p.From = from;
  p.To = to;
  p.Limiter = paginator::Limiter{.RowsLimit = kRowsPerPage, .Current = page};
  return Ask<response::UserLogs>(*rpc_, "AccessLogs.UserLogs", p);
}

}  // namespace services::accesslogs
