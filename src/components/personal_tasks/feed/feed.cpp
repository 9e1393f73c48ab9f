/*
 * Stores the lines of a task's feed in personal_tasks.feeds and reads them back in pages. AddFeed
 * checks its input, turns each file id into a full file record and only then inserts a single row,
 * so a failure on the way stores nothing. The author travels as JSON: AddFeed marshals the record
 * and ScanUser decodes it again when Feed reads the row.
 */
#include "components/personal_tasks/feed/feed.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/http/http.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace components::personal_tasks::feed {

// Decodes into a local first, so out keeps its old value when the text is null or does not parse.
base::Result<> ScanUser(std::optional<std::string_view> source, lib::auth::User& out) {
  if (!source) return base::Fail(base::Code::kInternal, "Incompatible type for user");
  lib::auth::User decoded;
  if (auto read = record::Unmarshal(*source, decoded); !read) return read;
  out = std::move(decoded);
  return {};
}

base::Result<> Store::AddFeed(std::string_view text, std::uint64_t task_id, const lib::auth::User& author,
                              const std::vector<std::uint64_t>& file_ids) const {
  // PostgreSQL text cannot hold U+0000, so such a line is refused before any query runs.
  if (text.find('\0') != std::string_view::npos) return base::Fail(base::Code::kInvalid, "feed: text holds U+0000");
  // The limit counts bytes before escaping: about 32,768 Cyrillic letters in UTF-8 fill it, and
  // the stored text may be longer once characters such as < are escaped.
  if (text.size() > kMaxText)
    return base::Fail(base::Code::kInvalid, fmt::format("feed: text longer than {} bytes", kMaxText));
  if (file_ids.size() > kMaxFiles)
    return base::Fail(base::Code::kInvalid, fmt::format("feed: more than {} files", kMaxFiles));
  auto user = record::Marshal(author);
  if (!user) return std::unexpected(user.error());
  lib::files::Files files;
  files.reserve(file_ids.size());
  for (auto id : file_ids) {
    // Every failure inside the loop leaves through here, which logs the error with the file id and
    // hands it on before the INSERT is reached.
    auto missing = [&](const base::Error& e) -> base::Result<> {
      logger::Stdout(fmt::format("files.get_file_by_id err {} {}", e.Text(), id));
      return std::unexpected(e);
    };
    auto row = lib::sql::One(pool_.Exec("SELECT file, organization_id FROM files.get_file_by_id($1)", db::Args(id)));
    if (!row) return missing(row.error());
    std::uint64_t organization = 0;
    if (auto r = lib::sql::Column((*row)["organization_id"], organization); !r) return missing(r.error());
    // Another organisation's file is as good as missing.
    if (organization != author.OrganizationID) return missing(lib::sql::NoRows());
    lib::files::File f;
    if (auto r = f.Scan((*row)["file"]); !r) return missing(r.error());
    files.push_back(std::move(f));
  }
  auto json = record::Marshal(files);
  if (!json) return std::unexpected(json.error());
  // The text is escaped on the way in, so what Feed returns is already HTML and escaping it again
  // would show the entities.
  auto done = pool_.Exec(
      "INSERT INTO personal_tasks.feeds (task_id, \"user\", feed, files) VALUES ($1, $2::jsonb, $3, $4::jsonb)",
      db::Args(task_id, *user, http::HtmlEscape(text), *json));
  if (!done) {
    logger::Stdout(fmt::format("feed.AddFeed err {}", done.error().Text()));
    return std::unexpected(lib::sql::Error(done.error()));
  }
  return {};
}

base::Result<std::vector<Message>> Store::Feed(std::uint64_t task_id, std::uint64_t after) const {
  // The bound on id is strict, so passing the last id received never repeats a line. A task with
  // 1,200 lines is read as 500, 500 and 200.
  auto rows = pool_.Exec(
      "SELECT id, task_id, dt, \"user\", feed, files FROM personal_tasks.feeds WHERE task_id = $1 AND id > $2"
      " ORDER BY id LIMIT $3",
      db::Args(task_id, after, static_cast<std::uint64_t>(kPageLines)));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<Message> out;
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    Message m;
    // The braced list decodes all six columns before the loop looks at the results; the first
    // error in column order is the one returned.
    for (auto r : {lib::sql::Column(row["id"], m.ID), lib::sql::Column(row["task_id"], m.TaskID),
                   lib::sql::Column(row["dt"], m.DT), ScanUser(row["user"], m.User),
                   lib::sql::Column(row["feed"], m.Feed), lib::files::ScanFiles(row["files"], m.Files)})
      if (!r) return std::unexpected(r.error());
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace components::personal_tasks::feed
