// Roles: the organisation's paged list, the add and edit forms (name, description,
// rights of the catalogue) and the delete link.
#pragma once

#include "diverere/context.h"
#include "services/rights/client.h"

namespace controller::configurator::rights::roles {

inline constexpr std::string_view kBasePath = "/configurator/rights/roles/";

void Index(diverere::Context& c, const services::rights::Client& client);
void Add(diverere::Context& c, const services::rights::Client& client);
void Edit(diverere::Context& c, const services::rights::Client& client);
void Delete(diverere::Context& c, const services::rights::Client& client);

}  // namespace controller::configurator::rights::roles
