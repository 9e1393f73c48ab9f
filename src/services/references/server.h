// The service "Refs": which documents of the other kinds are linked to one document, each
// with its number and the address of its page. The links are read through the stored
// function refs.get_references; only documents of the asking user's organisation are
// answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/crypto/url/url.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/references/api.h"
#include "services/references/request.h"

namespace services::references {

struct Handles {
  db::Pool pool;
  lib::crypto::url::Scrambler ids;  // the page addresses carry scrambled ids
};

// The asking kind and id of a request: the first id that is not 0 in the order
// "procedure_id", "procedure_lot_id", "lot_id", "contract_id", "gpz_item_id", "demand_id".
struct Asking {
  std::string_view kind;
  std::uint64_t id = 0;
};
std::optional<Asking> AskingOf(const request::GetRefsRequest& p);

// The label of an approval state: "Согласовано", "Отклонено", "На согласовании", and
// "Требует согласования" for any other (the empty one included).
std::string ApprovalLabel(std::string_view state);

class Server {
 public:
  explicit Server(Handles h) : h_(std::move(h)) {}

  base::Result<request::GetRefsResponse> Get(const request::GetRefsRequest& p) const;
  // A set, in no fixed order; the asked document is among it.
  base::Result<request::References> GetFulfilmentRefs(const request::GetFulfilmentRefsRequest& p) const;
  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  base::Result<> CheckOwner(const Asking& a, std::uint64_t organization_id) const;
  // The asking document's status summary by its kind; a lot has none.
  base::Result<> Summary(const Asking& a, request::GetRefsResponse& out) const;

  Handles h_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::references
