/*
 * Reads file ids from the JSON file lists of one object's containers with a single query, then
 * turns each from text into a number. One bad id fails the whole call, so a caller never gets a
 * partial list.
 */
#include "components/procedure/documents/attached.h"

#include <charconv>
#include <string>

#include "lib/sql/pq.h"
#include "platform/logger/log.h"

namespace components::procedure::documents {

base::Result<std::vector<std::uint64_t>> ListFileIdsAttached(db::Pool& pool, std::string_view object_name,
                                                             std::uint64_t object_value) {
  // Elements without the key are skipped, and an empty list adds no rows. The ordinality keeps
  // each container's files in their stored order.
  auto rows = pool.Exec(
      "SELECT f->>'i' AS file_id"
      "  FROM document_containers.documents d"
      "  JOIN objects.object o ON o.object_id = d.object_id"
      "  CROSS JOIN LATERAL jsonb_array_elements(d.files) WITH ORDINALITY AS e(f, n)"
      " WHERE o.object_value = $1 AND o.object_name = $2 AND f ? 'i'"
      " ORDER BY d.id, e.n",
      db::Args(object_value, object_name));
  if (!rows) {
    logger::Print("ListFileIdsAttached error " + rows.error().Text());
    return std::unexpected(lib::sql::Error(rows.error()));
  }
  std::vector<std::uint64_t> ids;
  ids.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    const std::string text = row.Text("file_id");
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text must be digits: "12a" parses as 12 but stops early, so it is refused.
    if (ec != std::errc() || end != text.data() + text.size()) {
      logger::Print("ListFileIdsAttached error: file id " + text);
      return base::Fail("ListFileIdsAttached: file id \"" + text + "\" is not a number");
    }
    ids.push_back(id);
  }
  return ids;
}

}  // namespace components::procedure::documents
