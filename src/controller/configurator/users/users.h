// The configurator's user administration: the list of the users of one's subtree, a
// user's activity, the forms that edit him, the one-click actions on him, and the user
// options of select fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "services/users/request.h"

namespace controller::configurator::users {

// The right every route but the user options asks for.
inline constexpr std::string_view kEditRight = "configurator/users/edit";
// Rows of one list page.
inline constexpr std::uint64_t kRowsLimit = 10;

// The work-group and task operations the document-wide forms hand their work to.
struct WorkGroups {
  // Adds the user to the work groups of every document; reports only to the log.
  std::function<void(const services::users::request::UpdateUserInDocs&)> UserWGsAdd;
  // Counts the work groups listing the user and replaces him in them in the background.
  std::function<base::Result<std::uint64_t>(const services::users::request::UpdateUserInDocs&)> UserWGsUpdate;
  // Counts the open tasks assigned to the user and reassigns them in the background.
  std::function<base::Result<std::uint64_t>(const services::users::request::UpdateUserInDocs&)> ReplaceAssignee;
};

// The routes, in their order. The pages own the background pool the additions run on;
// it lives as long as the routes' handlers.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, WorkGroups work_groups);

}  // namespace controller::configurator::users
