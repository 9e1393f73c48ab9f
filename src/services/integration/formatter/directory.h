// The typed service clients behind the interface the message formatters read through.
#pragma once

#include <memory>

#include "components/integration/formatter/context.h"
#include "services/counteragent/client.h"
#include "services/specification/client.h"
#include "services/subdivisions/client.h"
#include "services/users/client.h"

namespace services::integration::formatter {

struct Clients {
  std::shared_ptr<const counteragent::Client> counteragents;
  std::shared_ptr<const subdivisions::Client> subdivisions;
  std::shared_ptr<const users::Client> users;
  std::shared_ptr<const specification::Client> specification;
};

// A client left null answers unavailable (the units' codes: empty texts).
std::shared_ptr<const components::integration::formatter::Directory> NewDirectory(Clients clients);

}  // namespace services::integration::formatter
