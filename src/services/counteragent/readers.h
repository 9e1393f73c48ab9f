// The counteragent client as the form readers take it.
#pragma once

#include <memory>

#include "lib/procedure/meta/render/render.h"
#include "services/counteragent/client.h"

namespace services::counteragent {

// Reads a counteragent of the organisation with its name, tax number and whole record; none
// without a client.
lib::procedure::meta::render::CounteragentReader Counteragents(std::shared_ptr<const Client> client);

}  // namespace services::counteragent
