// The task read and its extensions: one statement text grown with conditions whose values
// are bound as they are added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::personal_tasks::tasks2 {

enum class ReadShape {
  kUser,   // the reading user's labels, only tasks he may view
  kPlain,  // the label list ["right_view"], no rights condition
  kAny,    // an empty label list, no rights condition
};

// A whole number that fits a bigint: decimal digits only.
std::optional<std::uint64_t> ParseId(std::string_view text);

// Rewrites the task's row as Engine::Edit does, only if it is still the version read: the
// update's own row lock keeps it from changing between the test and the write. false (nothing
// written, nothing logged) when it changed or is gone.
base::Result<bool> EditIfUnchanged(db::Pool& pool, const Task2& task, std::string_view version);

class Query {
 public:
  // The task read of the shape; for kUser with `visible_only` its first parameter is the
  // user's id, and without it the caller tests the labels read itself.
  Query(ReadShape shape, std::uint64_t user_id, bool visible_only = true);

  // The next parameter's placeholder.
  std::string Bind(std::string_view text);
  std::string Bind(std::uint64_t n);
  std::string Bind(std::int64_t n);
  // ANDs a condition.
  void Where(std::string_view condition);
  // Joins another table after the task read's own.
  void Join(std::string_view join) { join_ += join; }

  // The statement with the conditions and the tail (ordering, limits).
  std::string Sql(std::string_view tail = {}) const;
  const db::Params& Params() const { return params_; }
  const std::string& Conditions() const { return where_; }

  base::Result<std::vector<Task2>> All(db::Pool& pool, std::string_view tail = {}) const;
  // The one task; "NOT_FOUND" (base::Code::kNotFound) without a row.
  base::Result<Task2> One(db::Pool& pool) const;
  // The same on the connection, in its transaction when one is open; the tail may lock the row.
  base::Result<Task2> One(db::Conn& conn, std::string_view tail = {}) const;
  // The tasks, each with the version of its row as read (EditIfUnchanged takes it).
  base::Result<std::vector<std::pair<Task2, std::string>>> Versioned(db::Pool& pool, std::string_view tail = {}) const;

 private:
  // One row; the author is filled in afterwards (FillAuthors).
  base::Result<Task2> Read(const db::Row& row) const;
  // The first row read, without its author; "NOT_FOUND" without a row.
  base::Result<Task2> First(const db::Result<db::Rows>& rows) const;
  // The loading user's labels and the matrix, both from the matrix column.
  base::Result<> ReadRights(std::optional<std::string_view> matrix, Task2& t) const;

  ReadShape shape_;
  std::uint64_t user_id_ = 0;
  std::string join_;
  std::string where_;
  db::Params params_;
};

}  // namespace components::personal_tasks::tasks2
