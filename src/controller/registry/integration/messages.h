// What the portal publication pages show of their messages: an object's newest row, a row, and
// the findings of a message's plan.
#pragma once

#include <cstdint>
#include <string_view>

#include "components/integration/log.h"
#include "components/integration/mapping/mapping.h"
#include "platform/base/error.h"
#include "platform/tmpl/value.h"

namespace controller::registry::integration {

// The newest row of the object on the portal; an empty one when the log holds none.
base::Result<components::integration::PlanIntegrationMessage> NewestOnPortal(const components::integration::Log& log,
                                                                             std::uint64_t id, std::string_view entity);

// A row as the message partial reads it: when, state and its readable name, bridge id, address,
// violations.
tmpl::Value MessageRow(const components::integration::PlanIntegrationMessage& r);

// A message schema the organisation has none of, as the person reads it: which one and where
// it is loaded (a conflict); any other failure as it is.
base::Error SchemaFailure(std::string_view name, const base::Error& e);

// The plan's findings as {"Field", "Err"} entries.
tmpl::Value Findings(const components::integration::mapping::PlanErrors& errors);

}  // namespace controller::registry::integration
