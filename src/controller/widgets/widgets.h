// The widgets page: the three dashboard counters of the signed-in user on one page.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "lib/auth/user.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/tmpl/template.h"

namespace components::widgets {
class Widgets;
}

namespace controller::widgets {

// The menu right of the page.
inline constexpr std::string_view kRight = "reports/widgets";

// "w1" the task counters, "w2" the workload rows, "w3" the document counters, asked in that
// order; the first failure is the answer.
base::Result<tmpl::Context> Counters(const components::widgets::Widgets* widgets, const lib::auth::User& user);

// GET "/widget/" for holders of "reports/widgets".
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::widgets
