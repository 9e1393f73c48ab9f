// The connection text for the database pool, built from the configuration's parts.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace db {

// Builds a libpq keyword/value connection text from "host", "host:port", "[v6]" or
// "[v6]:port" and the credentials. Every value is quoted, so any character may appear
// in a password; TLS is off (loopback) and connecting gives up after 5 seconds.
// An empty address leaves host and port to libpq's defaults. Fails on a malformed
// address or port.
base::Result<std::string> ConnInfo(std::string_view host_port, std::string_view user, std::string_view password,
                                   std::string_view database);

// Quotes one value for a connection text: 'value' with ' and \ escaped by a backslash.
std::string QuoteConnValue(std::string_view value);

}  // namespace db
