// Serving a service object: its methods registered under the service's name on one
// protocol server that serves the listener.
#pragma once

#include <string_view>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"

namespace services {

// Returns only when serving ends; the object outlives every call it answers.
template <class S>
void Serve(std::string_view name, S& service, rpc::Listener& listener) {
  rpc::server::Server server;
  server.RegisterService(name, service.Methods());
  server.Serve(listener);
}

}  // namespace services
