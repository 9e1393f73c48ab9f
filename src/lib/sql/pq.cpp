#include "lib/sql/pq.h"

#include <string>

namespace lib::sql {

base::Error NoRows() { return base::Error(base::Code::kNotFound, std::string(kNoRows)); }

base::Result<db::Row> One(const db::Result<db::Rows>& rows) {
  if (!rows) return std::unexpected(base::Error(rows.error().code(), rows.error().Text()));
  if (rows->Empty()) return std::unexpected(NoRows());
  return (*rows)[0];
}

base::Error Error(const base::Error& failure) {
  if (failure.Text() == kNoRows) return base::Error(base::Code::kNotFound, std::string(base::kNotFound));
  std::string_view text = failure.Text();
  // Driver prefixes before the server's own message.
  for (std::string_view prefix : {"pq: ", "ERROR:  "})
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  // The code found at the origin stays; an internal one may still be a known wire text.
  base::Code code = failure.Is(base::Code::kInternal) ? base::CodeOfText(text) : failure.code();
  return base::Error(code, std::string(text));
}

}  // namespace lib::sql
