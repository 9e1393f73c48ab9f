// Task feeds on the real tables: escaping, attached files written all or nothing, and reading
// by cursor in bounded pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/personal_tasks/feed/feed.h"
#include "personal_tasks_fixture.h"
#include "support/matchers.h"

namespace personal_tasks_feed_test {
namespace {

using personal_tasks_fixture::TasksSuite;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace feed = components::personal_tasks::feed;

// Files and tasks of these tests belong to this organisation; kOrg + 1 stands for a foreign one.
constexpr std::uint64_t kOrg = 6500;

class TaskFeed : public TasksSuite {
 protected:
  // Adds only the database row, which is what attaching looks up; no file content is stored. Ids
  // come from a sequence, so a later call gives a higher id.
  static std::uint64_t File(const std::string& name, std::uint64_t org = kOrg) {
    return Id(
        "INSERT INTO files.files (file_id, version_id, bucket, object_name, object_value, file_name, file_path,"
        " changer_id, organization_id) VALUES (nextval('files.file_id_seq'), 1, 'hisgqdrliab', 'demand', 1, $1,"
        " '/protected/a/' || $1, 0, $2) RETURNING file_id",
        db::Args(name, org));
  }
  static std::uint64_t Lines(std::uint64_t task) {
    return Id("SELECT count(*) FROM personal_tasks.feeds WHERE task_id = $1", db::Args(task));
  }
  // Carries a session id on purpose, so that a test can prove it never reaches the stored line.
  static lib::auth::User Author() {
    auto u = User(42, kOrg);
    u.UserLastname = "Петров";
    u.Email = "p@example.org";
    u.SessionID = "secret-session";
    return u;
  }
};

TEST_F(TaskFeed, TextIsStoredEscapedAndFilesInIdOrder) {
  feed::Store store(Pool());
  const auto task = Insert({.org = kOrg});
  const auto a = File("a.pdf");
  const auto b = File("b.pdf");
  ASSERT_THAT(store.AddFeed("a < b & \"c\" 'd' >\n\te", task, Author(), {}), IsOk());
  // Empty text is accepted. The files are given out of id order and with a repeat, to see what the
  // store makes of them.
  ASSERT_THAT(store.AddFeed("", task, Author(), {b, a, b}), IsOk());
  // A line without files stores an empty JSON array, not NULL.
  EXPECT_EQ(
      Value("SELECT files::text FROM personal_tasks.feeds WHERE task_id = $1 ORDER BY id LIMIT 1", db::Args(task)),
      "[]");
  // Looks into the raw column for both the key and the value, since the reader alone could hide a
  // stored session id. "f" is how PostgreSQL writes false as text.
  EXPECT_EQ(Value("SELECT \"user\" ? 'SessionID' OR \"user\"::text LIKE '%secret-session%' FROM personal_tasks.feeds"
                  " WHERE task_id = $1 LIMIT 1",
                  db::Args(task)),
            "f");

  auto lines = store.Feed(task, 0);
  ASSERT_THAT(lines, IsOk());
  ASSERT_EQ(lines->size(), 2u);
  const auto& first = (*lines)[0];
  // Markup characters and both kinds of quote are replaced, the quotes by numeric references; the
  // newline and the tab stay as they are.
  EXPECT_EQ(first.Feed, "a &lt; b &amp; &#34;c&#34; &#39;d&#39; &gt;\n\te");
  EXPECT_EQ(first.TaskID, task);
  EXPECT_EQ(first.User.UserID, 42u);
  EXPECT_EQ(first.User.UserLastname, "Петров");
  EXPECT_EQ(first.User.SessionID, "");
  EXPECT_THAT(first.Files, IsEmpty());
  EXPECT_FALSE(first.DT.IsZero());
  const auto& second = (*lines)[1];
  EXPECT_EQ(second.Feed, "");
  ASSERT_EQ(second.Files.size(), 3u);
  // The first file has the lower id and still comes second: order and repeats are kept as the
  // caller gave them.
  EXPECT_EQ(second.Files[0].ID, b);
  EXPECT_EQ(second.Files[1].ID, a);
  EXPECT_EQ(second.Files[2].ID, b);
  EXPECT_EQ(second.Files[1].Name, "a.pdf");
}

// Attached files are checked before a line counts as written, so one bad id leaves no line behind,
// not even one with the good files.
TEST_F(TaskFeed, AMissingOrForeignFileWritesNothing) {
  feed::Store store(Pool());
  const auto task = Insert({.org = kOrg});
  const auto good = File("good.pdf");
  const auto foreign = File("foreign.pdf", kOrg + 1);
  // Well above the last id the sequence gave out, so no row can have it.
  const auto missing = foreign + 1000;
  for (auto bad : {missing, foreign}) {
    // The bad id sits between good ones, so checking only the first or the last would miss it. A
    // foreign file gets the same code as a missing one, which keeps its existence hidden.
    EXPECT_THAT(store.AddFeed("x", task, Author(), {good, bad, good}), IsErrorCode(base::Code::kNotFound)) << bad;
    EXPECT_EQ(Lines(task), 0u);
  }
  EXPECT_THAT(store.AddFeed(std::string("a\0b", 3), task, Author(), {}), IsErrorCode(base::Code::kInvalid));
  // One character past the longest text allowed.
  EXPECT_THAT(store.AddFeed(std::string(feed::kMaxText + 1, 'x'), task, Author(), {}),
              IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(Lines(task), 0u);
}

// Reading goes page by page: the caller passes the last id it has seen and gets the lines after
// it, starting from 0.
TEST_F(TaskFeed, CursorAndPages) {
  feed::Store store(Pool());
  const auto task = Insert({.org = kOrg});
  const auto other = Insert({.org = kOrg});
  // Written first and so with a lower id than the lines below; it must not appear in the other
  // task's pages.
  ASSERT_THAT(store.AddFeed("other", other, Author(), {}), IsOk());
  // One more line than a page holds.
  Sql("INSERT INTO personal_tasks.feeds (task_id, \"user\", feed) SELECT $1, '{\"i\": 1}', 'line ' || n"
      " FROM generate_series(1, $2) n",
      db::Args(task, static_cast<std::uint64_t>(feed::kPageLines + 1)));
  auto page = store.Feed(task, 0);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->size(), feed::kPageLines);
  EXPECT_EQ(page->front().Feed, "line 1");
  // Ids must rise strictly, because the last one becomes the next cursor; any other order would
  // skip or repeat lines.
  for (std::size_t i = 1; i < page->size(); ++i) ASSERT_LT((*page)[i - 1].ID, (*page)[i].ID);
  auto rest = store.Feed(task, page->back().ID);
  ASSERT_THAT(rest, IsOk());
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front().Feed, "line 501");
  auto none = store.Feed(task, rest->back().ID);
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(*none, IsEmpty());
  auto others = store.Feed(other, 0);
  ASSERT_THAT(others, IsOk());
  ASSERT_EQ(others->size(), 1u);
  EXPECT_EQ(others->front().Feed, "other");
}

TEST_F(TaskFeed, ANullAuthorEndsTheRead) {
  feed::Store store(Pool());
  const auto task = Insert({.org = kOrg});
  // The column forbids it; a row from before that rule is what the reader must survive.
  Sql("ALTER TABLE personal_tasks.feeds ALTER COLUMN \"user\" DROP NOT NULL");
  ASSERT_THAT(store.AddFeed("kept", task, Author(), {}), IsOk());
  Sql("INSERT INTO personal_tasks.feeds (task_id, \"user\", feed) VALUES ($1, NULL, 'orphan')", db::Args(task));
  // One unreadable row fails the whole read, even though the line before it is good; no partial
  // page is returned.
  EXPECT_THAT(store.Feed(task, 0), IsError("Incompatible type for user"));
  // The row has to go first, since PostgreSQL refuses SET NOT NULL while a NULL is present.
  // Restoring the rule leaves the table as other tests expect it.
  Sql("DELETE FROM personal_tasks.feeds WHERE \"user\" IS NULL");
  Sql("ALTER TABLE personal_tasks.feeds ALTER COLUMN \"user\" SET NOT NULL");
}

}  // namespace
}  // namespace personal_tasks_feed_test
