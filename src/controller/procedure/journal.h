// What a document's pages leave behind beside the page itself: an entry of the document's event
// log and a business event. Neither may fail the page that did the work: a failure is printed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"

namespace controller::procedure {

// Nothing is written without a store.
void LogEntry(components::event_log::Store* log, const lib::auth::User& user, std::string_view type,
              std::string_view object, std::uint64_t id, std::string_view comment, const std::vector<std::string>& tags,
              const components::event_log::Rows& rows);

// Nothing is announced without a firer.
void Announce(const std::optional<lib::business_events::Firer>& firer, const lib::auth::User& user,
              std::string_view object, std::uint64_t id, std::string_view event,
              std::map<std::string, nlohmann::json> data);

}  // namespace controller::procedure
