#include "diverere/route.h"

namespace diverere {

std::vector<std::string_view> Route::MethodNames() const {
  switch (methods) {
    case Methods::kGet:
      return {"GET", "HEAD"};
    case Methods::kPost:
      return {"POST"};
    case Methods::kForm:
      return {"GET", "POST"};
  }
  return {};
}

namespace {

// "host[:port]" of an absolute address; "" when the text has no scheme.
std::string_view HostOf(std::string_view address) {
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  address.remove_prefix(scheme + 3);
  return address.substr(0, address.find_first_of("/?#"));
}

bool OtherHost(std::string_view address, std::string_view host) {
  if (address.empty()) return false;
  // An opaque origin ("null") is another site by definition.
  if (address == "null") return true;
  return HostOf(address) != host;
}

}  // namespace

bool CrossSite(const http::Request& r) {
  if (r.header.Get("Sec-Fetch-Site") == "cross-site") return true;
  const std::string host = r.header.Get("Host");
  return OtherHost(r.header.Get("Origin"), host) || OtherHost(r.header.Get("Referer"), host);
}

}  // namespace diverere
