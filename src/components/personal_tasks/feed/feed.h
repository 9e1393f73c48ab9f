// The feed of a task: its append-only lines, each with the time it was stored, the author's
// user record, an HTML-escaped text and the stored files attached. Rights are checked by the
// callers that serve pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/auth/user.h"
#include "lib/files/file.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::personal_tasks::feed {

// Lines one Feed call answers at most; the caller asks again after the last id.
inline constexpr std::size_t kPageLines = 500;
// A line's text and its files are bounded.
inline constexpr std::size_t kMaxText = 65'536;
inline constexpr std::size_t kMaxFiles = 100;

// The author as stored: the signed-in user's record, the session id never written.
base::Result<> ScanUser(std::optional<std::string_view> source, lib::auth::User& out);

// One line as read; JSON keys are the field names.
struct Message {
  std::uint64_t ID = 0;
  std::uint64_t TaskID = 0;
  lib::sql::Date DT;
  lib::auth::User User;
  std::string Feed;
  lib::files::Files Files;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Message;
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(TaskID).Db("task_id"), TOLM_FIELD(DT).Db("dt"),
                            TOLM_FIELD(User).Db("user"), TOLM_FIELD(Feed).Db("feed"), TOLM_FIELD(Files).Db("files"));
  }
};

class Store {
 public:
  explicit Store(db::Pool pool) : pool_(std::move(pool)) {}

  // Appends one line: the escaped text, the author and the records of the files in the order
  // of the ids (a repeated id repeats its record). A file that is missing or of another
  // organisation than the author's writes nothing.
  base::Result<> AddFeed(std::string_view text, std::uint64_t task_id, const lib::auth::User& author,
                         const std::vector<std::uint64_t>& file_ids) const;
  // The task's lines after the id given, in id order, at most kPageLines. A row that does not
  // decode ends the read with its error.
  base::Result<std::vector<Message>> Feed(std::uint64_t task_id, std::uint64_t after) const;

 private:
  mutable db::Pool pool_;
};

}  // namespace components::personal_tasks::feed
