#pragma once

#include <memory>
#include <string>

#include "diverere/app.h"

#include "platform/router/router.h"

namespace server {

// The diagnostics pages: "/debug/vars" (exported variables as one JSON object)
// and "/debug/pprof/" (an index with the process's threads), with the web
// application's request statistics.
router::Router DiagnosticsRouter(std::shared_ptr<const diverere::RequestStats> stats);

// Serves them on the address (loopback only) until the process ends; a failure is one log line.
void RunDiagnostics(const std::string& address, std::shared_ptr<const diverere::RequestStats> stats);

}  // namespace server
