// Where the portal and trading-platform pages join the registries' paths. Each registry's
// Route calls its mount points at their places; a package that serves pages under a registry
// appends its rows in the matching function of mounts.cpp, or, when its handles are built by
// the route table (the document header, the integration core), is handed in built as Mounted.
#pragma once

#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::registry {

using Routes = std::vector<diverere::Route>;

// The rows the route table builds for the mount points; empty: nothing is mounted there.
struct Mounted {
  Routes contracts_integration;       // the contract portal pages
  Routes procedure_integration;       // the procedure portal pages
  Routes procedure_trading_platform;  // the trading-platform pages
};

// "/registry/contracts/integration/": after the contract registry's own rows.
void MountContractsIntegration(Routes& routes, Routes handed);
// "/registry/gpz/integration/eis/": before the plan-position registry's own rows.
void MountGpzIntegration(Routes& routes, const middleware::deps::Deps& deps);
// "/registry/procedure/integration/", the portal pages: first of the procedure registry.
void MountProcedureIntegration(Routes& routes, Routes handed);
// "/registry/procedure/integration/", the trading-platform pages: after the portal pages.
void MountProcedureTradingPlatform(Routes& routes, Routes handed);

}  // namespace controller::registry
