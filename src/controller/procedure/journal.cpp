#include "controller/procedure/journal.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "platform/logger/log.h"

namespace controller::procedure {

void LogEntry(components::event_log::Store* log, const lib::auth::User& user, std::string_view type,
              std::string_view object, std::uint64_t id, std::string_view comment, const std::vector<std::string>& tags,
              const components::event_log::Rows& rows) {
  if (log == nullptr) return;
  if (auto written = log->LogAdd(user.OrganizationID, user.UserID, type, object, id, comment, tags, rows); !written)
    logger::Print(fmt::format("{} {} log entry failed: {}", object, id, written.error().Text()));
}

void Announce(const std::optional<lib::business_events::Firer>& firer, const lib::auth::User& user,
              std::string_view object, std::uint64_t id, std::string_view event,
              std::map<std::string, nlohmann::json> data) {
  if (!firer) return;
  lib::business_events::Event e{
      .Object = std::string(object), .ObjectId = id, .BusinessEvent = std::string(event), .EventData = std::move(data)};
  e.SetUser(user);
  if (auto fired = firer->Fire(e); !fired)
    logger::Print(fmt::format("{} {} event lost: {}", object, id, fired.error().Text()));
}

}  // namespace controller::procedure
