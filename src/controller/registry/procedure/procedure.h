// The registry page of procedure: "/registry/procedure/" and its numbered pages.
#pragma once

#include <memory>
#include <vector>

#include "controller/registry/mounts.h"
#include "controller/registry/pages.h"
#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "middleware/deps/deps.h"

namespace controller::registry::procedure {

inline constexpr std::string_view kRight = "procedure";

void Procedure(diverere::Context& c, const lib::auth::User& user, const Env& env);

// The portal pages, then the trading-platform pages, then the registry's own rows.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, std::shared_ptr<const Env> env,
                                   Routes portal = {}, Routes trading_platform = {});

}  // namespace controller::registry::procedure
