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
    return record::Describe(record::F("Name", &Column::Name).Json("n"), record::F("Label", &Column::Label).Json("l"));
  }
};

struct Row {
  std::uint64_t ID = 0;
  std::string ViewMeta;  // the item's stored form
  std::string Guid;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &Row::ID).Json("i"), record::F("ViewMeta", &Row::ViewMeta).Json("m"),
                            record::F("Guid", &Row::Guid).Json("g").OmitEmpty());
  }
};

struct GridRow {
  std::uint64_t ID = 0;
  std::vector<std::string> Columns;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &GridRow::ID).NoJson(), record::F("Columns", &GridRow::Columns).NoJson());
  }
};

// What the page template reads by field name.
struct GridData {
  std::vector<std::string> Columns;
  std::vector<GridRow> Rows;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Columns", &GridData::Columns).NoJson(),
                            record::F("Rows", &GridData::Rows).NoJson());
  }
};

// Headers from the columns' labels; a cell is the display text of the item's
// field of that alias, "-" when its form lacks the field.
GridData Grid(const std::vector<Column>& columns, const std::vector<Row>& rows);

}  // namespace lib::procedure::meta::view
