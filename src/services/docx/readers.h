// The commission and session readers of a render, served by the commission services.
#pragma once

#include <memory>

#include "services/commission/client.h"
#include "services/commission/response.h"
#include "services/configurator/client.h"
#include "services/docx/server.h"

namespace services::docx {

// {"Session", "Decisions", "Totals", "ProtocolDecisions"} of a session's context.
tmpl::Map SessionValues(services::commission::response::SessionContext ctx);

// The commission with its members, read for the acting user; an unset client leaves the
// reader unset, so a render naming a commission fails as unavailable.
std::function<base::Result<tmpl::Map>(std::uint64_t, const lib::auth::User&)> CommissionReader(
    std::shared_ptr<const services::configurator::Client> configurator);

std::function<base::Result<tmpl::Map>(std::uint64_t, const lib::auth::User&)> SessionReader(
    std::shared_ptr<const services::commission::Client> commission);

}  // namespace services::docx
