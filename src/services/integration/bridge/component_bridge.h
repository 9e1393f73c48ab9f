// The bridge client behind the interface the message log's sender and the status polls take.
#pragma once

#include <memory>

#include "components/integration/bridge.h"
#include "services/integration/bridge/client.h"

namespace services::integration::bridge {

// The client must outlive the result.
std::shared_ptr<const components::integration::Bridge> ForComponents(const Client& client);

}  // namespace services::integration::bridge
