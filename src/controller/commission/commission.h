// The commission pages of a procedure under "/sessions/:ProcedureID/": the session card and
// the archive of closed sessions, creating and moving a session, its settings and agenda
// decisions, and the voting pages. The procedure, its lots and rights come from the outside
// back end; the session from the commission service.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::commission {

// The route rights: reading procedures, and working with them.
inline constexpr std::string_view kViewRight = "procedure";
inline constexpr std::string_view kEditRight = "procedure/edit";

// The rows in their order.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::commission
