// The registry page of demands: "/registry/demands/" and its numbered pages.
#pragma once

#include <memory>
#include <vector>

#include "controller/registry/pages.h"
#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "middleware/deps/deps.h"

namespace controller::registry::demands {

inline constexpr std::string_view kRight = "demands";

void Demands(diverere::Context& c, const lib::auth::User& user, const Env& env);

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, std::shared_ptr<const Env> env);

}  // namespace controller::registry::demands
