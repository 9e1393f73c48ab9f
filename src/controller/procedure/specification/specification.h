// The specification editor: the pages, grids, line reads and deletes of the lines of plan
// positions, lots, proposals, contracts and demand items, and the refill of a lot from its plan
// positions.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::procedure::specification {

inline constexpr std::string_view kProcedureRight = "procedure";
inline constexpr std::string_view kContractsRight = "contracts";
inline constexpr std::string_view kDemandsRight = "demands";
inline constexpr std::string_view kDemandsEditRight = "demands/edit";

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::procedure::specification
