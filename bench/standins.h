// The stand-in outside back end served over HTTP on a free loopback port for the rest of the run,
// with the locator's "php-balancer" pointed at it: what the benchmarks that reach the back end
// stand up first.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "lib/discovery/locator/local.h"
#include "platform/http/server.h"
#include "tools/standins/backend/standin.h"

#include "support.h"

namespace bench {

struct BackendStandin {
  std::unique_ptr<standins::backend::Standin> standin;
  std::unique_ptr<http::Server> server;
};

// Serves until the process ends; the result is kept as long.
inline BackendStandin ServeBackendStandin(standins::backend::Handles handles,
                                          lib::discovery::locator::Locator& locator) {
  BackendStandin out;
  out.standin = std::make_unique<standins::backend::Standin>(std::move(handles));
  http::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.io_threads = 1;
  options.handler_threads = 4;
  out.server = std::make_unique<http::Server>(
      options, [st = out.standin.get()](http::Response& w, const http::Request& r) { st->Serve(w, r); });
  if (auto listened = out.server->Listen(); !listened) Die(listened.error().Text());
  std::thread([server = out.server.get()] { server->Serve(); }).detach();
  locator.Set("php-balancer", "http://127.0.0.1:" + std::to_string(out.server->Port()) + "/");
  return out;
}

}  // namespace bench
