// The pages of one demand: the new-demand form, the read-only and the edit card, the state
// move the card asks for and the delete link. Every read and write goes through the demands
// service; the object rights the service computes for the user decide what each page allows.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::demands {

// The route rights: reading demands, and working with them.
inline constexpr std::string_view kViewRight = "demands";
inline constexpr std::string_view kEditRight = "demands/edit";

// The rows in their order.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::demands
