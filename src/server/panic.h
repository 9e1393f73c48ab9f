#pragma once

#include "platform/router/router.h"
#include "server/watchdog.h"

namespace server {

// The answer to a handler that failed unexpectedly: a monitor message, a
// plain 500 page without details, and a log line with the value and stack.
router::PanicHandler MakePanicHandler(NotifyFn notify);

}  // namespace server
