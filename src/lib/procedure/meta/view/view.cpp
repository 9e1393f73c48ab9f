/*
 * Rebuilds each item's form from its stored text and looks the requested aliases up in it, so a
 * row's cells match the headers by position.
 */
#include "lib/procedure/meta/view/view.h"

#include <utility>

#include "lib/procedure/meta/form/form.h"

namespace lib::procedure::meta::view {

GridData Grid(const std::vector<Column>& columns, const std::vector<Row>& rows) {
  GridData out;
  out.Columns.reserve(columns.size());
  for (const auto& c : columns) out.Columns.push_back(c.Label);
  out.Rows.reserve(rows.size());
  for (const auto& row : rows) {
    auto item = form::New("", "");
    item.Unserialize(row.ViewMeta);
    GridRow shown{row.ID, {}};
    shown.Columns.reserve(columns.size());
    for (const auto& c : columns) {
      // An alias mapped to a null element counts as missing, which keeps one cell per column.
      auto it = item.EMap.find(c.Name);
      shown.Columns.push_back(it == item.EMap.end() || !it->second ? std::string("-") : it->second->Formatting());
    }
    out.Rows.push_back(std::move(shown));
  }
  return out;
}

}  // namespace lib::procedure::meta::view
