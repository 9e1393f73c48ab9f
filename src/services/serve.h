// Serving a service object: every method of its Api, bound once through the descriptors in
// its Methods(), registered under the service's name on one protocol server that serves
// the listener. Each service's InitServer builds its object from its handles and calls this.
#pragma once

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"

namespace services {

// Returns only when serving ends; the object outlives every call it answers.
template <class S>
void Serve(S& service, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  lib::rpc::server::Server server(options);
  server.Register(service.Methods());
  server.Serve(listener);
}

}  // namespace services
