#include "controller/registry/mounts.h"

namespace controller::registry {

void MountContractsIntegration(Routes&, const middleware::deps::Deps&) {}

void MountGpzIntegration(Routes&, const middleware::deps::Deps&) {}

void MountProcedureIntegration(Routes&, const middleware::deps::Deps&) {}

// The trading-platform pages need the document header and the sender that the route table
// builds; they are registered there (server::RegisterRoutes) until they take them from here.
void MountProcedureTradingPlatform(Routes&, const middleware::deps::Deps&) {}

}  // namespace controller::registry
