// Schema migrations: numbered SQL files applied once each, in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace db {

struct MigrationFile {
  std::int64_t number = 0;
  std::string name;  // file name, "0001_extensions.sql"
  std::filesystem::path path;
};

// The files NNNN_<name>.sql of a folder in numeric order. Other files are ignored; a .sql file
// without a number, or two files with one number, is an error.
base::Result<std::vector<MigrationFile>> ListMigrations(const std::filesystem::path& directory);

// Lower-case hex SHA-256 of a file's text, as recorded for applied files.
std::string MigrationChecksum(std::string_view text);

// Applies the files of the folder not yet recorded in public.schema_migrations, each in its own
// transaction together with its record. Stops at the first failing file with an error that
// names it and carries the server's message; files applied before it stay applied. An applied
// file whose text has changed since is an error too, before anything else is applied.
// Concurrent runs serialise on an advisory lock. log receives progress lines
// ("apply 0001_extensions.sql"). Returns the number of files applied.
Result<int> Migrate(Pool& pool, const std::filesystem::path& directory,
                    const std::function<void(std::string_view)>& log = {});

}  // namespace db
