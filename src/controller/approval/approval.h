// The approval sheets of contracts, demand items, plan positions, procedures and document
// containers: one page per document that shows its approvals, starts one along a chosen route
// and takes the user's decisions; the old sheet addresses, which redirect to the current ones;
// the resets of approval results and the replacing of a running stage's approvers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controller/common/header.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace components::event_lib {
class Conditions;
}

namespace controller::approval {

// The route right of every sheet and of the old addresses.
inline constexpr std::string_view kRight = "approval";
// Put in place of a second id that an address has none to give for.
inline constexpr std::string_view kNoId = "Qw";
// The most "stages[]" values one decision takes.
inline constexpr std::size_t kMaxStageSettings = 200;

struct Sources {
  // The card header of contracts, demands and procedures.
  common::DocumentGUIData header;
  // The catalogue a demand's route conditions are checked against; null: a demand start fails.
  std::shared_ptr<const components::event_lib::Conditions> conditions;
  // The card menus' filters of the reset pages of demands and contracts; null: every entry
  // the rights allow.
  common::MenuFilter demand_menu;
  common::MenuFilter contract_menu;
  // Documents one mass start takes at most.
  std::size_t mass_action_limit = 500;
};

// The sheets, the old addresses, the resets of approval results and the approver edit, in
// their order of registration.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Sources sources);

// A path value as it may stand in a Location: every byte outside the unreserved set escaped.
std::string PathEscape(std::string_view value);

}  // namespace controller::approval
