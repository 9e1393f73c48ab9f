// The JSON calls with which a plan position's page drives the consolidation of demands: the
// pick list of demands, the demands of the session, and the session's steps.
#pragma once

#include <memory>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::demands::detail {

// The route right of the consolidation calls.
inline constexpr std::string_view kConsolidationRight = "gpz/edit";

// "/demand_item/list_json/:EntityID/" and "/demand_item/selected_list_json/:EntityID/".
std::vector<diverere::Route> PickListRows(const middleware::deps::Deps& deps);
// The six rows under "/consolidation/".
std::vector<diverere::Route> ConsolidationRows(const middleware::deps::Deps& deps);

}  // namespace controller::demands::detail
