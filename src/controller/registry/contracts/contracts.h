// The registry page of contracts: "/registry/contracts/" and its numbered pages.
#pragma once

#include <memory>
#include <vector>

#include "controller/registry/pages.h"
#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "middleware/deps/deps.h"

namespace controller::registry::contracts {

inline constexpr std::string_view kRight = "contracts";

void Contracts(diverere::Context& c, const lib::auth::User& user, const Env& env);

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, std::shared_ptr<const Env> env);

}  // namespace controller::registry::contracts
