// The contract pages: the card, the contract tree and the main-contract options, the state
// move, the delete link, and the add and edit pages. Every read and write goes through the
// contracts service; the rights it returns with a contract decide what each page allows.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "controller/contracts/onec.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "services/configurator/request.h"

namespace controller::contracts {

// The route rights: reading contracts, and working with them.
inline constexpr std::string_view kViewRight = "contracts";
inline constexpr std::string_view kEditRight = "contracts/edit";

// Fills a new contract's work group from its procedure's; a failure is logged and the
// contract stands.
struct WorkGroups {
  std::function<base::Result<>(const services::configurator::UpdateProcedureWorkGroupByGpzParams&)> AppendByRefs;
};

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, WorkGroups work_groups, OneC onec);

}  // namespace controller::contracts
