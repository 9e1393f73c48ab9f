// The resets of approval results: a confirmation page per approvable kind whose POST empties
// the object's approval state, writes "Сброс результатов согласования" into the object's event
// log and goes back to the object's card.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/common/header.h"
#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "lib/references/xrefs.h"
#include "middleware/deps/deps.h"
#include "platform/tmpl/value.h"

namespace controller::approval::unblock {

inline constexpr std::string_view kComment = "Сброс результатов согласования";
inline constexpr std::string_view kPage = "approval/layout/unblock.html";

// What the confirmation page shows of the object.
struct Confirmation {
  tmpl::Value object_id;  // "ObjectID": a number, or the path's text for a plan position
  std::string_view obj;
  std::string breadcrumb;
  std::string bclink;
  std::vector<common::HeaderLink> links;
  std::string number;
  lib::references::XRefs xrefs;
  std::optional<lib::procedure::xlinks::XProcLinks> xlinks;
  std::optional<std::string> entity;
  std::string approval_state;
};

void Render(diverere::Context& c, Confirmation page);

// After a reset: the log entry (its failure only logged) and the 302 to the object's card.
void Finish(diverere::Context& c, components::event_log::Store* log, const lib::auth::User& user,
            std::string_view object, std::uint64_t id, const std::vector<std::string>& tags,
            const std::string& location);

// A card menu of name-value rows with the first row of the submenu marked active.
std::vector<common::HeaderLink> MenuWithActive(const std::vector<std::map<std::string, std::string>>& menu,
                                               std::string_view submenu);

// The card-menu filters of demands and contracts (null: every row the rights allow).
struct Menus {
  common::MenuFilter demand;
  common::MenuFilter contract;
};

// The reset pages of plan positions, procedures, demand items, contracts and document
// containers, in their order of registration.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, const common::DocumentGUIData& header,
                                    Menus menus);

}  // namespace controller::approval::unblock
