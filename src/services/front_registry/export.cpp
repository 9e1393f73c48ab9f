/*
 * Streams a registry's rows to a sink inside one transaction. The query is checked and its page
 * planned before the transaction opens; then a cursor yields row ids a chunk at a time, and the
 * ids of a chunk are read as full rows, put back in id order, mapped and handed on. A failing
 * step, the sink's own included, ends the export with its error.
 */
#include "services/front_registry/export.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

namespace services::front_registry {

using filters2::Fragment;

base::Result<> Export(const Kind& kind, db::Pool pool, const filters2::FilterSet& set, filters2::FilterParams p,
                      const ExportLimits& limits, const ExportSink& sink) {
  if (!p.User) return base::Fail(base::Code::kInvalid, "Invalid params: filters2.FilterParams: no user");
  if (limits.chunk == 0 || limits.max_rows == 0) return base::Fail(base::Code::kInvalid, "export: no rows to read");
  if (auto prepared = filters2::PrepareParams(p); !prepared) return std::unexpected(prepared.error());
  const std::vector<Field> header = (set.*kind.header)(p.Columns);
  // With no filters in the set the sink still gets its header, with a total of 0, and no
  // transaction is opened.
  if (set.Filters.empty()) return sink.begin(header, 0);
  if (!kind.object.empty()) p.Object = std::string(kind.object);
  auto page = PlanPage(kind, set, p, header, 0, limits.max_rows, nullptr);
  if (!page) return std::unexpected(page.error());
  const std::uint64_t user = p.User->UserID;

  return pool.Transaction([&](db::Conn& tx) -> base::Result<> {
    if (auto begun = BeginStatements(tx, limits.statement_timeout); !begun) return begun;
    auto total = TotalOf(tx, kind, *page, user);
    if (!total) return std::unexpected(total.error());
    // The announced total is capped: 1,200,000 under a max_rows of 999,999 is announced as
    // 999,999.
    if (auto begun = sink.begin(header, std::min(*total, limits.max_rows)); !begun) return begun;

    Fragment cursor = page->ids;
    // Declared without HOLD, the cursor lives only as long as this transaction, so the fetches
    // must run on tx.
    cursor.Text = "DECLARE registry_export NO SCROLL CURSOR FOR " + cursor.Text;
    if (auto declared = RunStatement(tx, kind.name, cursor); !declared) return std::unexpected(declared.error());
    const std::string fetch = fmt::format("FETCH FORWARD {} FROM registry_export", limits.chunk);
    while (true) {
      auto id_rows = tx.Exec(fetch);
      if (!id_rows) return std::unexpected(id_rows.error());
      // 4,500 ids in chunks of 2,000 come as 2,000, 2,000 and 500; the fourth fetch is empty and
      // ends the loop.
      if (id_rows->Empty()) break;
      const std::vector<std::uint64_t> ids = IdsOf(*id_rows);
      auto rows = RunStatement(tx, kind.name, RowsOf(kind, p, header, user, ids));
      if (!rows) return std::unexpected(rows.error());
      auto values = RowsInOrder(kind, *rows, ids);
      if (!values) return std::unexpected(values.error());
      lib::registry::RegistryResult chunk{.Header = header, .Values = std::move(*values), .Total = *total};
      // A row that is no object is logged by the mapping and written as far as it maps.
      (void)chunk.MapFields();
      if (auto taken = sink.rows(chunk); !taken) return taken;
    }
    if (auto closed = tx.Exec("CLOSE registry_export"); !closed) return std::unexpected(closed.error());
    return {};
  });
}

}  // namespace services::front_registry
