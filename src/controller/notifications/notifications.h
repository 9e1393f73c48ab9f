// The notifications endpoint: a fixed answer for now.
#pragma once

#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::notifications {

// GET "/notifications/" for any signed-in user: {"a": "A", "b": "B"}.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::notifications
