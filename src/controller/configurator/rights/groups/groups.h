// Rights groups: the organisation's paged list, the add and edit forms (name,
// description, roles) and the delete link.
#pragma once

#include "diverere/context.h"
#include "controller/configurator/rights/rights.h"
#include "lib/auth/user.h"

namespace controller::configurator::rights::groups {

inline constexpr std::string_view kBasePath = "/configurator/rights/groups/";

void Index(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages);
void Add(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages);
void Edit(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages);
void Delete(diverere::Context& c, const lib::auth::User& user, const detail::Pages& pages);

}  // namespace controller::configurator::rights::groups
