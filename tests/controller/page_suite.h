// Pages over the real auth service and the services they call, as start-up mounts them.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "services/auth_fixture.h"
#include "support/service.h"

namespace controllertest {

class PageSuite : public authtest::AuthSuite {
 protected:
  // Starts another service beside auth; its RPC client, or null when it could not start.
  static std::shared_ptr<lib::rpc::client::Client> AddService(const std::string& name,
                                                              testsupport::Loopback::ServeFn serve) {
    if (!Services() || !Services()->Serve(name, std::move(serve))) return nullptr;
    return Services()->Rpc(name);
  }
};

}  // namespace controllertest
