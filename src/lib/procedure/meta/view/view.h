// The grid of a list classifier's items: one column per chosen field, one row
// per item with the display texts of its stored form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/record/record.h"

namespace lib::procedure::meta::view {

struct Column {
  std::string Name;  // the field alias
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Column;
    return record::Describe(TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Label).Json("l"));
  }
};

struct Row {
  std::uint64_t ID = 0;
  std::string ViewMeta;  // the item's stored form
  std::string Guid;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Row;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(ViewMeta).Json("m"),
                            TOLM_FIELD(Guid).Json("g").OmitEmpty());
  }
};

struct GridRow {
  std::uint64_t ID = 0;
  std::vector<std::string> Columns;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GridRow;
    return record::Describe(TOLM_FIELD(ID).NoJson(), TOLM_FIELD(Columns).NoJson());
  }
};

// What the page template reads by field name.
struct GridData {
  std::vector<std::string> Columns;
  std::vector<GridRow> Rows;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GridData;
    return record::Describe(TOLM_FIELD(Columns).NoJson(), TOLM_FIELD(Rows).NoJson());
  }
};

// Headers from the columns' labels; a cell is the display text of the item's
// field of that alias, "-" when its form lacks the field.
GridData Grid(const std::vector<Column>& columns, const std::vector<Row>& rows);

}  // namespace lib::procedure::meta::view
