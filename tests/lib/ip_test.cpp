/*
 * Checks which address counts as the client's and how the pieces behind that choice work. A list
 * of proxies is parsed into a set of networks, and the request's peer is looked up in it: if it
 * matches, the X-Real-Ip header gives the address, otherwise the peer itself does. The later tests
 * cover the parts one by one: parsing of the list, matching by prefix and splitting of host and
 * port.
 */
#include "lib/net/ip/ip.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/http.h"

namespace {

http::Request From(std::string remote, const char* real_ip = nullptr) {
  http::Request r;
  r.method = "GET";
  r.target = "/login/";
  r.path = "/login/";
  r.remote_addr = std::move(remote);
  // A null pointer leaves the header out, while an empty string sends it with no value; the cases
  // below use both.
  if (real_ip != nullptr) r.header.Set("X-Real-Ip", real_ip);
  return r;
}

lib::net::ip::TrustedProxies Trusted(std::string_view list) {
  auto t = lib::net::ip::TrustedProxies::Parse(list);
  EXPECT_TRUE(t) << list;
  // A list that does not parse is reported above, and an empty set then stands in, so the test
  // goes on without reading a missing value.
  return t.value_or(lib::net::ip::TrustedProxies());
}

// The header speaks for the client only when the front proxy sent the request; a client that
// reaches the web port directly cannot choose its address (and with it the sign-in's trust).
TEST(ClientAddress, RealIpHeaderIsBelievedOnlyFromTrustedProxies) {
  const auto loopback = Trusted(lib::net::ip::kDefaultTrustedProxies);
  const auto office = Trusted("10.0.0.0/8, 192.168.7.1");
  const struct {
    // Points at loopback or office above, which have to outlive the table.
    const lib::net::ip::TrustedProxies* trusted;
    const char* remote;
    const char* header;  // nullptr: absent
    // The port is cut from whichever address is chosen. An empty or absent header falls back to
    // the peer, and a peer that is not host:port, such as "garbage", is returned as it came.
    const char* want;
  } cases[] = {
      // the front proxy on this host
      {&loopback, "127.0.0.1:50000", "10.1.2.3", "10.1.2.3"},
      {&loopback, "[::1]:50000", "10.1.2.3", "10.1.2.3"},
      {&loopback, "[::ffff:127.0.0.1]:50000", "10.1.2.3", "10.1.2.3"},
      {&loopback, "127.0.0.1:50000", "10.1.2.3:4444", "10.1.2.3"},
      {&loopback, "127.0.0.1:50000", "2001:db8::7", "2001:db8::7"},  // bare IPv6 stays whole
      {&loopback, "127.0.0.1:50000", "[2001:db8::7]:80", "2001:db8::7"},
      {&loopback, "127.0.0.1:50000", "", "127.0.0.1"},
      {&loopback, "127.0.0.1:50000", nullptr, "127.0.0.1"},
      // forged by a client that is not the proxy
      {&loopback, "192.168.0.5:5000", "127.0.0.1", "192.168.0.5"},
      {&loopback, "192.168.0.5:5000", "10.1.2.3", "192.168.0.5"},
      {&loopback, "[2001:db8::1]:5000", "::1", "2001:db8::1"},
      {&loopback, "127.0.0.2:5000", "10.1.2.3", "127.0.0.2"},  // only the listed address
      {&loopback, "192.168.0.5:5000", nullptr, "192.168.0.5"},
      // networks and single addresses of a configured list
      {&office, "10.200.0.9:1", "172.16.0.1", "172.16.0.1"},
      {&office, "192.168.7.1:1", "172.16.0.1", "172.16.0.1"},
      {&office, "192.168.7.2:1", "172.16.0.1", "192.168.7.2"},
      {&office, "127.0.0.1:1", "172.16.0.1", "127.0.0.1"},  // loopback is no longer trusted
      // a peer without a port is matched by its host; an unknown peer is never trusted
      {&loopback, "127.0.0.1", "10.1.2.3", "10.1.2.3"},
      {&loopback, "", "10.1.2.3", ""},
      {&loopback, "garbage", "10.1.2.3", "garbage"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lib::net::ip::Get(From(c.remote, c.header), *c.trusted), c.want)
        << c.remote << " with " << (c.header != nullptr ? c.header : "(none)");
  }
}

TEST(ClientAddress, AnEmptyListTrustsNobody) {
  // Blanks and commas alone parse without an error into an empty list, so even loopback is not
  // matched and the header is ignored.
  const auto nobody = Trusted(" , ");
  EXPECT_EQ(lib::net::ip::Get(From("127.0.0.1:1", "10.1.2.3"), nobody), "127.0.0.1");
}

TEST(ClientAddress, DefaultSettingAndBadEntriesAreRefused) {
  // Loopback unless the setting names other proxies.
  const auto standard = Trusted(lib::net::ip::kDefaultTrustedProxies);
  EXPECT_EQ(lib::net::ip::Get(From("127.0.0.1:1", "10.1.2.3"), standard), "10.1.2.3");
  EXPECT_EQ(lib::net::ip::Get(From("10.9.9.9:1", "10.1.2.3"), standard), "10.9.9.9");

  // A host name, a prefix beyond 32 or 128 bits, a prefix that is missing or not a number, a short
  // address and a zone suffix are each refused, and the error repeats the entry word for word.
  for (const char* bad : {"localhost", "10.0.0.0/33", "::1/129", "10.0.0.1/", "10.0.0.1/x", "1.2.3", "fe80::1%eth0"}) {
    EXPECT_THAT(lib::net::ip::TrustedProxies::Parse(bad),
                testsupport::IsError(std::string("invalid trusted proxy: ") + bad))
        << bad;
  }

  // A configured list replaces the default and does not add to it, so loopback stops counting as a
  // proxy.
  const auto own = Trusted("10.9.0.0/16");
  EXPECT_EQ(lib::net::ip::Get(From("10.9.9.9:1", "10.1.2.3"), own), "10.1.2.3");
  EXPECT_EQ(lib::net::ip::Get(From("127.0.0.1:1", "10.1.2.3"), own), "127.0.0.1");
}

TEST(ClientAddress, NetworksMatchByPrefix) {
  const auto t = Trusted("10.1.0.0/15, fd00::/8, ::ffff:172.16.0.0/108, 0.0.0.0/0");
  const auto v6only = Trusted("fd00::/8");
  EXPECT_TRUE(v6only.Contains("fd12:3456::1"));
  EXPECT_FALSE(v6only.Contains("fe80::1"));
  // An IPv4 address does not match an IPv6 network.
  EXPECT_FALSE(v6only.Contains("10.0.0.1"));
  const auto narrow = Trusted("10.1.0.0/15, ::ffff:172.16.0.0/108");
  EXPECT_TRUE(narrow.Contains("10.0.0.1"));  // /15 spans 10.0.0.0 to 10.1.255.255
  EXPECT_TRUE(narrow.Contains("10.1.255.255"));
  EXPECT_FALSE(narrow.Contains("10.2.0.0"));
  EXPECT_TRUE(narrow.Contains("172.16.4.4"));
  // A mapped peer is compared as the IPv4 address inside it.
  EXPECT_TRUE(narrow.Contains("::ffff:172.31.0.1"));
  EXPECT_FALSE(narrow.Contains("172.32.0.1"));
  EXPECT_FALSE(narrow.Contains("not an address"));
  EXPECT_TRUE(t.Contains("8.8.8.8"));
  EXPECT_FALSE(t.Contains("::2"));
}

TEST(SplitHostPort, GoForms) {
  const struct {
    const char* in;
    // The port may be empty but its colon may not be missing, and an IPv6 host needs brackets,
    // since in "::1" the colon before the port cannot be told from the others.
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"1.2.3.4:80", true, "1.2.3.4", "80"},
      {"[::1]:80", true, "::1", "80"},
      {"host:", true, "host", ""},
      {"[::1]", false, "", ""},
      {"::1", false, "", ""},
      {"1.2.3.4", false, "", ""},
      {"[::1]x:80", false, "", ""},
      {"a:b:c", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host, port;
    EXPECT_EQ(lib::net::ip::SplitHostPort(c.in, host, port), c.ok) << c.in;
    // Host and port are compared only after a successful split; nothing is expected of them
    // otherwise.
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.in;
      EXPECT_EQ(port, c.port) << c.in;
    }
  }
}

}  // namespace
