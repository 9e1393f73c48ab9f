// The change rows of a line's save or deletion, for the event log of its owner.
#pragma once

#include "lib/event_log/row.h"
#include "lib/form/form.h"
#include "lib/specification/specification.h"

namespace lib::specification {

// One row per element of the form whose value differs between the old and the new line (an
// absent line is an empty one), labelled with the element's label, in the form's order.
lib::event_log::Rows LogDiff(const Specification* old_line, const Specification* new_line, const lib::form::Form& form);

}  // namespace lib::specification
