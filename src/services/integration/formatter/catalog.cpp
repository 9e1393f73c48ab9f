/*
 * Wraps the integration client in a callable that reads one organisation's purchase methods when
 * invoked and keeps just each code and its electronic flag.
 */
#include "services/integration/formatter/catalog.h"

#include <utility>
#include <vector>

namespace services::integration::formatter {

namespace cv = components::integration::validator;

cv::PurchaseMethods PurchaseMethodsOf(std::shared_ptr<const Client> integration, std::uint64_t organization_id) {
  // The lambda owns a share of the client, so it may outlive the caller; each invocation reads the
  // catalog again.
  return [integration = std::move(integration), organization_id]() -> base::Result<std::vector<cv::PurchaseMethod>> {
    if (!integration) return base::Fail(base::Code::kUnavailable, "the integration service is not served");
    // The catalog is kept under the organisation's head unit, whose id is the organisation's.
    auto catalog = integration->GetPurchaseMethodsClassifier(organization_id, organization_id);
    if (!catalog) return std::unexpected(catalog.error());
    std::vector<cv::PurchaseMethod> out;
    out.reserve(catalog->Items.size());
    for (const auto& m : catalog->Items) out.push_back({.Code = m.Code, .IsElectronic = m.IsElectronic});
    return out;
  };
}

}  // namespace services::integration::formatter
