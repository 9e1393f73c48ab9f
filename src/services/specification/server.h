// The service "specification": the lines of a document's specification. Only the listing is
// served so far; the lines are saved by the stored functions the consolidation calls.
#pragma once

#include <cstddef>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "lib/specification/list.h"
#include "platform/db/db.h"
#include "services/specification/api.h"
#include "services/specification/request.h"

namespace services::specification {

struct Handles {
  db::Pool pool;
  std::size_t list_limit = 10'000;  // lines one answer holds at most; more is refused
};

class Server {
 public:
  explicit Server(Handles h) : h_(std::move(h)) {}

  base::Result<lib::specification::List> SpecList(const request::ListRequest& p) const;
  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  Handles h_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::specification
