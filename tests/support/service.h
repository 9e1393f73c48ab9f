// Services on free loopback ports, as the tests start them: each serve function runs on a
// thread of its own until stopped, and one local locator names them all, so that clients
// reach them the way the web layer does.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "support/pg.h"

namespace testsupport {

class Loopback {
 public:
  using ServeFn = std::function<void(lib::rpc::Listener&)>;

  Loopback() : locator_(lib::discovery::locator::Locator::New()) { locator_->Init(); }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  // Clients made by Rpc hold the locator: they must be gone before this is.
  ~Loopback() { Stop(); }

  // Listens on 127.0.0.1 (a free port), names the address in the locator and runs serve on
  // it. Stopping calls stop first when given (for servers that end their own connections),
  // then closes the listener, which ends an InitServer.
  base::Result<> Serve(std::string name, ServeFn serve, std::function<void()> stop = {}) {
    auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    if (!listened) return std::unexpected(listened.error());
    locator_->Set(name, (*listened)->Addr());
    Running& r = running_.emplace_back();
    r.listener = std::move(*listened);
    r.stop = std::move(stop);
    r.thread = std::thread([serve = std::move(serve), listener = r.listener.get()] { serve(*listener); });
    return {};
  }

  std::shared_ptr<lib::rpc::client::Client> Rpc(std::string name, lib::rpc::client::Options options = {}) const {
    return lib::rpc::client::New(std::move(name), *locator_, options);
  }

  lib::discovery::locator::Locator& Locator() { return *locator_; }

  // Stops every service, the last started first; the locator stays.
  void Stop() {
    for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
      if (it->stop) it->stop();
      it->listener->Close();
      if (it->thread.joinable()) it->thread.join();
    }
    running_.clear();
  }

 private:
  struct Running {
    std::unique_ptr<lib::rpc::TcpListener> listener;
    std::function<void()> stop;
    std::thread thread;
  };

  std::unique_ptr<lib::discovery::locator::Locator> locator_;
  std::vector<Running> running_;
};

// Calls "Service.Method" with params as they are, for checks on the JSON itself; the
// reply's "r" lands in *answer when one is given.
inline base::Result<> CallJson(const lib::rpc::client::Client& rpc, std::string_view method,
                               const nlohmann::json& params, nlohmann::json* answer = nullptr) {
  lib::rpc::client::ResultSink sink{answer, [](void* target, const nlohmann::json& r) -> base::Result<> {
                                      if (target != nullptr) *static_cast<nlohmann::json*>(target) = r;
                                      return {};
                                    }};
  return rpc.Call(method, params.dump(), &sink);
}

// One service's InitServer over the suite's scratch database, started afresh for every test
// on a loopback port: rpc_ reaches it raw, client_ through its typed client (none for void).
template <class TypedClient = void>
class ServiceSuite : public PgSuite {
 protected:
  using InitServer = void (*)(db::Pool, lib::rpc::Listener&, const lib::rpc::server::Options&);

  ServiceSuite(std::string name, InitServer init) : name_(std::move(name)), init_(init) {}

  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    auto started = services_.Serve(name_, [init = init_](lib::rpc::Listener& l) { init(Pool(), l, {}); });
    ASSERT_TRUE(started) << started.error().Text();
    rpc_ = services_.Rpc(name_);
    if constexpr (!std::is_void_v<TypedClient>) client_ = std::make_unique<TypedClient>(rpc_);
  }

  // The service's descriptors over rpc_, for calls with params the typed client would not send.
  template <class Api>
  lib::rpc::client::Stub<Api> Stub() const {
    return lib::rpc::client::Stub<Api>(rpc_);
  }

  base::Result<> Call(std::string_view method, const nlohmann::json& params, nlohmann::json* answer = nullptr) {
    return CallJson(*rpc_, method, params, answer);
  }

  // Declared first: the clients below are gone before the service stops.
  Loopback services_;
  std::shared_ptr<lib::rpc::client::Client> rpc_;
  std::unique_ptr<std::conditional_t<std::is_void_v<TypedClient>, int, TypedClient>> client_;

 private:
  std::string name_;
  InitServer init_;
};

}  // namespace testsupport
