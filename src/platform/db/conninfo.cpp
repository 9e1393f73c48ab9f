/*
 * Splits a database address into host and port, checks the port, and joins both with the
 * credentials into one connection text. The address is parsed first, so a malformed one fails
 * before any text is built. Each caller-supplied value passes through the quoting function, which
 * keeps spaces and quotes inside their own value.
 */
#include "platform/db/conninfo.h"

#include <charconv>

namespace db {
namespace {

// Both views point into the caller's address text, which must outlive them.
struct HostPort {
  std::string_view host;
  std::string_view port;
};

base::Result<HostPort> SplitAddress(std::string_view address) {
  HostPort out;
  bool has_port = false;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos) return base::Fail("database address: missing ']'");
    out.host = address.substr(1, close - 1);
    auto rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return base::Fail("database address: text after ']' must be ':port'");
      has_port = true;
      out.port = rest.substr(1);
    }
  } else if (auto colon = address.find(':'); colon != std::string_view::npos && colon == address.rfind(':')) {
    // Exactly one colon separates a port: "db:5432" splits, while "::1" has two and stays whole as
    // a host.
    has_port = true;
    out.host = address.substr(0, colon);
    out.port = address.substr(colon + 1);
  } else {
    // No colon, or a bare IPv6 address, which cannot carry a port without brackets.
    out.host = address;
  }
  if (has_port) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(out.port.data(), out.port.data() + out.port.size(), port);
    // A colon promises a port, so "db:" fails here; the end check rejects "54x", where parsing
    // stops after 54.
    if (out.port.empty() || ec != std::errc() || end != out.port.data() + out.port.size() || port == 0 ||
        port > 65535) {
      return base::Fail("database address: bad port \"" + std::string(out.port) + "\"");
    }
  }
  return out;
}

}  // namespace

std::string QuoteConnValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    // For example, it's becomes 'it\'s'; an empty value becomes '', still a complete value.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

base::Result<std::string> ConnInfo(std::string_view host_port, std::string_view user, std::string_view password,
                                   std::string_view database) {
  auto address = SplitAddress(host_port);
  if (!address) return std::unexpected(address.error());
  std::string out;
  // ":5432" gives an empty host, so only the port is written.
  if (!address->host.empty()) out += "host=" + QuoteConnValue(address->host) + " ";
  if (!address->port.empty()) out += "port=" + QuoteConnValue(address->port) + " ";
  out += "user=" + QuoteConnValue(user);
  out += " password=" + QuoteConnValue(password);
  out += " dbname=" + QuoteConnValue(database);
  out += " sslmode=disable connect_timeout=5";
  return out;
}

}  // namespace db
