#include "services/front_registry/export.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/logger/log.h"

namespace services::front_registry {

namespace {

using filters2::Fragment;

base::Result<db::Rows> Run(db::Conn& tx, const Kind& kind, const Fragment& f) {
  db::Params params;
  f.BindTo(params);
  auto rows = tx.Exec(f.Text, params);
  if (!rows)
    logger::Print(fmt::format("{} registry export statement failed: SQLSTATE {}", kind.name, rows.error().SqlState()));
  return rows;
}

}  // namespace

base::Result<> Export(const Kind& kind, db::Pool pool, const filters2::FilterSet& set, filters2::FilterParams p,
                      const ExportLimits& limits, const ExportSink& sink) {
  if (!p.User) return base::Fail(base::Code::kInvalid, "Invalid params: filters2.FilterParams: no user");
  if (limits.chunk == 0 || limits.max_rows == 0) return base::Fail(base::Code::kInvalid, "export: no rows to read");
  if (auto prepared = filters2::PrepareParams(p); !prepared) return std::unexpected(prepared.error());
  const std::vector<Field> header = (set.*kind.header)(p.Columns);
  if (set.Filters.empty()) return sink.begin(header, 0);
  if (!kind.object.empty()) p.Object = std::string(kind.object);
  auto page = PlanPage(kind, set, p, header, 0, limits.max_rows, nullptr);
  if (!page) return std::unexpected(page.error());
  const std::uint64_t user = p.User->UserID;

  return pool.Transaction([&](db::Conn& tx) -> base::Result<> {
    if (auto t = tx.Exec("SELECT set_config('statement_timeout', $1, true)",
                         db::Args(std::to_string(limits.statement_timeout.count())));
        !t)
      return std::unexpected(t.error());
    std::uint64_t total = 0;
    if (page->count) {
      auto counted = Run(tx, kind, *page->count);
      if (!counted) return std::unexpected(counted.error());
      total = counted->Empty() ? 0 : std::stoull((*counted)[0].Text("n"));
    } else {
      auto viewer = Run(tx, kind,
                        Fragment{fmt::format("SELECT coalesce((SELECT total FROM registry.view_totals"
                                             " WHERE kind = {} AND user_id = $1::bigint), 0) AS n",
                                             kind.code),
                                 {std::to_string(user)}});
      if (!viewer) return std::unexpected(viewer.error());
      total = std::stoull((*viewer)[0].Text("n"));
    }
    if (auto begun = sink.begin(header, std::min(total, limits.max_rows)); !begun) return begun;

    Fragment cursor = page->ids;
    cursor.Text = "DECLARE registry_export NO SCROLL CURSOR FOR " + cursor.Text;
    if (auto declared = Run(tx, kind, cursor); !declared) return std::unexpected(declared.error());
    const std::string fetch = fmt::format("FETCH FORWARD {} FROM registry_export", limits.chunk);
    while (true) {
      auto id_rows = tx.Exec(fetch);
      if (!id_rows) return std::unexpected(id_rows.error());
      if (id_rows->Empty()) break;
      std::vector<std::uint64_t> ids;
      ids.reserve(id_rows->Size());
      for (const db::Row& row : *id_rows) ids.push_back(std::stoull(row.Text("id")));
      auto rows = Run(tx, kind, RowsOf(kind, p, header, user, ids));
      if (!rows) return std::unexpected(rows.error());
      std::map<std::uint64_t, std::size_t> at;
      for (std::size_t i = 0; i < rows->Size(); ++i) at.emplace(std::stoull((*rows)[i].Text("id")), i);
      lib::registry::RegistryResult chunk{.Header = header, .Total = total};
      chunk.Values.reserve(ids.size());
      for (std::uint64_t id : ids) {
        const auto it = at.find(id);
        if (it == at.end()) continue;
        const db::Row row = (*rows)[it->second];
        lib::registry::Row out{.ID = id, .Data = row.Text("data")};
        if (kind.lots) {
          auto lots = lib::registry::MakeLots(row.Text("lot_data"), row.Text("lot_form"));
          if (!lots) return std::unexpected(lots.error());
          out.Lots = std::move(*lots);
        }
        chunk.Values.push_back(std::move(out));
      }
      // A row that is no object is logged by the mapping and written as far as it maps.
      (void)chunk.MapFields();
      if (auto taken = sink.rows(chunk); !taken) return taken;
    }
    if (auto closed = tx.Exec("CLOSE registry_export"); !closed) return std::unexpected(closed.error());
    return {};
  });
}

}  // namespace services::front_registry
