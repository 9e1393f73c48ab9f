#include "diverere/route.h"

#include <cctype>

namespace diverere {

std::vector<std::string_view> Route::MethodNames() const {
  switch (methods) {
    case Methods::kGet:
      if (one_click || mail_link) return {"GET"};
      return {"GET", "HEAD"};
    case Methods::kPost:
      return {"POST"};
    case Methods::kForm:
      return {"GET", "POST"};
  }
  return {};
}

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// "host[:port]" of an absolute address, lower-case and without the scheme's default port, as
// a browser writes the Host header; "" when the text has no scheme or carries a user name.
std::string AuthorityOf(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const std::string scheme = Lower(address.substr(0, scheme_end));
  address.remove_prefix(scheme_end + 3);
  std::string authority = Lower(address.substr(0, address.find_first_of("/?#")));
  if (authority.find('@') != std::string::npos) return {};
  const std::string_view default_port = scheme == "http" ? ":80" : scheme == "https" ? ":443" : "";
  std::string_view kept = authority;
  if (!default_port.empty() && kept.ends_with(default_port)) kept.remove_suffix(default_port.size());
  return std::string(kept);
}

bool OtherHost(std::string_view address, const std::string& host) {
  if (address.empty()) return false;
  // An opaque origin ("null") is another site by definition.
  if (address == "null") return true;
  const std::string authority = AuthorityOf(address);
  return authority.empty() || authority != host;
}

}  // namespace

bool CrossSite(const http::Request& r) {
  // "same-site" is a sibling host under the same registrable domain, which someone else may run.
  const std::string fetch_site = Lower(r.header.Get("Sec-Fetch-Site"));
  if (fetch_site == "cross-site" || fetch_site == "same-site") return true;
  // The site's own host is the Host header rather than the public-url setting: the front proxy
  // passes on the browser's Host unchanged, a page of another site cannot choose the Host the
  // browser sends here, and the setting names the address of mailed links, which need not be
  // the one a user opened (an internal name, an address).
  const std::string host = Lower(r.header.Get("Host"));
  return OtherHost(r.header.Get("Origin"), host) || OtherHost(r.header.Get("Referer"), host);
}

}  // namespace diverere
