// The message log's settings from the configuration's "general" section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "components/integration/formatter/context.h"
#include "platform/base/error.h"

namespace components::integration {

struct Settings {
  std::size_t senders = 2;          // general.integration-senders: sending workers
  std::uint64_t send_attempts = 3;  // general.integration-send-attempts: claims of one row at most
  std::size_t poll_batch = 200;     // general.integration-poll-batch: due rows one poll run takes
  // general.integration-placeholder-email: the e-mail of a contract supplier that has none.
  std::string placeholder_email = std::string(formatter::kDefaultPlaceholderEmail);
};

// A value that is not a whole number in range, or an address that is not one, is an error
// naming its key.
base::Result<Settings> ReadSettings(const std::map<std::string, std::string>& general);

}  // namespace components::integration
