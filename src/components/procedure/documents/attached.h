// The stored files that an object's document containers hold.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::procedure::documents {

// The id under "i" of every file in the containers of the object, deleted containers
// included, in the database's order. A failure is logged ("ListFileIdsAttached error").
base::Result<std::vector<std::uint64_t>> ListFileIdsAttached(db::Pool& pool, std::string_view object_name,
                                                             std::uint64_t object_value);

}  // namespace components::procedure::documents
