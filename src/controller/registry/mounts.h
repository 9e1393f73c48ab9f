// Where the portal and trading-platform pages join the registries' paths. Each registry's
// Route calls its mount points at their places; a package that serves pages under a registry
// appends its rows in the matching function of mounts.cpp.
#pragma once

#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::registry {

using Routes = std::vector<diverere::Route>;

// "/registry/contracts/integration/": after the contract registry's own rows.
void MountContractsIntegration(Routes& routes, const middleware::deps::Deps& deps);
// "/registry/gpz/integration/eis/": before the plan-position registry's own rows.
void MountGpzIntegration(Routes& routes, const middleware::deps::Deps& deps);
// "/registry/procedure/integration/", the portal pages: first of the procedure registry.
void MountProcedureIntegration(Routes& routes, const middleware::deps::Deps& deps);
// "/registry/procedure/integration/", the trading-platform pages: after the portal pages.
void MountProcedureTradingPlatform(Routes& routes, const middleware::deps::Deps& deps);

}  // namespace controller::registry
