// The pages that wait for the integration service and the bridge, given the real ones: the
// unit page's catalog refresh, the register's 1C exchange, the schema pages, the contract
// type wizard's mapping page, the contract's 1C page and the form classifiers' option loaders.
#pragma once

#include <memory>

#include "controller/configurator/contracts/contracts.h"
#include "controller/configurator/counteragents/exchange.h"
#include "controller/configurator/integration/integration.h"
#include "controller/configurator/subdivisions/catalogs.h"
#include "controller/contracts/onec.h"
#include "controller/registry/procedure/integration/sb_ast/sb_ast.h"

namespace services::integration {
class Client;
namespace bridge {
class Client;
}
}  // namespace services::integration
namespace lib::procedure::meta::form::options_loaders {
struct Hooks;
}
namespace middleware::deps {
struct Deps;
}

namespace server {

struct IntegrationPages {
  std::shared_ptr<const controller::configurator::subdivisions::Catalogs> catalogs;
  std::shared_ptr<const controller::configurator::counteragents::Exchange> exchange;
  controller::configurator::integration::Handles schemas;
  controller::configurator::contracts::Integration contract_types;
  // Without the 1C mapper and its check, which come with the contract record for 1C.
  controller::contracts::OneC onec;
  controller::registry::procedure::integration::sb_ast::Handles sb_ast;
};

// A null integration client leaves every handle unset (the pages answer unavailable); a null
// bridge leaves the fetches failing as unavailable.
IntegrationPages NewIntegrationPages(std::shared_ptr<const services::integration::Client> integration,
                                     std::shared_ptr<const services::integration::bridge::Client> bridge);

// The contract's 1C page maps and checks its record with the 1C mapper, on the database and
// the services the formatters read; without a pool the handles stay unset.
void SetOnecMapper(controller::contracts::OneC& onec, const middleware::deps::Deps& deps);

// The four classifier loaders of the configurable forms read the service's cache.
void FillIntegrationLoaders(lib::procedure::meta::form::options_loaders::Hooks& hooks,
                            std::shared_ptr<const services::integration::Client> integration);

}  // namespace server
