#include "services/accesslogs/server.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/record/json.h"
#include "services/serve.h"

namespace services::accesslogs {

namespace response {

base::Result<> ScanLogs(std::optional<std::string_view> source, Logs& out) {
  return lib::sql::Json(source, "Incompatible type for Logs", out);
}

}  // namespace response

namespace {

// Every page view writes one row: waiting for its WAL flush would make the log, not the
// pages, set the pace. A crash may lose the last fraction of a second of visits, never a
// document. The setting is local to the statement's own transaction, so its commit is
// asynchronous and the pooled connection keeps its own value; one round trip per visit.
constexpr std::string_view kAddName = "accesslogs_add";
constexpr std::string_view kAdd =
    "SELECT set_config('synchronous_commit', 'off', true), accesslogs.add(organization_id => $1, user_id => $2, "
    "user_ip => $3, user_agent => $4, url => $5, created => $6)";

// The visits sent together, as their records' JSON: its keys name the columns read.
constexpr std::string_view kAddEachName = "accesslogs_add_each";
constexpr std::string_view kAddEach =
    "SELECT accesslogs.add(organization_id => L.o, user_id => L.u, user_ip => L.i, user_agent => L.a, url => L.r,"
    " created => L.t) FROM (SELECT set_config('synchronous_commit', 'off', true)) S,"
    " jsonb_to_recordset($1::jsonb) AS L(o bigint, u bigint, i text, a text, r text, t timestamptz)";

}  // namespace

std::vector<base::Result<lib::rpc::NoResult>> Server::AddEach(std::span<const request::NewLog> logs) const {
  std::vector<base::Result<lib::rpc::NoResult>> out;
  out.reserve(logs.size());
  if (logs.size() > 1) {
    auto rows = record::Marshal(std::vector<request::NewLog>(logs.begin(), logs.end()));
    if (rows && Db().ExecPrepared(kAddEachName, kAddEach, db::Args(*rows))) {
      out.resize(logs.size(), lib::rpc::NoResult{});
      return out;
    }
  }
  for (const auto& p : logs) out.push_back(Add(p));
  return out;
}

base::Result<lib::rpc::NoResult> Server::Add(const request::NewLog& p) const {
  auto added = Db().ExecPrepared(kAddName, kAdd,
                                 db::Args(p.OrganizationID, p.UserID, p.UserIP, p.UserAgent, p.URL, p.Created.Value()));
  if (!added) return std::unexpected(lib::sql::Error(added.error()));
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
      lib::rpc::server::BindEach<api::Add>(*this, &Server::AddEach),
      Bind<api::UserLogs>(*this, &Server::UserLogs),
  };
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::accesslogs
