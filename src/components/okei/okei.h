// Units of measure of okei.units: every unit for a unit field's choice, one unit for a posted
// id, and the seed that fills the table from the compiled OKEI table.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/form/elements/elements.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::okei {

class Units {
 public:
  explicit Units(db::Pool pool) : pool_(std::move(pool)) {}

  // Every unit by category, then name; a failing query gives none.
  std::vector<lib::form::elements::OKEI> Loader() const;
  // One unit; "NOT_FOUND" with an empty value when the id is not in the table.
  base::Result<lib::form::elements::OKEI> FormParserLoader(std::uint64_t unit) const;

 private:
  // A copy of the shared handle: the pool is used from const members.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Writes every unit of the compiled table (unit_id its number, category_id its group); units
// already there get the table's wording.
base::Result<> SeedUnits(db::Conn& conn);

}  // namespace components::okei
