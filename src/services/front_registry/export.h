// A registry's rows for a download: every row the query selects, in its order, read through
// one cursor a chunk at a time, so that no more than a chunk of rows is held at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "lib/registry/registry.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/front_registry/registry.h"

namespace services::front_registry {

struct ExportLimits {
  std::size_t chunk = 2000;                             // rows read, mapped and handed on at a time
  std::uint64_t max_rows = 999'999;                     // rows exported at most, the first in the query's order
  std::chrono::milliseconds statement_timeout{20'000};  // of each statement, not of the export
};

struct ExportSink {
  // The header of the columns, and the rows that will come (at most max_rows); called once,
  // before any rows.
  std::function<base::Result<>(const std::vector<Field>& header, std::uint64_t total)> begin;
  // One chunk of mapped rows (its Header set, Total the rows that will come); an error stops
  // the export.
  std::function<base::Result<>(lib::registry::RegistryResult& chunk)> rows;
};

// Reads the rows of the query p (the serialized form in Params, the user, the columns) of the
// registry over the filter set, as its pages would list them; Page and Per are not read.
base::Result<> Export(const Kind& kind, db::Pool pool, const filters2::FilterSet& set, filters2::FilterParams p,
                      const ExportLimits& limits, const ExportSink& sink);

}  // namespace services::front_registry
