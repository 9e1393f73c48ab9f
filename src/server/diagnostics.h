#pragma once

#include <string>

#include "platform/router/router.h"

namespace server {

// The diagnostics pages: "/debug/vars" (exported variables as one JSON object)
// and "/debug/pprof/" (an index with the process's threads).
router::Router DiagnosticsRouter();

// Serves them on the address (loopback only) until the process ends; a failure is one log line.
void RunDiagnostics(const std::string& address);

}  // namespace server
