// Which routes may be offered for a document: each document kind reads its own template list
// from a route's object settings; plan positions also look at whether their plan is published.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "components/fsm_conditions/deps.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"

namespace services::approval_object {

// Nothing when the route fits the document, else why not. Kinds other than the five served
// ("doc_container", "demand", "procedure", "contract", "gpz") never fit.
base::Result<> RouteFilter(const components::fsm_conditions::Deps* guards, std::string_view kind,
                           const lib::procedure::ApprovalEntity& doc, const nlohmann::json& settings);

// Whether a route with these object settings (JSON text) may be used for the document: an
// error when the settings do not decode, else the filter's verdict.
base::Result<bool> RouteUsable(const components::fsm_conditions::Deps* guards, std::string_view settings,
                               const lib::procedure::ApprovalEntity& doc, std::string_view kind);

}  // namespace services::approval_object
