// Pages over the real auth service and the services they call, as start-up mounts them:
// the rights checker in place for the suite, the page templates and the checker removed after.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "diverere/render/render.h"
#include "lib/rights/rights.h"
#include "services/auth_fixture.h"
#include "support/service.h"

namespace controllertest {

class PageSuite : public authtest::AuthSuite {
 protected:
  static void SetUpTestSuite() {
    AuthSuite::SetUpTestSuite();
    services::auth::SetAccessChecker(::rights::AccessChecker);
  }

  static void TearDownTestSuite() {
    diverere::render::Install(nullptr);
    services::auth::SetAccessChecker(nullptr);
    AuthSuite::TearDownTestSuite();
  }

  // Starts another service beside auth; its RPC client, or null when it could not start.
  static std::shared_ptr<rpc::client::Client> AddService(const std::string& name, testsupport::Loopback::ServeFn serve) {
    if (!Services() || !Services()->Serve(name, std::move(serve))) return nullptr;
    return Services()->Rpc(name);
  }
};

}  // namespace controllertest
