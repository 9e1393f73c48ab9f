// The demand state machine's guards run through the shared condition catalogue.
#pragma once

#include <memory>

#include "components/event_lib/event_lib.h"
#include "lib/demands/item.h"
#include "platform/base/error.h"

namespace components::procedure::demand_guards {

// The catalogue's guards as the demand moves ask them: the demand is the object and the
// parent, the event's document the event object and parent, the event's data with the
// demand's approval state the data, and the row's settings the condition's context.
lib::demands::GuardRunner FromCatalogue(std::shared_ptr<const event_lib::Conditions> catalogue);

// Fails naming each alias of the transition table that the catalogue lacks: start-up refuses
// to run the machine with a guard that would silently count as held.
base::Result<> CheckAliases(const event_lib::Conditions& catalogue);

}  // namespace components::procedure::demand_guards
