// The message schemas the publication pages read: the organisation's stored schema of a name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "components/integration/formatter/values.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"

namespace controller::registry::integration {

// The organisation's stored message schema of that name.
using SchemaReader = std::function<base::Result<components::integration::formatter::Schema>(
    std::uint64_t organization_id, std::string_view name)>;

// The schema reader over the served integration service; unset without one.
SchemaReader ServedSchemas(const middleware::deps::Deps& deps);

// The organisation's schema of that name, shared by the validators; a schema it lacks is named
// (SchemaFailure).
base::Result<std::shared_ptr<const components::integration::formatter::Schema>> ReadSchema(
    const SchemaReader& read, std::uint64_t organization_id, std::string_view name);

}  // namespace controller::registry::integration
