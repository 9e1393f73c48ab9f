// The service "GoGpz": moves one plan position by the transition table and stores its new
// state in the position's meta. It writes no event-log row and fires no business event.
#pragma once

#include <memory>

#include "components/fsm_conditions/deps.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/gogpz/api.h"
#include "services/gogpz/request.h"

namespace services::gogpz {

struct Handles {
  db::Pool pool;
  std::shared_ptr<const components::fsm_conditions::Deps> guards;  // what the guards reach
};

class Server {
 public:
  explicit Server(Handles h) : h_(std::move(h)) {}

  // The read, the guards and the write of one position hold its row lock, so two moves of
  // one position never interleave.
  base::Result<request::FSMResponse> FSM(const request::ItemFSMRequest& p) const;
  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  Handles h_;
};

// Fails naming every guard of the transition table that no function runs; a row with such a
// guard could never pass.
base::Result<> CheckGuards();

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::gogpz
