// The procedure area's pages: the placeholder "/procedure/" and the ranking of proposals (a
// procedure's lots with their proposal counts and stored outcomes, and the action that ranks
// one lot). The specification editor's rows go between them.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::procedure {

// The route right of the ranking rows.
inline constexpr std::string_view kRight = "procedure";

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::procedure
