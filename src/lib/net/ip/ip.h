// The client address of a request. "X-Real-Ip" is believed only when the connection comes
// from a trusted front proxy; anyone else gets the socket's address, so a forged header
// cannot pass for a trusted address (sign-in skips its verification code for those).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace http {
struct Request;
}

namespace lib::net::ip {

// The proxies trusted by default: the front server runs on this host.
inline constexpr std::string_view kDefaultTrustedProxies = "127.0.0.1,::1";

// A set of addresses and networks ("10.0.0.1", "10.0.0.0/8", "::1", "fd00::/8").
class TrustedProxies {
 public:
  // Comma-separated entries, blanks around them ignored; an empty list trusts nobody.
  static base::Result<TrustedProxies> Parse(std::string_view list);

  // Whether a bare host (no port) lies in the set; IPv4-mapped IPv6 counts as IPv4.
  bool Contains(std::string_view host) const;

 private:
  struct Net {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    bool v6 = false;
    int bits = 0;
  };
  std::vector<Net> nets_;
};

// The client address under the given set; start-up builds the set from the "trusted-proxies"
// setting and hands it to whatever reads client addresses. "X-Real-Ip" counts only when it is
// one IPv4 or IPv6 address (a port after it is dropped); otherwise the peer's address is used.
std::string Get(const http::Request& r, const TrustedProxies& trusted);

// "host:port" and "[host]:port" apart, as the standard library of Go does; false for a value
// without a port or with too many colons (a bare IPv6 address).
bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port);

}  // namespace lib::net::ip
