#include "controller/registry/mounts.h"

namespace controller::registry {

// The contract's portal pages take the schema reader that the route table builds; they are
// registered there (server::RegisterRoutes), after the registries.
void MountContractsIntegration(Routes&, const middleware::deps::Deps&) {}

void MountGpzIntegration(Routes&, const middleware::deps::Deps&) {}

// The portal pages need the document header that the route table builds; they are registered
// there (server::RegisterRoutes), ahead of the trading-platform pages and the registries.
void MountProcedureIntegration(Routes&, const middleware::deps::Deps&) {}

// The trading-platform pages need the document header and the sender that the route table
// builds; they are registered there (server::RegisterRoutes) until they take them from here.
void MountProcedureTradingPlatform(Routes&, const middleware::deps::Deps&) {}

}  // namespace controller::registry
