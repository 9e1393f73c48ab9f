// The stand-ins of the outside back end and of the integration bridge, each served over HTTP on
// a free loopback port for the rest of the run, with the locator's "php-balancer" or "bridge"
// pointed at it: what the benchmarks that reach them stand up first.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "components/integration/formatter/values.h"

#include "lib/discovery/locator/local.h"
#include "platform/http/server.h"
#include "platform/record/json_decode.h"
#include "tools/standins/backend/standin.h"
#include "tools/standins/bridge/standin.h"

#include "support.h"

namespace bench {

struct BackendStandin {
  std::unique_ptr<standins::backend::Standin> standin;
  std::unique_ptr<http::Server> server;
};

// Serves until the process ends; the result is kept as long.
// A stand-in's handler on a free loopback port, served on a thread of its own until the process ends.
inline std::unique_ptr<http::Server> ServeOnLoopback(http::HandlerFunc handler) {
  http::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.io_threads = 1;
  options.handler_threads = 4;
  auto server = std::make_unique<http::Server>(options, std::move(handler));
  if (auto listened = server->Listen(); !listened) Die(listened.error().Text());
  std::thread([s = server.get()] { s->Serve(); }).detach();
  return server;
}

inline BackendStandin ServeBackendStandin(standins::backend::Handles handles,
                                          lib::discovery::locator::Locator& locator) {
  BackendStandin out;
  out.standin = std::make_unique<standins::backend::Standin>(std::move(handles));
  out.server =
      ServeOnLoopback([st = out.standin.get()](http::Response& w, const http::Request& r) { st->Serve(w, r); });
  locator.Set("php-balancer", "http://127.0.0.1:" + std::to_string(out.server->Port()) + "/");
  return out;
}

struct BridgeStandin {
  std::unique_ptr<standins::bridge::Standin> standin;
  std::unique_ptr<http::Server> server;
};

// Serves until the process ends; the result is kept as long. The address has no trailing "/":
// the client puts one before every path.
inline BridgeStandin ServeBridgeStandin(standins::bridge::Options options, lib::discovery::locator::Locator& locator) {
  BridgeStandin out;
  out.standin = std::make_unique<standins::bridge::Standin>(std::move(options));
  out.server =
      ServeOnLoopback([st = out.standin.get()](http::Response& w, const http::Request& r) { st->Serve(w, r); });
  locator.Set("bridge", "http://127.0.0.1:" + std::to_string(out.server->Port()));
  return out;
}

// A message schema of the bridge stand-in's fixtures ("purchase.json"), as the organisation
// would have it stored.
inline components::integration::formatter::Schema BridgeSchema(const std::string& name) {
  std::ifstream in(SourcePath("tools/standins/bridge/fixtures/schemas/" + name));
  components::integration::formatter::Schema schema;
  if (auto read = record::Unmarshal(std::string(std::istreambuf_iterator<char>(in), {}), schema); !read)
    Die(name + ": " + read.error().Text());
  return schema;
}

}  // namespace bench
