/*
 * Runs the event log store against a PostgreSQL database and checks its record helpers without
 * one. The database tests write through the store, then compare what its readers return with rows
 * fetched by plain SQL, so a reader is not checked only against itself. Entries hang on log
 * objects, which are identified by organisation, name and value and can be placed under a parent;
 * pointers mark moments in an object's history and can bound a listing. Separation between
 * organisations is tested throughout, because the same name and value may exist in several of
 * them.
 */
#include "components/event_log/event_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/pg.h"
#include "support/matchers.h"

namespace {

using ::testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

using components::event_log::EntryFilter;
using components::event_log::Store;
using lib::sql::Date;

// Shared helpers for the database tests. They reach the tables through the same pool as the store
// under test, so what a writer has stored can be read back directly.
class EventLogSuite : public testsupport::PgSuite {
 protected:
  Store Log() { return Store(Pool()); }

  void Sql(std::string_view sql, const db::Params& params = {}) {
    auto done = Pool().Exec(sql, params);
    // A fatal assertion returns from this helper only, not from the calling test, which goes on
    // after a failed statement with the failure recorded.
    ASSERT_THAT(done, IsOk()) << sql;
  }

  db::Rows Query(std::string_view sql, const db::Params& params = {}) {
    auto rows = Pool().Exec(sql, params);
    // A fatal assertion cannot be used in a function that returns a value, so a failed query is
    // recorded and the caller gets an empty result.
    EXPECT_THAT(rows, IsOk()) << sql;
    return rows ? *rows : db::Rows();
  }

  // Returns a list and not a single id, so that a test can assert that exactly one object exists
  // and pass the result straight on as the object_ids of a filter.
  std::vector<std::uint64_t> ObjectIds(std::uint64_t org, std::string_view name, std::uint64_t value) {
    std::vector<std::uint64_t> ids;
    for (const auto& r : Query("SELECT object_id FROM event_log.log_objects WHERE organization_id = $1 "
                               "AND object_name = $2 AND object_value = $3",
                               db::Args(org, name, value)))
      ids.push_back(std::stoull(r.Text("object_id")));
    return ids;
  }

  static std::vector<std::uint64_t> LogIds(const std::vector<components::event_log::LogEntry>& entries) {
    std::vector<std::uint64_t> out;
    for (const auto& e : entries) out.push_back(e.LogID);
    return out;
  }
};

// A database that has never seen a tag or an entry.
class EventLogFreshTest : public EventLogSuite {};

TEST_F(EventLogFreshTest, ReadingAnEmptyLogGivesEmptyListsNotAFailure) {
  Store log = Log();
  // Neither object exists. The status has to be fine all the same, with a zero total and empty
  // filter lists, so that a caller can tell an empty history from a failed read.
  auto [entries, status] = log.LogEntries(EntryFilter{.object_ids = {1, 2}});
  ASSERT_THAT(status, IsOk());
  EXPECT_TRUE(entries.entries.empty());
  EXPECT_EQ(entries.meta.Total, 0u);
  EXPECT_TRUE(entries.meta.Tags.empty());
  EXPECT_TRUE(entries.meta.Users.empty());
  EXPECT_TRUE(entries.meta.Pointers.empty());

  auto [list, listed] = log.ListLogs(1, 0, 3, 77, {}, "", Date(), Date(), 20, 0);
  ASSERT_THAT(listed, IsOk());
  EXPECT_TRUE(list.Counters.Items.empty());
  EXPECT_TRUE(list.Logs.empty());

  auto tree = log.ObjectTree(1, 77, "contract");
  ASSERT_THAT(tree, IsOk());
  EXPECT_TRUE(tree->empty());
}

// For tests that write, leaving the fresh fixture to those that need an untouched log. The tests
// here use object numbers of their own, so counts taken per object do not depend on what another
// test has written.
class EventLogTest : public EventLogSuite {};

TEST_F(EventLogTest, BothAritiesOfAddEventStoreTagsAndRows) {
  Store log = Log();
  ASSERT_TRUE(log.LogAdd(1, 5, "create", "contract", 101, "Создан", {}, {}));
  ASSERT_TRUE(log.LogAdd(1, 5, "update", "contract", 101, "Изменён", {"Карточка", "СменаСтадий"},
                         {{.Label = "Сумма", .CurrentValue = "10 < 20", .LastValue = "5"}}));
  ASSERT_TRUE(log.LogAddPointer(1, 0, "action", "contract", 101, "Документ согласован", {"Карточка"}, {}));

  // Whether rows is NULL comes back as a column of its own, so the check does not rest on how Text
  // renders a null. Ordering by log_id gives the order of writing.
  auto rows = Query(
      "SELECT L.log_type, L.user_id, L.log_tags, L.comment, L.rows::text AS rows, L.rows IS NULL AS no_rows "
      "FROM event_log.log_entries L JOIN event_log.log_objects O USING (object_id) "
      "WHERE O.object_name = 'contract' AND O.object_value = 101 ORDER BY L.log_id");
  ASSERT_EQ(rows.Size(), 3u);
  EXPECT_EQ(rows[0].Text("log_tags"), "{}");
  // An entry without changes stores NULL in rows, but an entry without tags stores an empty array.
  EXPECT_EQ(rows[0].Text("no_rows"), "t");
  EXPECT_EQ(rows[1].Text("log_tags"), "{Карточка,СменаСтадий}");
  auto changed = nlohmann::json::parse(rows[1].Text("rows"));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["label"], "Сумма");
  // The JSON is parsed before comparing, so spacing and key order do not matter, while a value
  // altered on the way, such as an HTML-escaped less-than sign, would be caught.
  EXPECT_EQ(changed[0]["current_value"], "10 < 20");
  EXPECT_EQ(changed[0]["last_value"], "5");
  EXPECT_EQ(rows[2].Text("user_id"), "0");

  // The pointer entry also marks a point in the history, titled by its comment.
  auto pointers = Query(
      "SELECT P.pointer FROM event_log.pointers P JOIN event_log.log_objects O USING (object_id) "
      "WHERE O.object_value = 101");
  // Three entries were written for this object but only LogAddPointer left a pointer; a plain
  // LogAdd leaves none.
  ASSERT_EQ(pointers.Size(), 1u);
  EXPECT_EQ(pointers[0].Text("pointer"), "Документ согласован");

  auto tags = Query("SELECT tag FROM event_log.used_tags WHERE tag IN ('Карточка', 'СменаСтадий')");
  // One of these tags was used by two entries and still has a single row, so the list of used tags
  // holds no duplicates.
  EXPECT_EQ(tags.Size(), 2u);
}

TEST_F(EventLogTest, WritersReturnTheDatabaseError) {
  Store log = Log();
  auto bad_type = log.LogAdd(1, 5, "renamed", "contract", 102, "", {}, {});
  ASSERT_FALSE(bad_type);
  // PostgreSQL adds the enum type and the rejected value to this message, so only its fixed part
  // is matched.
  EXPECT_THAT(bad_type, IsErrorMatching(HasSubstr("invalid input value for enum")));
  auto no_name = log.LogAdd(1, 5, "view", "", 102, "", {}, {});
  ASSERT_FALSE(no_name);
  // This one is compared in full, because the code is the whole error text that callers receive.
  EXPECT_THAT(no_name, IsError("EMPTY_OBJECT_NAME"));
}

TEST_F(EventLogTest, EntriesPageByOffsetUserTypeAndTag) {
  Store log = Log();
  Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path) "
      "VALUES (7, 1, 'Отдел закупок', '7') ON CONFLICT DO NOTHING");
  Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login, user_firstname, "
      "user_lastname) "
      "VALUES (501, 1, 7, 'ivan', 'Иван', 'Петров'), (502, 1, 7, 'gone', 'Удалённый', 'Пользователь') "
      "ON CONFLICT DO NOTHING");
  // Set in a separate statement so that user 502 is marked deleted even if the insert above
  // skipped an existing row.
  Sql("UPDATE passport.users SET is_deleted = true WHERE user_id = 502");
  // The three cycles overlap to give known counts. Over 0 to 44, each of the three users gets 15
  // entries, even numbers give 23 views and 22 updates, and multiples of 5 give 9 tagged entries.
  // Of those, 5, 15, 25 and 35 are odd, so 4 are tagged updates.
  for (int i = 0; i < 45; ++i) {
    std::uint64_t user = i % 3 == 0 ? 0 : (i % 3 == 1 ? 501 : 502);
    std::string type = i % 2 == 0 ? "view" : "update";
    std::vector<std::string> tags =
        i % 5 == 0 ? std::vector<std::string>{"ГрафикПлатежей"} : std::vector<std::string>{};
    ASSERT_TRUE(log.LogAdd(1, user, type, "demand", 300, "запись " + std::to_string(i), tags, {}));
  }
  auto ids = ObjectIds(1, "demand", 300);
  ASSERT_EQ(ids.size(), 1u);
  // The expected order, newest first, is taken from the table itself, so the pages below can be
  // compared with it position by position.
  auto all_ids =
      Query("SELECT log_id FROM event_log.log_entries WHERE object_id = $1 ORDER BY log_id DESC", db::Args(ids[0]));
  ASSERT_EQ(all_ids.Size(), 45u);

  // Offset 20 with limit 20 must give positions 20 to 39 of that order, while Total still counts
  // all 45 matches and not the page.
  auto [page, status] = log.LogEntries(EntryFilter{.object_ids = ids, .limit = 20, .offset = 20});
  ASSERT_THAT(status, IsOk());
  ASSERT_EQ(page.entries.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i)
    EXPECT_EQ(page.entries[i].LogID, std::stoull(all_ids[20 + i].Text("log_id"))) << i;
  EXPECT_EQ(page.meta.Total, 45u);
  // Only live writers fill the user filter.
  ASSERT_EQ(page.meta.Users.size(), 1u);
  // User 502 wrote 15 entries and they count in the total, yet as a deleted user it is not offered
  // here. Neither is 0, the system.
  EXPECT_EQ(page.meta.Users[0].UserID, 501u);
  EXPECT_EQ(page.meta.Users[0].SubdivisionName, "Отдел закупок");

  auto [last, last_status] = log.LogEntries(EntryFilter{.object_ids = ids, .limit = 20, .offset = 40});
  ASSERT_TRUE(last_status);
  // 45 entries less an offset of 40 leave a short last page of 5.
  EXPECT_EQ(last.entries.size(), 5u);

  struct Case {
    const char* name;
    EntryFilter filter;
    std::uint64_t total;
  };
  // In this filter -1 stands for every writer and 0 for the system alone, so 0 must not be taken
  // to mean no filter. Several types widen the result, while a tag and a type together narrow it.
  std::vector<Case> cases = {
      {"every writer", {.user_id = -1}, 45},
      {"the system only", {.user_id = 0}, 15},
      {"one user", {.user_id = 501}, 15},
      {"one type", {.types = {"view"}}, 23},
      {"two types", {.types = {"view", "update"}}, 45},
      {"a tag", {.tag = "ГрафикПлатежей"}, 9},
      {"a tag and a type", {.types = {"update"}, .tag = "ГрафикПлатежей"}, 4},
  };
  for (auto& c : cases) {
    c.filter.object_ids = ids;
    // The limit is above 45, so the number of entries returned has to equal the total in every
    // case.
    c.filter.limit = 100;
    auto [got, ok] = log.LogEntries(c.filter);
    ASSERT_THAT(ok, IsOk()) << c.name;
    EXPECT_EQ(got.meta.Total, c.total) << c.name;
    EXPECT_EQ(got.entries.size(), c.total) << c.name;
  }

  auto [system, system_status] = log.LogEntries(EntryFilter{.object_ids = ids, .user_id = 0, .limit = 1});
  ASSERT_TRUE(system_status);
  ASSERT_EQ(system.entries.size(), 1u);
  // No user row 0 is needed for the system's entries.
  EXPECT_TRUE(system.entries[0].IsSystem);
  EXPECT_EQ(system.entries[0].UserFirstname, "");
  // The object was never given a title, so the path falls back to a name for its kind followed by
  // its number.
  EXPECT_EQ(system.entries[0].ReadablePath, "Потребность 300");
  EXPECT_TRUE(system.entries[0].Rows.empty());

  auto [named, named_status] = log.LogEntries(EntryFilter{.object_ids = ids, .user_id = 501, .limit = 1});
  ASSERT_TRUE(named_status);
  ASSERT_EQ(named.entries.size(), 1u);
  EXPECT_FALSE(named.entries[0].IsSystem);
  EXPECT_EQ(named.entries[0].UserLastname, "Петров");
  EXPECT_EQ(named.entries[0].SubdivisionName, "Отдел закупок");
}

TEST_F(EventLogTest, EntriesByPeriodAndAfterAPointer) {
  Store log = Log();
  for (int day = 1; day <= 4; ++day)
    ASSERT_TRUE(log.LogAdd(1, 0, "update", "procedure", 400, "день " + std::to_string(day), {}, {}));
  auto ids = ObjectIds(1, "procedure", 400);
  ASSERT_EQ(ids.size(), 1u);
  // Days 1 to 4 of March 2024 at noon UTC, in writing order.
  Sql("UPDATE event_log.log_entries SET created_at = timestamptz '2024-03-01 12:00:00+00' + "
      "(substring(comment from 6)::int - 1) * interval '1 day' WHERE object_id = $1",
      db::Args(ids[0]));

  // Returns comments in the order listed, so the expectations below check both which entries pass
  // and that the newest comes first.
  auto count = [&](EntryFilter f) {
    f.object_ids = ids;
    auto [got, ok] = log.LogEntries(f);
    EXPECT_THAT(ok, IsOk());
    std::vector<std::string> comments;
    for (const auto& e : got.entries) comments.push_back(e.Comment);
    return comments;
  };
  using V = std::vector<std::string>;
  // The entries lie at noon, so an upper bound at midnight UTC on 3 March keeps day 2 and drops
  // day 3.
  EXPECT_EQ(count({.from = Date::Civil(2024, 3, 2), .to = Date::Civil(2024, 3, 3, 0)}), V({"день 2"}));
  EXPECT_EQ(count({.from = Date::Civil(2024, 3, 2)}), V({"день 4", "день 3", "день 2"}));
  // The third argument after the year is the day and the fourth an offset from UTC in seconds. At
  // minus 13 hours, midnight on 2 March is 13:00 UTC, an hour after the noon entry, so day 2 is
  // still included; at offset zero it would fall outside.
  EXPECT_EQ(count({.to = Date::Civil(2024, 3, 2, -13 * 3600)}), V({"день 2", "день 1"}));

  // A pointer at exactly the second entry's time: only later entries pass.
  ASSERT_TRUE(log.AddPointer("procedure", 400, "Документ опубликован в ЕИС",
                             Date(Date::Civil(2024, 3, 2).At() + std::chrono::hours(12))));
  auto pointer = Query("SELECT pointer_id FROM event_log.pointers WHERE object_id = $1", db::Args(ids[0]));
  ASSERT_EQ(pointer.Size(), 1u);
  const std::uint64_t pointer_id = std::stoull(pointer[0].Text("pointer_id"));
  EXPECT_EQ(count({.pointer_id = pointer_id}), V({"день 4", "день 3"}));
  // Another organisation's pointer is one that does not exist: no entry is later than it.
  ASSERT_TRUE(log.LogAdd(2, 0, "update", "procedure", 400, "чужой", {}, {}));
  // Dated long before the four entries, so if this pointer were honoured all of them would be
  // listed. An empty result therefore proves that it was rejected and not merely applied.
  const std::uint64_t foreign = std::stoull(
      Query("INSERT INTO event_log.pointers (object_id, pointer, created_at) VALUES ($1, 'Чужой', '2000-01-01')"
            " RETURNING pointer_id",
            db::Args(ObjectIds(2, "procedure", 400).at(0)))[0]
          .Text("pointer_id"));
  EXPECT_EQ(count({.pointer_id = foreign}), V());
  EXPECT_EQ(count({.pointer_id = foreign + 1000}), V());
  // The same object named twice lists its entries once.
  auto [twice, twice_ok] = log.LogEntries(EntryFilter{.object_ids = {ids[0], ids[0]}});
  ASSERT_THAT(twice_ok, IsOk());
  EXPECT_EQ(twice.meta.Total, 4u);
  EXPECT_EQ(twice.entries.size(), 4u);

  auto [meta, ok] = log.LogEntries(EntryFilter{.object_ids = ids});
  ASSERT_TRUE(ok);
  // The pointer of organisation 2 belongs to another object, so only the one added through the
  // store is offered.
  ASSERT_EQ(meta.meta.Pointers.size(), 1u);
  EXPECT_EQ(meta.meta.Pointers[0].Pointer_, "Документ опубликован в ЕИС");
  EXPECT_EQ(meta.meta.Pointers[0].ObjectID, ids[0]);
}

TEST_F(EventLogTest, AddPointerWithoutALogObjectWritesNothing) {
  Store log = Log();
  auto before = Query("SELECT count(*) AS n FROM event_log.pointers")[0].Text("n");
  // The call succeeds although no such object exists, so success does not tell a caller that a
  // pointer was written.
  ASSERT_TRUE(log.AddPointer("contract", 999999, "Нет такого", Date::Civil(2024, 1, 1)));
  EXPECT_EQ(Query("SELECT count(*) AS n FROM event_log.pointers")[0].Text("n"), before);
}

TEST_F(EventLogTest, ObjectTreeBelongsToTheOrganisationAsked) {
  Store log = Log();
  // Both organisations get identical names and numbers, so a query that forgot the organisation
  // would mix the two trees. Parents are logged before their children: contract 700, then stage 11
  // below it, then act 12 below the stage.
  for (std::uint64_t org : {1u, 2u}) {
    ASSERT_TRUE(log.LogAdd(org, 0, "create", "contract", 700, "", {}, {}));
    ASSERT_TRUE(log.LogAddObject("contract_payments", "contract", "Этап оплаты 1", 11, 700, org));
    ASSERT_TRUE(log.LogAddObject("contract_fulfilment", "contract_payments", "Акт", 12, 11, org));
  }
  // Another organisation's objects never show.
  for (std::uint64_t org : {1u, 2u}) {
    auto tree = log.ObjectTree(org, 700, "contract");
    ASSERT_THAT(tree, IsOk());
    // The root counts as part of its own tree, which makes three objects and starts the levels at
    // 1.
    ASSERT_EQ(tree->size(), 3u) << org;
    std::map<std::string, std::uint64_t> levels;
    for (const auto& o : *tree) {
      levels[o.ObjectName] = o.Level;
      // The titles are the same in both organisations, so the owner of each object is looked up in
      // the table by its id.
      auto own = Query("SELECT organization_id FROM event_log.log_objects WHERE object_id = $1", db::Args(o.ObjectID));
      EXPECT_EQ(own[0].Text("organization_id"), std::to_string(org));
    }
    EXPECT_EQ(levels, (std::map<std::string, std::uint64_t>{{"Договор 700", 1}, {"Этап оплаты 1", 2}, {"Акт", 3}}));
  }
  auto below = log.ObjectTree(2, 11, "contract_payments");
  ASSERT_TRUE(below);
  // Asking from the middle gives the stage and the act below it, without the contract above.
  EXPECT_EQ(below->size(), 2u);

  // An entry of the deepest object reads its whole path.
  ASSERT_TRUE(log.LogAdd(2, 0, "update", "contract_fulfilment", 12, "", {}, {}));
  auto [got, ok] = log.LogEntries(EntryFilter{.object_ids = ObjectIds(2, "contract_fulfilment", 12)});
  ASSERT_THAT(ok, IsOk());
  ASSERT_EQ(got.entries.size(), 1u);
  EXPECT_EQ(got.entries[0].ReadablePath, "Договор 700 >> Этап оплаты 1 >> Акт");

  // A stage written before it was placed moves under its parent with what it holds.
  ASSERT_TRUE(log.LogAdd(1, 0, "create", "contract_shipments", 21, "", {}, {}));
  // The shipment already has a log object from the entry above, so this call has to give it a
  // parent. The tree then grows from three objects to four.
  ASSERT_TRUE(log.LogAddObject("contract_shipments", "contract", "Поставка", 21, 700, 1));
  auto moved = log.ObjectTree(1, 700, "contract");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->size(), 4u);
}

TEST_F(EventLogTest, ListLogsCountsByTypeAndPagesTheDocument) {
  Store log = Log();
  // Writes two create and five view entries, split between user 0 (numbers 0, 2, 4, 6) and user 9
  // (1, 3, 5).
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(log.LogAdd(3, i % 2 == 0 ? 0 : 9, i < 2 ? "create" : "view", "gpz_item", 55, "", {}, {}));
  ASSERT_TRUE(log.LogAddObject("doc_container", "gpz_item", "Контейнер", 4, 55, 3));
  ASSERT_TRUE(log.LogAdd(3, 9, "update", "doc_container", 4, "в контейнере", {}, {{.Label = "a"}}));

  auto [list, ok] = log.ListLogs(3, 0, 2, 55, {}, "", Date(), Date(), 3, 0);
  ASSERT_THAT(ok, IsOk());
  // Counts cover the whole document, including the container below it: 2 creates, 5 views and 1
  // update. The limit of 3 cuts the list of entries but not these counts. A user of 0 applies no
  // filter here, unlike in EntryFilter.
  EXPECT_EQ(list.Counters.Total({}), 8u);
  EXPECT_EQ(list.Counters.Count("view"), 5u);
  EXPECT_EQ(list.Counters.Total({"view", "update"}), 6u);
  ASSERT_EQ(list.Logs.size(), 3u);
  EXPECT_EQ(list.Logs[0].Comment, "в контейнере");
  ASSERT_EQ(list.Logs[0].Rows.size(), 1u);
  EXPECT_EQ(list.Logs[0].Rows[0].Label, "a");

  auto [mine, mine_ok] = log.ListLogs(3, 9, 2, 55, {"view"}, "", Date(), Date(), 20, 0);
  ASSERT_TRUE(mine_ok);
  // User 9 wrote numbers 3 and 5 as views. Number 1 was a create and the container entry an
  // update, so both drop out.
  EXPECT_EQ(mine.Logs.size(), 2u);

  auto [other, other_ok] = log.ListLogs(4, 0, 2, 55, {}, "", Date(), Date(), 20, 0);
  ASSERT_TRUE(other_ok);
  EXPECT_TRUE(other.Logs.empty());

  // A pointer after every entry bounds the list of its own organisation; another
  // organisation's is one that does not exist, and bounds nothing.
  ASSERT_TRUE(log.LogAdd(5, 0, "create", "gpz_item", 56, "", {}, {}));
  // Inserts a pointer dated a day ahead and returns its id as text, the form in which ListLogs
  // takes it.
  auto later = [&](std::uint64_t org, std::uint64_t value) {
    return Query(
               "INSERT INTO event_log.pointers (object_id, pointer, created_at) SELECT object_id, 'Позже',"
               " now() + interval '1 day' FROM event_log.log_objects"
               " WHERE organization_id = $1 AND object_name = 'gpz_item' AND object_value = $2"
               " RETURNING pointer_id::text",
               db::Args(org, value))[0]
        .Text("pointer_id");
  };
  const std::string own = later(3, 55), foreign = later(5, 56);
  struct Case {
    std::string pointer;
    std::uint64_t total;
  };
  // No entry is later than the own pointer, so it leaves 0 of 8. An unknown pointer leaves all 8
  // here, whereas LogEntries answers an unknown pointer with an empty list; callers must not
  // expect the two to agree.
  for (const Case& c : std::vector<Case>{{own, 0}, {foreign, 8}, {"999999999", 8}, {"", 8}}) {
    auto [bounded, bounded_ok] = log.ListLogs(3, 0, 2, 55, {}, c.pointer, Date(), Date(), 20, 0);
    ASSERT_THAT(bounded_ok, IsOk()) << c.pointer;
    EXPECT_EQ(bounded.Counters.Total({}), c.total) << c.pointer;
    EXPECT_EQ(bounded.Logs.size(), c.total) << c.pointer;
  }
}

TEST(EventLogRecords, CountersTotalAndCount) {
  components::event_log::Counters c{{{.Type = "create", .Count = 2}, {.Type = "view", .Count = 5}}};
  EXPECT_EQ(c.Total({}), 7u);
  EXPECT_EQ(c.Total({"view"}), 5u);
  // The total adds up a count for each type named, so naming view twice gives 5 + 5. Callers that
  // want a plain total must pass distinct types.
  EXPECT_EQ(c.Total({"view", "view"}), 10u);
  EXPECT_EQ(c.Total({"delete"}), 0u);
  EXPECT_EQ(c.Count("delete"), 0u);
  EXPECT_EQ(c.Count("create"), 2u);
}

TEST(EventLogRecords, TagsLiteral) {
  EXPECT_EQ(components::event_log::TagsLiteral({}), "{}");
  // This is PostgreSQL's text form of an array, where an empty list is a pair of braces and not an
  // empty string.
  EXPECT_EQ(components::event_log::TagsLiteral({"Карточка", "СменаСтадий"}), "{Карточка,СменаСтадий}");
}

TEST(EventLogRecords, ColumnReadersRefuseNull) {
  components::event_log::Rows rows;
  components::event_log::Counters counters;
  components::event_log::Pointers pointers;
  components::event_log::Logs logs;
  components::event_log::Users users;
  components::event_log::Tags tags;
  // An absent optional stands for SQL NULL. The readers reject it with their own type name in the
  // message and do not turn it into an empty list.
  EXPECT_THAT(components::event_log::ScanRows(std::nullopt, rows), IsError("Incompatible type for Rows"));
  EXPECT_THAT(components::event_log::ScanCounters(std::nullopt, counters), IsError("Incompatible type for Counters"));
  EXPECT_THAT(components::event_log::ScanPointers(std::nullopt, pointers), IsError("Incompatible type for Pointers"));
  EXPECT_THAT(components::event_log::ScanLogs(std::nullopt, logs), IsError("Incompatible type for Logs"));
  EXPECT_THAT(components::event_log::ScanUsers(std::nullopt, users), IsError("Incompatible type for Users"));
  EXPECT_THAT(components::event_log::ScanTags(std::nullopt, tags), IsError("Incompatible type for Tags"));
  // Rows are a JSON array, so an object is refused. The same two characters are valid for tags
  // just below, where they mean an empty PostgreSQL array.
  EXPECT_THAT(components::event_log::ScanRows("{}", rows), IsError("Incompatible type for Rows"));

  ASSERT_TRUE(components::event_log::ScanTags("{}", tags));
  EXPECT_TRUE(tags.empty());
  // An element containing a space arrives in double quotes, which must be stripped and must not
  // split the tag in two.
  ASSERT_TRUE(components::event_log::ScanTags("{Карточка,\"two words\"}", tags));
  EXPECT_EQ(tags, (components::event_log::Tags{"Карточка", "two words"}));
  ASSERT_TRUE(components::event_log::ScanCounters(R"([{"log_type":"view","count":3}])", counters));
  EXPECT_EQ(counters.Count("view"), 3u);
}

TEST(EventLogRecords, LogObjectsMapsEntityNames) {
  const auto& m = components::event_log::LogObjects();
  // The size is fixed so that an added or dropped mapping is noticed; the values are the object
  // names under which entries are stored.
  EXPECT_EQ(m.size(), 13u);
  EXPECT_EQ(m.at("gpz"), "gpz_item");
  EXPECT_EQ(m.at("proposal"), "procedure_proposal");
  EXPECT_EQ(m.at("demands"), "demand");
  EXPECT_FALSE(m.contains("lots"));
}

}  // namespace
