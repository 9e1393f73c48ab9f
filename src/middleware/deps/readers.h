// The readers the workflow conditions and the approval runtime are handed at start-up: the
// container store and the references client as the guards ask them.
#pragma once

#include <memory>

#include "components/fsm_conditions/deps.h"
#include "components/procedure/documents/documents.h"
#include "services/references/client.h"

namespace middleware::deps {

// Each answers an empty function for a null handle.
components::fsm_conditions::ContainerReader ContainerReader(
    std::shared_ptr<const components::procedure::documents::Store> store);
components::fsm_conditions::TopParentReader TopParents(
    std::shared_ptr<const components::procedure::documents::Store> store);
components::fsm_conditions::FulfilmentRefs FulfilmentRefs(std::shared_ptr<const services::references::Client> refs);

}  // namespace middleware::deps
