// The configurator pages of the organisation's structure: the tree of units with lazily
// loaded branches, the unit and head forms, the passport data of a unit (codes, bank
// details, addresses, phones), unit types, the users of a unit, the units as options and the
// refresh of a unit's portal catalogs. Every page works inside the signed-in user's
// organisation and records that user as the changer; neither comes from the request.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "controller/configurator/subdivisions/catalogs.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::subdivisions {

// The right of every route but the unit options and the catalog refresh.
inline constexpr std::string_view kEditRight = "configurator/organization/edit";
inline constexpr std::string_view kIntegrationRight = "configurator/integration";

// The routes, in their order. The catalog refresh goes through catalogs.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, std::shared_ptr<const Catalogs> catalogs);

}  // namespace controller::configurator::subdivisions
