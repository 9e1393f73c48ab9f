// The route readers of the document pages.
#include <fmt/format.h>

#include <cstddef>
#include <limits>

#include "services/approval_object/filters.h"
#include "services/approval_object/server.h"

namespace services::approval_object {

namespace rl = services::approval::approval::lib;

namespace {
// Object kinds are short names.
constexpr std::size_t kMaxObjectKind = 64;
}  // namespace

// Returns route ids keyed by display name, so the result is sorted by name, and of two offers with
// the same final name the later one stays.
base::Result<std::map<std::string, std::uint64_t>> Server::ListRoutes(const ApprovalObjectParams& p) const {
  if (p.Object.empty() || p.Object.size() > kMaxObjectKind || p.Object.find('\0') != std::string::npos)
    return base::Fail(base::Code::kInvalid, "Db RouteList error , no valid object kind");
  // An organisation id must lie between 1 and 4294967295, the 32-bit maximum; 0 means none was
  // given.
  if (p.User.OrganizationID == 0 || p.User.OrganizationID > std::numeric_limits<std::uint32_t>::max())
    return base::Fail(base::Code::kInvalid, "Db RouteList error , no valid organisation");
  auto offers = rl::RouteOffers(Db(), p.Object, p.User.OrganizationID);
  if (!offers) return base::Fail(offers.error().code(), "Db RouteList error , " + offers.error().Text());
  std::map<std::string, std::uint64_t> out;
  for (const rl::RouteOffer& r : *offers) {
    // Without object data nothing can be tested against the settings, so each offer is listed.
    // With it, an offer is left out only when the check succeeds and answers no.
    if (p.ObjectData) {
      // Settings that do not decode do not hide a route.
      auto usable = RouteUsable(h_.guards.get(), r.ObjectSettings, *p.ObjectData, p.Object);
      if (usable && !*usable) continue;
    }
    // The urgent mark is part of the key, so an urgent and a plain route of one name both appear.
    out[r.Urgent ? fmt::format("{} (СРОЧНО)", r.Name) : r.Name] = r.Id;
  }
  return out;
}

base::Result<rl::Route> Server::GetRouteByID(const rl::GetRouteParams& p) const { return rl::GetRouteByID(Db(), p); }

base::Result<std::vector<rl::RouteStepSetting>> Server::GetRouteStepSettings(const rl::GetRouteParams& p) const {
  return rl::GetRouteStepSettings(Db(), p);
}

}  // namespace services::approval_object
