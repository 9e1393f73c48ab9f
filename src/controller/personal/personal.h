// The personal pages. For now the dashboard alone, which sign-in lands on: it shows
// the page with empty lists until tasks, alerts and the dashboard widgets exist.
#pragma once

#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::personal {

// GET "/dashboard/" for any signed-in user.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::personal
