// A service served on a free loopback port for the rest of the run, with the locator that names
// it: what the service benchmarks stand up before they call through a client.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/net.h"
#include "support.h"

namespace bench {

struct Loopback {
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<lib::rpc::TcpListener> listener;
};

// `serve(listener)` runs on its own thread until the process ends.
template <class Serve>
Loopback ServeOnLoopback(const std::string& name, Serve serve) {
  Loopback out;
  out.locator = lib::discovery::locator::Locator::New();
  out.locator->Init();
  auto listener = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!listener) Die(listener.error().Text());
  out.locator->Set(name, (*listener)->Addr());
  out.listener = std::move(*listener);
  std::thread([serve = std::move(serve), l = out.listener.get()]() mutable { serve(*l); }).detach();
  return out;
}

}  // namespace bench
