// The configuration export: the organisation's procedure types and roles, with seven entries
// kept empty, as one ZIP archive of JSON files built straight from the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::configurator::deploy {

// The default bound on the JSON an export holds in memory (general.export-max-size).
inline constexpr std::size_t kDefaultMaxSize = std::size_t{64} << 20;

// One archive entry: its name and, for a data entry, the table of schema "configurator" it dumps.
struct Entry {
  std::string_view Name;
  std::string_view Table;  // empty: the entry holds "[]"
};

// The nine entries in archive order.
const std::vector<Entry>& Entries();

// A live column of a table and its type name (the base type of a domain).
struct Column {
  std::string Name;
  std::string Type;
};

class Export {
 public:
  Export(db::Pool pool, std::size_t max_size = kDefaultMaxSize) : pool_(std::move(pool)), max_size_(max_size) {}

  // The archive of the organisation's configuration; a failure anywhere gives no archive.
  base::Result<std::string> GetConf(std::uint64_t organization_id) const;

  // The live columns of schema.table in the catalogue's order.
  base::Result<std::vector<Column>> GetColumns(std::string_view table, std::string_view schema) const;
  // The organisation's rows of configurator.<table> as a JSON array, each row an object with
  // its keys in byte order; fails once the text would pass budget bytes.
  base::Result<std::string> Dump(std::string_view table, std::uint64_t organization_id, std::size_t budget) const;

 private:
  db::Pool Db() const { return pool_; }
  db::Pool pool_;
  std::size_t max_size_;
};

// One value of a column of the type as the export writes it: numbers, flags and text as they
// are, times in RFC 3339, anything else as the standard Base64 of its text (bytea: of its bytes).
base::Result<> AppendValue(std::string& out, std::string_view type, std::string_view text);

}  // namespace components::configurator::deploy
