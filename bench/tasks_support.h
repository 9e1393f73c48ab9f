// What the task engine benchmarks wire alike: the passport's user lookup read straight from the
// benchmark database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace bench::tasks_support {

// The passport's GetUsers: the live users of the organisation among the ids.
inline auto PassportUsers(db::Pool p) {
  namespace tasks2 = components::personal_tasks::tasks2;
  return [p](std::uint64_t org,
             const std::vector<std::uint64_t>& ids) mutable -> base::Result<std::vector<tasks2::PassportUser>> {
    std::string list = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    auto rows = p.Exec(
        "SELECT user_id, user_email, user_firstname, user_lastname, user_middlename FROM passport.users"
        " WHERE organization_id = $1 AND user_id = ANY ($2::bigint[]) AND NOT is_deleted",
        db::Args(org, list + "}"));
    if (!rows) return base::Fail(base::Code::kUnavailable, rows.error().Text());
    std::vector<tasks2::PassportUser> out;
    for (const auto& row : *rows)
      out.push_back({.UserID = std::stoull(row.Text("user_id")),
                     .OrganizationID = org,
                     .Email = row.Text("user_email"),
                     .UserFirstname = row.Text("user_firstname"),
                     .UserLastname = row.Text("user_lastname"),
                     .UserMiddlename = row.Text("user_middlename")});
    return out;
  };
}

}  // namespace bench::tasks_support
