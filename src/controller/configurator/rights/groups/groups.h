// Rights groups: the organisation's paged list, the add and edit forms (name,
// description, roles) and the delete link.
#pragma once

#include "diverere/context.h"
#include "services/rights/client.h"

namespace controller::configurator::rights::groups {

inline constexpr std::string_view kBasePath = "/configurator/rights/groups/";

void Index(diverere::Context& c, const services::rights::Client& client);
void Add(diverere::Context& c, const services::rights::Client& client);
void Edit(diverere::Context& c, const services::rights::Client& client);
void Delete(diverere::Context& c, const services::rights::Client& client);

}  // namespace controller::configurator::rights::groups
