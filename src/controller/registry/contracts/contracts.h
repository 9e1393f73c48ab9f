// The registry page of contracts: "/registry/contracts/" and its numbered pages.
#pragma once

#include <memory>
#include <vector>

#include "controller/registry/mounts.h"
#include "controller/registry/pages.h"
#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "middleware/deps/deps.h"

namespace controller::registry::contracts {

inline constexpr std::string_view kRight = "contracts";

void Contracts(diverere::Context& c, const lib::auth::User& user, const Env& env);

// The registry's own rows, then the portal pages.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, std::shared_ptr<const Env> env,
                                   Routes portal = {});

}  // namespace controller::registry::contracts
