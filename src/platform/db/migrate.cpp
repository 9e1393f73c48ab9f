/*
 * Brings a database up to date with a folder of SQL files. Migrate lists the files, takes one
 * connection and holds a session lock on it while it creates the record table, reads the recorded
 * checksums and compares them with the files. Every file is read and compared before the first
 * script runs, so a changed or unreadable one stops the run early. A rerun after a failure skips
 * what is recorded and starts with the file that failed.
 */
#include "platform/db/migrate.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/hex.h"
#include "platform/logger/log.h"

namespace db {
namespace {

// Any fixed number; it only has to differ from the application's other advisory locks.
constexpr std::int64_t kMigrationLock = 0x746f6c6d6d696772;  // "tolmmigr"

// Issued on every run, hence IF NOT EXISTS. The primary key on name makes a second record of one
// file fail.
constexpr std::string_view kCreateTable = R"sql(
CREATE TABLE IF NOT EXISTS public.schema_migrations (
  name text PRIMARY KEY,
  checksum text NOT NULL,
  applied_at timestamptz NOT NULL DEFAULT now()
))sql";

// Binary mode keeps the bytes as stored, so the checksum does not depend on newline translation.
// An empty file sets the fail bit on text, not the bad bit on in, and so comes back as an empty
// string.
base::Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(fmt::format("cannot read {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(fmt::format("cannot read {}", path.string()));
  return text.str();
}

}  // namespace

base::Result<std::vector<MigrationFile>> ListMigrations(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return base::Fail(fmt::format("migrations folder {}: {}", directory.string(), ec.message()));
  std::vector<MigrationFile> files;
  for (const auto& entry : it) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".sql")) continue;
    auto underscore = name.find('_');
    std::int64_t number = 0;
    // Without an underscore find gives npos, and the min keeps the parse inside the name. For
    // "0001_extensions.sql" the underscore is at 4, the number is 1 and end must be 4 characters
    // in.
    auto [end, err] = std::from_chars(name.data(), name.data() + std::min(underscore, name.size()), number);
    // The npos test comes first, so the pointer comparison is never made with npos. The length
    // test demands a character between "_" and ".sql": "0001_.sql" has 9 characters, 4 + 1 + 4,
    // and is refused.
    if (underscore == std::string::npos || underscore == 0 || err != std::errc() || end != name.data() + underscore ||
        name.size() <= underscore + 1 + 4) {
      return base::Fail(fmt::format("migration file {} is not named NNNN_<name>.sql", name));
    }
    files.push_back(MigrationFile{.number = number, .name = name, .path = entry.path()});
  }
  std::sort(files.begin(), files.end(),
            [](const MigrationFile& a, const MigrationFile& b) { return a.number < b.number; });
  // Sorting has put equal numbers side by side, so comparing neighbours finds every duplicate.
  // Padding does not count: "1_a.sql" and "0001_b.sql" clash.
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].number == files[i - 1].number) {
      return base::Fail(fmt::format("migration files {} and {} share a number", files[i - 1].name, files[i].name));
    }
  }
  return files;
}

std::string MigrationChecksum(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

Result<int> Migrate(Pool& pool, const std::filesystem::path& directory,
                    const std::function<void(std::string_view)>& log) {
  // Checked before a connection is taken, so a badly named file fails without touching the
  // database.
  auto files = ListMigrations(directory);
  if (!files) return Fail(files.error().Text());

  auto conn = pool.Acquire();
  if (!conn) return std::unexpected(conn.error());
  // Session-level lock: held until released below or the connection closes.
  if (auto locked = conn->Exec("SELECT pg_advisory_lock($1)", Args(kMigrationLock)); !locked) {
    return std::unexpected(locked.error());
  }
  // Declared after conn and after the lock is held, so each return below releases it while the
  // connection still exists. A destructor cannot return an error, hence the log line.
  struct Unlock {
    Conn& conn;
    // A lock left held would make the next run wait until this connection closes.
    ~Unlock() {
      if (auto unlocked = conn.Exec("SELECT pg_advisory_unlock($1)", Args(kMigrationLock)); !unlocked)
        logger::Print(fmt::format("migrations: releasing the lock failed: {}", unlocked.error().Text()));
    }
  } unlock{*conn};

  if (auto created = conn->Exec(kCreateTable); !created) return std::unexpected(created.error());
  // Must follow the lock: a run that had to wait then sees what the run before it recorded.
  auto rows = conn->Exec("SELECT name, checksum FROM public.schema_migrations");
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::string, std::less<>> applied;
  for (auto row : *rows) applied.emplace(row.Text("name"), row.Text("checksum"));

  // file points into *files, which must stay unchanged while pending is in use. Keeping the text
  // means the bytes that run are the bytes that were hashed.
  struct Pending {
    const MigrationFile* file;
    std::string text;
    std::string checksum;
  };
  std::vector<Pending> pending;
  for (const auto& file : *files) {
    auto text = ReadFile(file.path);
    if (!text) return Fail(text.error().Text());
    auto checksum = MigrationChecksum(*text);
    // Matching is by full name, not number, so a renamed file counts as new. An unrecorded file is
    // applied even if its number is lower than one already recorded.
    if (auto it = applied.find(file.name); it != applied.end()) {
      if (it->second != checksum) {
        return Fail(fmt::format("migration {} was changed after it was applied; add a new file instead", file.name));
      }
      continue;
    }
    pending.push_back(Pending{&file, std::move(*text), std::move(checksum)});
  }

  int count = 0;
  for (const auto& p : pending) {
    if (log) log(fmt::format("apply {}", p.file->name));
    auto done = conn->Transaction([&](Conn& tx) -> Result<void> {
      if (auto r = tx.Script(p.text); !r) return r;
      auto r = tx.Exec("INSERT INTO public.schema_migrations (name, checksum) VALUES ($1, $2)",
                       Args(p.file->name, p.checksum));
      if (!r) return std::unexpected(r.error());
      return {};
    });
    if (!done) {
      // The SQLSTATE is passed on beside the new text, so callers can still tell errors apart by
      // code.
      return Fail(fmt::format("migration {}: {}", p.file->name, done.error().Text()), done.error().SqlState());
    }
    ++count;
  }
  return count;
}

}  // namespace db
