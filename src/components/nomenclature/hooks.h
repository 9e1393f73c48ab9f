// The typed form engine's classifier sources, read from the components over the shared pool.
#pragma once

#include "lib/form/form.h"
#include "platform/db/db.h"

namespace components::nomenclature {

// hooks with its OKEI, OKPD2, OKVED2 and nomenclature loaders set; the other slots as given.
lib::form::Hooks WithClassifiers(lib::form::Hooks hooks, const db::Pool& pool);

}  // namespace components::nomenclature
