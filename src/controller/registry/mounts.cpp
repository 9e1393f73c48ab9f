#include "controller/registry/mounts.h"

#include <utility>

#include "controller/registry/gpz/integration/eis/eis.h"

namespace controller::registry {

// The contract's portal pages take the schema reader that the route table builds; they are
// registered there (server::RegisterRoutes), after the registries.
void MountContractsIntegration(Routes&, const middleware::deps::Deps&) {}

void MountGpzIntegration(Routes& routes, const middleware::deps::Deps& deps) {
  namespace eis = gpz::integration::eis;
  for (auto& row : eis::Route(deps, eis::ServedSchemas(deps))) routes.push_back(std::move(row));
}

// The portal pages need the document header that the route table builds; they are registered
// there (server::RegisterRoutes), ahead of the trading-platform pages and the registries.
void MountProcedureIntegration(Routes&, const middleware::deps::Deps&) {}

// The trading-platform pages need the document header and the sender that the route table
// builds; they are registered there (server::RegisterRoutes) until they take them from here.
void MountProcedureTradingPlatform(Routes&, const middleware::deps::Deps&) {}

}  // namespace controller::registry
