/*
 * Splits a listen address and writes the options only once the port has parsed, so a failure
 * leaves them unchanged.
 */
#include "platform/http/address.h"

#include <charconv>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace http {

base::Result<> ParseListenAddress(std::string_view address, ServerOptions& options) {
  // The last colon, as an IPv6 host holds colons itself: "[::1]:8080" gives "::1" and 8080.
  // Without a colon the whole text is the port.
  auto colon = address.rfind(':');
  std::string_view host = colon == std::string_view::npos ? std::string_view{} : address.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? address : address.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size())
    return base::Fail(fmt::format("listen tcp {}: invalid port", address));
  options.address = host.empty() ? "0.0.0.0" : std::string(host);
  options.port = number;
  return {};
}

}  // namespace http
