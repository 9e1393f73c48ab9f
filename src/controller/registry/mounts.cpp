#include "controller/registry/mounts.h"

#include <utility>

#include "controller/registry/gpz/integration/eis/eis.h"

namespace controller::registry {

namespace {

void Append(Routes& routes, Routes handed) {
  for (auto& row : handed) routes.push_back(std::move(row));
}

}  // namespace

// The contract's portal pages take the schema reader that the route table builds.
void MountContractsIntegration(Routes& routes, Routes handed) { Append(routes, std::move(handed)); }

void MountGpzIntegration(Routes& routes, const middleware::deps::Deps& deps) {
  namespace eis = gpz::integration::eis;
  Append(routes, eis::Route(deps, eis::ServedSchemas(deps)));
}

// The portal pages need the document header that the route table builds.
void MountProcedureIntegration(Routes& routes, Routes handed) { Append(routes, std::move(handed)); }

// The trading-platform pages need the document header and the sender that the route table builds.
void MountProcedureTradingPlatform(Routes& routes, Routes handed) { Append(routes, std::move(handed)); }

}  // namespace controller::registry
