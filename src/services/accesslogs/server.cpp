#include "services/accesslogs/server.h"

#include <cstdlib>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "services/serve.h"

namespace services::accesslogs {

namespace response {

base::Result<> ScanLogs(std::optional<std::string_view> source, Logs& out) {
  return lib::sql::Json(source, "Incompatible type for Logs", out);
}

}  // namespace response

// Every page view writes one row: waiting for its WAL flush would make the log, not the
// pages, set the pace. A crash may lose the last fraction of a second of visits, never a
// document.
base::Result<lib::rpc::NoResult> Server::Add(const request::NewLog& p) const {
  auto done = Db().Transaction([&](db::Conn& conn) -> db::Result<> {
    if (auto off = conn.Exec("SET LOCAL synchronous_commit TO OFF"); !off) return std::unexpected(off.error());
    auto added = conn.Exec(
        "SELECT accesslogs.add(organization_id => $1, user_id => $2, user_ip => $3, user_agent => $4, url => $5, "
        "created => $6)",
        db::Args(p.OrganizationID, p.UserID, p.UserIP, p.UserAgent, p.URL, p.Created.Value()));
    if (!added) return std::unexpected(added.error());
    return {};
  });
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return lib::rpc::NoResult{};
}

base::Result<response::UserLogs> Server::UserLogs(const request::UserLogs& p) const {
  auto rows = Db().Exec(
      "SELECT total, logs FROM accesslogs.user_logs($1, $2, $3, $4, $5, $6)",
      db::Args(p.OrganizationID, p.UserID, p.From.Value(), p.To.Value(), p.Limiter.Limit(), p.Limiter.Offset()));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  response::UserLogs out;
  const std::string total = row->Text("total");
  out.Total = std::strtoull(total.c_str(), nullptr, 10);
  if (auto scanned = response::ScanLogs((*row)["logs"], out.Logs); !scanned)
    return std::unexpected(lib::sql::Error(scanned.error()));
  return out;
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::Add>(*this, &Server::Add),
      Bind<api::UserLogs>(*this, &Server::UserLogs),
  };
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::accesslogs
