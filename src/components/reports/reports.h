// The reporting copy: the schema "report" rebuilt from the live documents in one transaction,
// with a checkpoint row naming when. Reports read the copy, never the live tables.
#pragma once

#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::reports {

// Empties and refills every table of the copy and adds a checkpoint, or leaves the previous
// copy as it was and answers the first failing statement's error. Runs one at a time: a
// second refresh waits for the first to end, then replaces its copy.
base::Result<> ReportsFromDataSource(db::Pool& pool);

}  // namespace components::reports
