// The cached purchase-method catalog of one organisation, as the rules read it.
#pragma once

#include <cstdint>
#include <memory>

#include "components/integration/validator/validator.h"
#include "services/integration/client.h"

namespace services::integration::formatter {

components::integration::validator::PurchaseMethods PurchaseMethodsOf(std::shared_ptr<const Client> integration,
                                                                      std::uint64_t organization_id);

}  // namespace services::integration::formatter
