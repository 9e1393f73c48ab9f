// Database failures as the errors a service answers: "NOT_FOUND" when a query
// that had to give one row gave none, else the server's message alone.
#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/db/db.h"

namespace lib::sql {

inline constexpr std::string_view kNoRows = "sql: no rows in result set";

// The no-rows condition.
base::Error NoRows();

// The first row of a result, or the no-rows condition.
base::Result<db::Row> One(const db::Result<db::Rows>& rows);

// A new plain error with the text that travels further.
base::Error Error(const base::Error& failure);

}  // namespace lib::sql
