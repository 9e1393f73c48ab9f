#include "server/startup.h"

namespace server {

// Global middlewares, then the controller packages' routes in the order of the route list.
void RegisterRoutes(diverere::App&, const Handles&) {}

// Services join this list, in their start order, as they are built.
std::vector<launcher::Row> ServiceRows(const Handles&) { return {}; }

}  // namespace server
