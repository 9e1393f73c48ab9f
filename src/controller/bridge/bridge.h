// POST "/bridge/:Service/": an administrator speaks the service protocol to a loopback
// service over HTTP, within the administrator's own organisation. The body is one call; it
// goes on (re-encoded, see scope.h) only when the relay has a rule for its method and every
// organisation and object it names is the caller's, on a connection of its own, and the first
// line the service writes back is the answer. Only the services of discovery::kServiceTable
// are reached: never the outside back end or the integration bridge, which the locator knows too.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "lib/discovery/discovery.h"
#include "lib/rpc/stream.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"

namespace controller::bridge {

inline constexpr std::string_view kPattern = "/bridge/:Service/";
inline constexpr std::string_view kTooLarge = "request body too large";
// The plain texts a failure is answered with (status 200); the details go to the log.
inline constexpr std::string_view kUnavailable = "Сервис недоступен, повторите запрос позже";
inline constexpr std::string_view kNotChecked = "Не удалось проверить запрос, повторите его позже";

struct Options {
  // The whole exchange with the service: connecting, writing the body, reading the line.
  std::chrono::milliseconds timeout{10'000};
  // The longest reply line, its line feed included.
  std::size_t max_reply = lib::rpc::ValueReader::kDefaultMaxValue;
};

// Writes the body to the service's first address and answers the first line it writes back,
// up to and including the line feed. A name outside kServiceTable is refused like a name the
// locator does not know, before any connection is made; the connection is closed on every path.
base::Result<std::string> Relay(const lib::discovery::Locator& locator, std::string_view service, std::string_view body,
                                const Options& options = {});

// The row: the JSON guard for any signed-in user, then administrators only ({"s": false,
// "e": "FORBIDDEN"} for others); bodies above deps.settings.body_limit get 413; a call the
// scope refuses gets the same "FORBIDDEN" and reaches no service. Objects are looked up in
// deps.pool.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Options options = {});

}  // namespace controller::bridge
