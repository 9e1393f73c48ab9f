// The task engine's one instance and what other parts of the process are handed of it.
#pragma once

#include <memory>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "controller/configurator/tasks/tasks.h"
#include "server/startup.h"

namespace server {

using TaskEngine = std::shared_ptr<const components::personal_tasks::tasks2::Engine>;

// Built from start-up's pool, clients, firer, work groups, the "sendmail" queue and "general";
// fatal when a setting does not read.
TaskEngine BuildTaskEngine(const Handles& h);

// The configurator's task-template overview reads the engine's list; unset without an engine.
controller::configurator::tasks::ListTemplates TaskTemplates(TaskEngine engine);

// tolm task-templates import ORG FILE: loads an organisation's templates from a JSON file.
int TaskTemplatesCommand(int argc, char** argv);

}  // namespace server
