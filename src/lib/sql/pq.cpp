#include "lib/sql/pq.h"

namespace pq {

base::Error NoRows() { return base::Error(std::string(kNoRows)); }

base::Result<db::Row> One(const db::Result<db::Rows>& rows) {
  if (!rows) return std::unexpected(base::Error(rows.error().Text()));
  if (rows->Empty()) return std::unexpected(NoRows());
  return (*rows)[0];
}

base::Error Error(const base::Error& failure) {
  if (failure.Text() == kNoRows) return base::Error(std::string(base::kNotFound));
  std::string_view text = failure.Text();
  // Driver prefixes before the server's own message.
  for (std::string_view prefix : {"pq: ", "ERROR:  "})
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return base::Error(std::string(text));
}

}  // namespace pq
