#include "server/startup.h"

namespace server {

// Controller packages add their routes here, in the order of the route list.
void RegisterRoutes(diverere::App&, const Handles&) {}

}  // namespace server
