// The pages of a procedure's evaluation criteria and of one proposal's scores: the criteria
// tree with its add, edit and delete forms, and the scoring page with its form. The procedure,
// the proposal and its lot are read from the outside back end for the signed-in user, so that
// each comes with the rights the user holds on it; criteria and scores are kept by
// components::criteria.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::criteria {

// The route right of every row.
inline constexpr std::string_view kRight = "procedure/edit";

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::criteria
