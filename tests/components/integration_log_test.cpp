// The integration message log on a real database: the version rule (a table of histories and
// concurrent inserts), the newest row and the versioned list, the row labels and the reading
// of stored answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "components/integration/log.h"
#include "lib/sql/pq.h"
#include "lib/sql/sqltypes.h"
#include "support/matchers.h"
#include "platform/record/json.h"
#include "support/pg.h"

namespace integration_log_test {
namespace {

using components::integration::ErrRespMessage;
using components::integration::Log;
using components::integration::PlanIntegrationMessage;
using nlohmann::json;
using testsupport::IsError;
using testsupport::IsOk;

// Rows are kept apart by object id: each test asks NextObject for its own, so rows left by another
// test don't enter its results.
class IntegrationLogTest : public testsupport::PgSuite {
 protected:
  // A PostgreSQL sequence doesn't hand out the same number twice, even to concurrent callers, so
  // each call gives a new object. It also uses up a value of the sequence, so tests must read row
  // ids back and not count on them being consecutive.
  std::uint64_t NextObject() {
    auto row = Pool().Exec("SELECT nextval('integration.results_id_seq') + 100000 AS n");
    return std::stoull((*row)[0].Text("n"));
  }
  // Rows of one object in that system: (state, version), in insert order.
  void Seed(std::uint64_t object, const std::vector<std::pair<int, int>>& rows) {
    // The rows are inserted one by one so that their ids follow the order of the list. The entity
    // and the system 2 are fixed, so a test has to ask for "procedure" and 2 to see them.
    for (auto [state, version] : rows)
      Sql("INSERT INTO integration.results (entity, entity_id, obj_state, foreign_system, message_version)"
          " VALUES ('procedure', $1, $2, 2, $3)",
          db::Args(object, state, version));
  }
  // Ordering by id makes back() the row inserted last. The query doesn't filter by system.
  std::vector<std::uint64_t> Versions(std::uint64_t object) {
    auto rows = Pool().Exec(
        "SELECT message_version FROM integration.results WHERE entity = 'procedure' AND entity_id = $1 ORDER BY id",
        db::Args(object));
    std::vector<std::uint64_t> out;
    for (const auto& r : *rows) out.push_back(std::stoull(r.Text("message_version")));
    return out;
  }
  // The member is initialised when the fixture is constructed, which is before SetUp runs, so the
  // pool has to be available by then.
  Log log_{Pool()};
};

// The next number is one past the published versions. In the table, state 5 moves it and states 1
// and 999 don't: published 1 and 2 give 3, while published 1 with a failed 2 gives 2 again.
TEST_F(IntegrationLogTest, TheVersionRuleNumbersTheNextPlatformMessage) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> rows;
    std::uint64_t next;
  };
  const std::vector<Case> cases = {
      {"no row yet", {}, 1},
      {"one pending", {{1, 1}}, 1},
      {"one published", {{5, 1}}, 2},
      {"published and a failed change", {{5, 1}, {999, 2}}, 2},
      {"two published", {{5, 1}, {5, 2}}, 3},
      {"two failed firsts", {{999, 1}, {999, 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case keeps the rows of the earlier cases out of the count.
    const std::uint64_t object = NextObject();
    Seed(object, c.rows);
    ASSERT_THAT(log_.AddVersionedIntegrationMessage("procedure", object, json{{"a", 1}}, 1, {}, "req", 2), IsOk());
    EXPECT_EQ(Versions(object).back(), c.next);
  }
}

// Version 1 is published, so each insert should get 2. The new rows aren't published and don't
// raise the number for one another, whatever order the threads run in.
TEST_F(IntegrationLogTest, ConcurrentVersionedInsertsShareTheRuleAndNeverFail) {
  const std::uint64_t object = NextObject();
  Seed(object, {{5, 1}});
  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts and each thread writes only its own
  // element, so no lock is needed. Growing it inside the loop would move elements under running
  // threads.
  std::vector<base::Result<>> results(8);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      // The index is captured by value, because the loop changes it while the thread may still be
      // starting.
      results[i] = log_.AddVersionedIntegrationMessage("procedure", object, json::object(), 1, {}, "", 2);
    });
  // All threads must be joined before the results and the rows are read.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_THAT(r, IsOk());
  auto versions = Versions(object);
  // Nine rows are the seeded one and eight inserts. The loop below starts at 1 to skip the seeded
  // row, whose version is 1.
  ASSERT_EQ(versions.size(), 9u);
  for (std::size_t i = 1; i < versions.size(); ++i) EXPECT_EQ(versions[i], 2u);
}

TEST_F(IntegrationLogTest, TheVersionedListHoldsTheNewestRowOfEachVersion) {
  const std::uint64_t object = NextObject();
  // Four rows give two entries: version 0 is left out, version 1 has one row, and of the two rows
  // with version 2 only the later one is listed.
  Seed(object, {{1, 0}, {5, 1}, {1, 2}, {1, 2}});
  // The ids are read in insert order, so an index into them names a seeded row: 1 is the published
  // one and 3 the last.
  auto ids = Pool().Exec("SELECT id FROM integration.results WHERE entity_id = $1 ORDER BY id", db::Args(object));
  ASSERT_THAT(ids, IsOk());
  auto list = log_.GetVersionedIntegrationMessages(object, "procedure", 2);
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, std::stoull((*ids)[1].Text("id")));
  EXPECT_EQ((*list)[0].Version, 1u);
  EXPECT_EQ((*list)[1].ID, std::stoull((*ids)[3].Text("id")));
  EXPECT_EQ((*list)[1].Version, 2u);
  // A system without rows gives an empty list and success, whereas reading a single message
  // without a row is an error.
  auto none = log_.GetVersionedIntegrationMessages(object, "procedure", 1);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(IntegrationLogTest, TheNewestRowIsOfTheSystemAskedAndNoRowHasTheDriversText) {
  const std::uint64_t object = NextObject();
  EXPECT_THAT(log_.GetIntegrationMessage(object, "contract", 1), IsError("sql: no rows in result set"));
  auto eis = log_.AddIntegrationMessage("contract", object, json{{"n", 1}}, 1, {}, "", 1);
  ASSERT_THAT(eis, IsOk());
  // This row is newer but belongs to system 2, so a lookup that ignored the system would return it
  // below.
  ASSERT_THAT(log_.AddIntegrationMessage("contract", object, json{{"n", 2}}, 5, {}, "b-2", 2), IsOk());
  auto newest = log_.GetIntegrationMessage(object, "contract", 1);
  ASSERT_THAT(newest, IsOk());
  EXPECT_EQ(newest->ID, *eis);
  EXPECT_EQ(newest->MessageState, 1);
  EXPECT_EQ(newest->MessageId, "");  // not read into the record
  EXPECT_FALSE(newest->ResponseAt.has_value());
}

TEST_F(IntegrationLogTest, AnUpdateKeepsTheTimesAndAMessageWithoutJsonFormWritesNothing) {
  const std::uint64_t object = NextObject();
  auto id = log_.AddIntegrationMessage("contract", object, json::object(), 1, {}, "", 1);
  ASSERT_THAT(id, IsOk());
  // The times are set directly in the table so that the update has values it could overwrite.
  Sql("UPDATE integration.results SET sent_at = '2019-03-05 14:07:09+00', response_at = '2019-03-06 10:00:00+00'"
      " WHERE id = $1",
      db::Args(*id));
  ASSERT_THAT(log_.UpdateIntegrationMessage(*id, json{{"x", 1}}, ErrRespMessage::SendError("boom"), "", 999), IsOk());
  // The database compares the times itself, as their text form would depend on the time zone of
  // the session.
  auto row = Pool().Exec(
      "SELECT sent_at = '2019-03-05 14:07:09+00' AS s, response_at = '2019-03-06 10:00:00+00' AS r,"
      " response_message::text AS m, obj_state FROM integration.results WHERE id = $1",
      db::Args(*id));
  ASSERT_THAT(row, IsOk());
  EXPECT_EQ((*row)[0].Text("s"), "t");
  EXPECT_EQ((*row)[0].Text("r"), "t");
  // Both sides are parsed, so spacing and key order in the stored text don't matter.
  EXPECT_EQ(json::parse((*row)[0].Text("m")), json::parse(R"({"request":"","status":0,"violations":["boom"]})"));
  // A NaN has no JSON form, and nlohmann would write it as null, so the log must refuse the
  // message before it reaches the table.
  EXPECT_THAT(log_.AddIntegrationMessage("contract", object, json{{"sum", std::nan("")}}, 1, {}, "", 1),
              testsupport::IsErrorCode(base::Code::kInvalid));
}

TEST_F(IntegrationLogTest, StoredAnswersReadBackAndNullIsRefused) {
  ErrRespMessage fresh;
  // The JSON text "null" is a valid answer and leaves the message empty, but a missing database
  // value, passed as nullopt below, is an error.
  ASSERT_THAT(fresh.Scan(std::string_view("null")), IsOk());
  // An empty message still writes its request and status; the number, the url and the violations
  // are left out.
  EXPECT_EQ(record::MarshalString(fresh), R"({"request":"","status":0})");
  ErrRespMessage full;
  ASSERT_THAT(full.Scan(std::string_view(R"({"number":2,"request":"r","status":5,"url":"u","violations":["v"]})")),
              IsOk());
  EXPECT_EQ(full.Number, 2u);
  EXPECT_EQ(full.Violations, std::vector<std::string>{"v"});
  ErrRespMessage none;
  EXPECT_THAT(none.Scan(std::nullopt), IsError("Incompatible type for ErrRespMessage"));

  const std::uint64_t object = NextObject();
  Sql("INSERT INTO integration.results (entity, entity_id, foreign_system, response_message) VALUES"
      " ('contract', $1, 1, NULL)",
      db::Args(object));
  // One NULL answer fails the read of the whole row, with the same text that Scan gives.
  EXPECT_THAT(log_.GetIntegrationMessage(object, "contract", 1), IsError("Incompatible type for ErrRespMessage"));
}

// The version matters only for a procedure: 0 gives the bare name, 1 the main document, and 3 the
// change with its number and sending time. A protocol with version 2 keeps its plain label, and
// "contract" falls to the dash.
TEST_F(IntegrationLogTest, RowsAreLabelledByObjectAndVersion) {
  struct Case {
    std::string object;
    std::uint64_t version;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"procedure", 0, "Процедура"},
      {"procedure", 1, "Процедура (основной документ)"},
      {"procedure", 3, "Процедура (версия изменений №3 от 05.03.2019 14:07:09)"},
      {"protocol", 2, "Протокол"},
      {"proposals", 0, "Получение заявок участников"},
      {"contract", 0, "-"},
  };
  for (const Case& c : cases) {
    PlanIntegrationMessage m;
    m.Object = c.object;
    m.Version = c.version;
    // The time is set for each case, though only the label of a change shows it, with the same
    // clock reading as the +00 input.
    ASSERT_THAT(m.SentAt.ScanTime(std::string_view("2019-03-05 14:07:09+00")), IsOk());
    EXPECT_EQ(m.ReadableType(), c.label) << c.object << " " << c.version;
  }
}

}  // namespace
}  // namespace integration_log_test
