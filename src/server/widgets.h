// The dashboard counters wired to the calendar and subdivisions clients.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "middleware/deps/deps.h"
#include "platform/db/db.h"

namespace components::widgets {
class Widgets;
}

namespace server {

// Stops start-up when general.widget-task-type or general.widget-contract-template does not read.
std::shared_ptr<const components::widgets::Widgets> BuildWidgets(db::Pool pool,
                                                                 const middleware::deps::Clients& clients,
                                                                 const std::map<std::string, std::string>& general);

}  // namespace server
