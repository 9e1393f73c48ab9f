// The contracts and demands services of page suites, judged by the workflow guard conditions
// bound over the suite's pool, as start-up binds them.
#pragma once

#include <iostream>
#include <memory>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "lib/contract/states.h"
#include "platform/db/db.h"
#include "services/contract/server.h"
#include "services/demands/server.h"
#include "support/service.h"

namespace controllertest {

// The guard catalogue over the pool; null, with the reason printed, when binding fails.
inline std::shared_ptr<components::event_lib::Conditions> BoundGuards(const db::Pool& pool) {
  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  auto deps = std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = pool});
  if (auto bound = components::fsm_conditions::BindAll(*catalogue, deps); !bound) {
    std::cerr << "guards: " << bound.error().Text() << "\n";
    return nullptr;
  }
  return catalogue;
}

// The contracts service judged by the catalogue, which it keeps alive while it serves.
inline testsupport::Loopback::ServeFn ContractService(db::Pool pool,
                                                      std::shared_ptr<const components::event_lib::Conditions> guards) {
  return [pool, guards](lib::rpc::Listener& l) {
    services::contract::InitServer(
        {.pool = pool, .guards = lib::contract::FromCatalogue<components::event_lib::Conditions>(guards)}, l, {});
  };
}

// The demands service judged by the catalogue, likewise.
inline testsupport::Loopback::ServeFn DemandService(db::Pool pool,
                                                    std::shared_ptr<const components::event_lib::Conditions> guards) {
  return [pool, guards](lib::rpc::Listener& l) {
    services::demands::InitServer({.pool = pool, .guards = components::procedure::demand_guards::FromCatalogue(guards)},
                                  l, {});
  };
}

}  // namespace controllertest
