/*
 * Decides which address counts as the client's. Parse turns the list of proxies into networks of
 * raw bytes, family and prefix length, and Contains reads a host the same way and compares it with
 * them. Get drops the port from the peer's address and looks at the header only if Contains
 * accepts that peer. Entries and hosts both pass through ParseAddr, which folds IPv4-mapped IPv6
 * into IPv4, so either spelling matches the other.
 */
#include "lib/net/ip/ip.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/http/http.h"

namespace lib::net::ip {

namespace {

struct Addr {
  std::array<std::uint8_t, 16> bytes{};
  bool v6 = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<Addr> ParseAddr(std::string_view text) {
  // A zone ("fe80::1%eth0") does not take part in matching.
  if (auto pct = text.find('%'); pct != std::string_view::npos) text = text.substr(0, pct);
  // 45 characters is the longest written form of an IPv6 address, the one with an IPv4 tail.
  if (text.empty() || text.size() > 45) return std::nullopt;
  // inet_pton wants a terminated string, which a string_view does not promise.
  const std::string s(text);
  Addr a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.bytes.data(), kMapped, sizeof kMapped) == 0) {
    Addr v4;
    std::memcpy(v4.bytes.data(), a.bytes.data() + 12, 4);
    return v4;
  }
  a.v6 = true;
  return a;
}

bool PrefixEqual(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b, int bits) {
  int i = 0;
  for (; bits >= 8; bits -= 8, ++i)
    if (a[i] != b[i]) return false;
  // Needed for more than speed: after 128 bits the index is 16, one past the end of the arrays.
  if (bits == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
  return (a[i] & mask) == (b[i] & mask);
}

// The host of an address that may carry a port; the value itself when it does not split.
std::string HostOf(const std::string& value) {
  if (value.find(':') == std::string::npos) return value;
  std::string host, port;
  if (!SplitHostPort(value, host, port)) return value;
  return host;
}

}  // namespace

base::Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;

    std::string_view host = entry;
    std::optional<int> bits;
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
      host = entry.substr(0, slash);
      const std::string_view b = entry.substr(slash + 1);
      int n = -1;
      auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), n);
      if (b.empty() || ec != std::errc() || end != b.data() + b.size()) {
        return base::Fail("invalid trusted proxy: " + std::string(entry));
      }
      bits = n;
    }
    auto addr = ParseAddr(host);
    // ParseAddr drops a zone, so it is looked for here; otherwise an entry naming one interface
    // would trust the address on all of them.
    if (!addr || host.find('%') != std::string_view::npos) {
      return base::Fail("invalid trusted proxy: " + std::string(entry));
    }
    const int max = addr->v6 ? 128 : 32;
    // "::ffff:10.0.0.0/104" names an IPv4 network in the mapped form.
    if (bits && !addr->v6 && host.find(':') != std::string_view::npos) *bits -= 96;
    // A mapped prefix has lost 96 by now: 104 has become 8, and 90 has become -6 and is refused,
    // being wider than all of IPv4.
    if (bits && (*bits < 0 || *bits > max)) return base::Fail("invalid trusted proxy: " + std::string(entry));
    out.nets_.push_back(Net{addr->bytes, addr->v6, bits.value_or(max)});
  }
  return out;
}

// The family must agree as well, so "::/0" takes in no IPv4 host. Text that is not an address is
// in no set.
bool TrustedProxies::Contains(std::string_view host) const {
  auto addr = ParseAddr(host);
  if (!addr) return false;
  for (const Net& n : nets_)
    if (n.v6 == addr->v6 && PrefixEqual(n.bytes, addr->bytes, n.bits)) return true;
  return false;
}

std::string Get(const http::Request& r, const TrustedProxies& trusted) {
  const std::string peer = HostOf(r.remote_addr);
  if (!trusted.Contains(peer)) return peer;
  // Only an address counts: a list, a name or markup from a misconfigured proxy would
  // otherwise be stored and shown as the client's address.
  const std::string real = HostOf(r.header.Get("X-Real-Ip"));
  // The zone is tested apart because ParseAddr ignores whatever follows the "%", and that text
  // would be returned with the address. An empty value does not parse and leaves the peer.
  if (real.find('%') != std::string::npos || !ParseAddr(real)) return peer;
  return real;
}

// Host and port are written only on success. The port's text is not checked for being a number,
// and either part may be empty: "host:" gives an empty port.
bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  std::string_view h;
  std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return false;  // missing port
  if (!hostport.empty() && hostport.front() == '[') {
    // For "[::1]" the last colon lies inside the brackets, so it does not follow the closing one
    // and the value counts as having no port.
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    // The closing bracket must be followed by the port's colon.
    if (close + 1 != colon) return false;
    h = hostport.substr(1, close - 1);
    if (h.find('[') != std::string_view::npos || h.find(']') != std::string_view::npos) return false;
  } else {
    h = hostport.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return false;  // too many colons
    if (h.find('[') != std::string_view::npos || h.find(']') != std::string_view::npos) return false;
  }
  const std::string_view p = hostport.substr(colon + 1);
  if (p.find('[') != std::string_view::npos || p.find(']') != std::string_view::npos) return false;
  host.assign(h);
  port.assign(p);
  return true;
}

}  // namespace lib::net::ip
