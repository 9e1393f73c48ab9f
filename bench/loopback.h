// A service served on a free loopback port for the rest of the run, with the locator that names
// it: what the service benchmarks stand up before they call through a client.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/net.h"
#include "support.h"

namespace bench {

struct Loopback {
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<lib::rpc::TcpListener> listener;
};

// One more service on a free loopback port, named in `locator`: `serve(listener)` runs on its own
// thread until the process ends; the listener is returned to be kept as long.
template <class Serve>
std::unique_ptr<lib::rpc::TcpListener> ServeNamed(lib::discovery::locator::Locator& locator, const std::string& name,
                                                  Serve serve) {
  auto listener = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!listener) Die(listener.error().Text());
  locator.Set(name, (*listener)->Addr());
  std::thread([serve = std::move(serve), l = listener->get()]() mutable { serve(*l); }).detach();
  return std::move(*listener);
}

// As ServeNamed, with several services' listeners kept in one list.
template <class Serve>
void ServeNamed(lib::discovery::locator::Locator& locator, std::vector<std::unique_ptr<lib::rpc::TcpListener>>& keep,
                const std::string& name, Serve serve) {
  keep.push_back(ServeNamed(locator, name, std::move(serve)));
}

// A locator of its own naming just this service.
template <class Serve>
Loopback ServeOnLoopback(const std::string& name, Serve serve) {
  Loopback out;
  out.locator = lib::discovery::locator::Locator::New();
  out.locator->Init();
  out.listener = ServeNamed(*out.locator, name, std::move(serve));
  return out;
}

}  // namespace bench
