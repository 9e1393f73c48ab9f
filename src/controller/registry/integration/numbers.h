// Number fields of the publication forms: a posted id that does not read as an unsigned
// number is refused instead of saturating as the default mappers do.
#pragma once

#include "lib/vezede/vezede.h"

namespace controller::registry::integration {

// Registers, on `binder`, lists of stored-file ids (every posted "<name>[]" an unsigned number,
// none the empty list), unsigned and signed numbers (none or empty is 0, a number past 64 bits
// or any other text refused).
void BindStrictNumbers(lib::vezede::Binder& binder);

}  // namespace controller::registry::integration
