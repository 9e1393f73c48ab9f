// Loading an organisation's task templates from a JSON file: the only writer of
// configurator.task_templates. The whole file goes in one transaction or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "components/event_lib/event_lib.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::personal_tasks::tasks2 {

// A template file is a JSON array of {"id" (optional: keeps the id, updating that template of
// the same organisation), "title", "event" (aliases), "meta_info" (the settings record),
// "is_deleted"}.
inline constexpr std::size_t kMaxTemplateFile = std::size_t{16} << 20;
inline constexpr std::size_t kMaxTemplates = 10'000;
inline constexpr std::size_t kMaxTemplateTitle = 1000;

// An organisation id as a command line gives it: decimal digits, above 0, within a bigint.
std::optional<std::uint64_t> ParseOrganization(std::string_view text);

// Loads the templates; the number loaded. Refuses the whole file when a record does not
// decode, its settings do not, or a guard condition names an alias not in the catalogue.
base::Result<std::size_t> ImportTemplates(db::Pool& pool, std::uint64_t organization_id, std::string_view json,
                                          const components::event_lib::Conditions& catalogue);

}  // namespace components::personal_tasks::tasks2
