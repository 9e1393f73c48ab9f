// The service "Counteragents": each organisation's register of counteragents (suppliers and
// other outside parties) with their codes, bank details, addresses and phones, kept in the
// counteragent schema. The 1C exchange worker writes imported counteragents into the same
// tables, so a counteragent may lack the rows this service always writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/counteragent/api.h"
#include "services/counteragent/request.h"
#include "services/counteragent/response.h"
#include "services/counteragent/types.h"

namespace services::counteragent {

// Lower case as the database's lower() gives it in a UTF-8 locale: the C library's Unicode
// case tables, one character at a time.
std::string Lower(std::string_view text);

// The LIKE pattern of a search text: lowered, cut at every space into words that must occur
// in that order ("%ооо%альфа%"), with "%", "_" and "\" taken literally; empty when there is
// no word to match (an empty text, or only spaces).
std::string SearchPattern(std::string_view query);

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  // The new counteragent's id; nothing is stored when any part fails.
  base::Result<std::uint64_t> AddCounteragent(const types::Counteragent& p) const;
  // Rewrites a live counteragent of the organisation whole, under a lock of its main row;
  // "NOT_FOUND", with nothing written, when there is none.
  base::Result<lib::rpc::NoResult> UpdateCounteragent(const types::Counteragent& p) const;
  // Marks it deleted (again, when it is); "NOT_FOUND" when the organisation has no such one.
  base::Result<lib::rpc::NoResult> DeleteCounteragent(const request::DeleteCounteragent& p) const;
  base::Result<types::Counteragent> GetCounteragent(const request::GetCounteragent& p) const;
  // The first live match; "sql: no rows in result set" (code not found) when there is none.
  base::Result<types::Counteragent> FindByINNKPP(const request::FindByINNKPP& p) const;
  // The 1C master id of an imported counteragent, deleted or not.
  base::Result<std::string> GetCounteragent1CUID(const request::GetCounteragent& p) const;
  base::Result<response::CounteragentsPaginator> GetCounteragentsPaginator(
      const request::GetCounteragentsPaginator& p) const;
  // The selected counteragent (even deleted) and at most 20 live matches; at most 21.
  base::Result<std::vector<response::Option>> GetElementOptions(const request::GetElementOptions& p) const;
  // Names of the organisation's counteragents among the ids, in the order of the ids; an
  // empty list, never an error, when they cannot be read.
  base::Result<std::vector<std::string>> CounteragentsGetLabels(const request::CounteragentsGetLabels& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server under "Counteragents" and serves the listener; returns only when
// serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::counteragent
