#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/http/server.h"

namespace http {

// Reads a listen address, "host:port", ":port" or "[v6]:port", into the options' address
// and port; an empty host means every interface ("0.0.0.0"). A port that is not a number
// from 0 to 65535 is an error.
base::Result<> ParseListenAddress(std::string_view address, ServerOptions& options);

}  // namespace http
