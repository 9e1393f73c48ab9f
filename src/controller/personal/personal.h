// The personal pages: the dashboard sign-in lands on, the mail subscriptions and the tasks of
// the users one follows.
#pragma once

#include <cstdint>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::personal {

// The right of the subscription page and the followed tasks.
inline constexpr std::string_view kFollowersRight = "followers_tasks";
// Rows of a page of followed tasks.
inline constexpr std::uint64_t kFollowersRows = 25;

// GET "/dashboard/" for any signed-in user; "/personal/" (GET and POST) and
// "/followers_tasks/" with its pages for holders of "followers_tasks".
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::personal
