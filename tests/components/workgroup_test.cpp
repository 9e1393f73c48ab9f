// Work groups on the real tables: groups made for new documents from their type's rules, the
// readers over any arrangement of maps, the log rows of a change, importing members under the
// row's lock, and the sweep of repeated ids that leaves a group changed since its read alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/workgroup/workgroup.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace workgroup_test {
namespace {

namespace wg = components::workgroup;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// The same number serves as organisation id, as id of its head unit and as the unit's path: SetUp
// inserts $1 into both id columns. That is why tests write User(kOrg, kOrg, ...) for someone in
// the head unit and User(kOrg, 62001, ...) for someone in the unit below.
constexpr std::uint64_t kOrg = 6200;
constexpr std::uint64_t kOtherOrg = 6201;
// A session of this database waiting on a lock.
constexpr const char* kWaiting =
    "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";

// Goes through the same Scan that reads the column, so a test value has to have the stored shape.
// A failed scan marks the test failed and prints the text, but the call still returns, since the
// expectation does not stop the test.
wg::WgUsers Users(const std::string& json) {
  wg::WgUsers u;
  EXPECT_THAT(u.Scan(json), IsOk()) << json;
  return u;
}

class WorkgroupTest : public testsupport::PgSuite {
 protected:
  // The base comes first because the inserts below need its database. They end in ON CONFLICT DO
  // NOTHING, so units already present from an earlier setup are no error.
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or a skip in the base returns from the base alone. Without this check the
    // inserts would run after a setup that did not finish.
    if (HasFatalFailure() || IsSkipped()) return;
    // head unit 6200 (path "6200") with a unit 62001 below it; the other organisation beside.
    for (auto org : {kOrg, kOtherOrg})
      Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
          " subdivision_path) VALUES ($1, $1, 'Головная', $2::ltree) ON CONFLICT DO NOTHING",
          db::Args(org, std::to_string(org)));
    // The child goes in after its parent because parent_id names it. Its path 6200.62001 continues
    // the parent's path 6200.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
        " subdivision_path, parent_id) VALUES (62001, $1, 'Отдел', '6200.62001', $1) ON CONFLICT DO NOTHING",
        db::Args(kOrg));
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    const std::string v = Value(sql, params);
    EXPECT_NE(v, "<none>") << sql;
    return v == "<none>" ? 0 : std::stoull(v);
  }

  static lib::auth::User User(std::uint64_t org, std::uint64_t unit, const std::string& last) {
    lib::auth::User u;
    // The login is the last name followed by the next sequence value, so two users called "Админ"
    // get different logins. First and middle names are fixed, which makes the full name "Имя Отч "
    // plus the last name; the diff and options tests compare against that text.
    u.UserID =
        Id("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname,"
           " user_middlename, user_lastname) VALUES ($1, $2, $3 || nextval('passport.users_user_id_seq'),"
           " 'Имя', 'Отч', $3) RETURNING user_id",
           db::Args(org, unit, last));
    u.OrganizationID = org;
    return u;
  }

  static std::uint64_t Role(std::uint64_t org, const std::string& name) {
    return Id("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, $2) RETURNING role_id",
              db::Args(org, name));
  }

  // Replaces the user's whole role list in his own organisation and adds nothing to an earlier
  // one. Nothing here ties the roles to that organisation, which lets a test give a user a role of
  // another one.
  static void Grant(const lib::auth::User& u, const std::vector<std::uint64_t>& roles) {
    std::string list = "{";
    // Builds a PostgreSQL array literal: roles 3 and 5 give "{3,5}" once the brace is closed
    // below, and an empty vector gives "{}".
    for (std::size_t i = 0; i < roles.size(); ++i) list += (i ? "," : "") + std::to_string(roles[i]);
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, $3::bigint[])"
        " ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles",
        db::Args(u.UserID, u.OrganizationID, list + "}"));
  }

  // Returns the column as PostgreSQL prints jsonb, with a space after each colon and comma and
  // with its own key order. Expected strings must be written that way, as in [{"3": [4, 9]}]; the
  // spacing of the text that was inserted does not survive.
  static std::string Group(const std::string& kind, std::uint64_t id) {
    return Value(
        "SELECT W.users::text FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
        " WHERE O.object_name = $1 AND O.object_value = $2",
        db::Args(kind, id));
  }

  // A group row of a document of no table, with the lists given.
  static std::uint64_t Row(const std::string& kind, std::uint64_t id, const std::string& users) {
    // The object row has to exist first, since the group refers to its document through object_id
    // and not by kind and number.
    const auto object = Id("SELECT objects.get_object_id($1, $2, true, 0)", db::Args(kind, id));
    return Id("INSERT INTO workgroups.items (object_id, users) VALUES ($1, $2::jsonb) RETURNING id",
              db::Args(object, users));
  }

  // Counts by the exact comment text, so entries written about the same object with another
  // comment stay out. count(*) gives a row even when nothing matches, so a 0 here is a real count.
  static std::uint64_t LogEntries(const std::string& object, std::uint64_t id) {
    return Id(
        "SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O ON O.object_id = E.object_id"
        " WHERE O.object_name = $1 AND O.object_value = $2 AND E.comment = 'Изменение команды документа'",
        db::Args(object, id));
  }

  // Builds a new store at each call, with the event log on the same pool and no firer. The group
  // and its log rows therefore land in the database that the helpers query.
  wg::Store Store() {
    return wg::Store({.pool = Pool(), .firer = std::nullopt, .log = components::event_log::Store(Pool())});
  }
};

TEST(WorkgroupReaders, CombineTheMapsOfAnyArrangement) {
  // the work-group page's layout, the import's layout, and repeated keys
  auto u = Users(R"([{"3": [5, 7]}, {"4": [9]}, {"3": [7, 11], "4": []}])");
  // Role 3 stands in the first map as [5, 7] and in the last as [7, 11]. The union holds 7 once
  // and is in ascending order, which ElementsAre checks along with the contents.
  EXPECT_THAT(u.Union("3"), ElementsAre(5, 7, 11));
  EXPECT_THAT(u.Union("4"), ElementsAre(9));
  EXPECT_THAT(u.Union("8"), IsEmpty());
  EXPECT_TRUE(u.AnyOf("3", 5));
  EXPECT_TRUE(u.AnyOf("3", 11));
  EXPECT_FALSE(u.AnyOf("4", 5));
  EXPECT_THAT(u.Last("3"), ::testing::Optional(ElementsAre(7, 11)));
  EXPECT_THAT(u.Last("4"), ::testing::Optional(IsEmpty()));  // the last map holding the key wins
  // An absent key gives no value, while role 4 above gives an empty list: its last map says [],
  // even though an earlier one lists 9. Callers can tell "emptied" from "never mentioned".
  EXPECT_EQ(u.Last("8"), std::nullopt);
}

TEST(WorkgroupReaders, RefuseColumnsOfAnotherShape) {
  wg::WgUsers u;
  EXPECT_THAT(u.Scan(std::nullopt), IsError("Incompatible type for wgUsers"));
  wg::Rules r;
  EXPECT_THAT(r.Scan(std::nullopt), IsError("Incompatible type for rules"));
  // In order: an object where the array belongs, a key that is no number, a negative id, text in
  // place of a list, JSON cut short, and a list where a map belongs. All of these are refused as
  // invalid input.
  for (const char* bad : {"{}", R"([{"x": [1]}])", R"([{"3": [-1]}])", R"([{"3": "5"}])", "[", R"([[1]])"})
    EXPECT_THAT(u.Scan(std::string(bad)), IsErrorCode(base::Code::kInvalid)) << bad;
}

// Each case compares the log rows for an old and a new column value. A row carries the role's name
// as label and the members' full names joined by ", ", in list order.
TEST_F(WorkgroupTest, DiffOfMemberListsFollowsTheEdgeCases) {
  const auto role = Role(kOrg, "Куратор");
  const auto r = std::to_string(role);
  const auto a = User(kOrg, kOrg, "Аверин"), b = User(kOrg, kOrg, "Белов"), c = User(kOrg, kOrg, "Волков");
  const auto A = std::to_string(a.UserID), B = std::to_string(b.UserID), C = std::to_string(c.UserID);
  const std::string na = "Имя Отч Аверин", nb = "Имя Отч Белов", nc = "Имя Отч Волков";
  struct Case {
    std::string name, old_users, new_users;
    std::vector<lib::event_log::Row> rows;
  };
  // Expected rows give the new names before the old ones. In "changed list", [A,B] becomes [B,C],
  // so the row reads "B, C" and then "A, B". A repeated id alone makes no row, nor does a role
  // missing from the new value or an id without a role record. A role held in two old maps still
  // gives one row.
  const std::vector<Case> cases{
      {"changed list",
       "[{\"" + r + "\": [" + A + "," + B + "]}]",
       "[{\"" + r + "\": [" + B + "," + C + "]}]",
       {{"Куратор", nb + ", " + nc, na + ", " + nb}}},
      {"new role", "[]", "[{\"" + r + "\": [" + A + "]}]", {{"Куратор", na, ""}}},
      {"repeat only", "[{\"" + r + "\": [" + A + "]}]", "[{\"" + r + "\": [" + A + "," + A + "]}]", {}},
      {"role removed whole", "[{\"" + r + "\": [" + A + "]}]", "[]", {}},
      {"unchanged", "[{\"" + r + "\": [" + A + "]}]", "[{\"" + r + "\": [" + A + "]}]", {}},
      {"two maps pair twice",
       "[{\"" + r + "\": [" + A + "]}, {\"" + r + "\": [" + A + "]}]",
       "[{\"" + r + "\": [" + B + "]}]",
       {{"Куратор", nb, na}}},
      {"unknown role", "[{\"999999\": [" + A + "]}]", "[{\"999999\": [" + B + "]}]", {}},
  };
  auto store = Store();
  for (const auto& tc : cases) {
    auto rows = store.WGDiff(Users(tc.old_users), Users(tc.new_users));
    // Fatal, because the loop below indexes both lists by the same i and must not run past the
    // shorter one.
    ASSERT_EQ(rows.size(), tc.rows.size()) << tc.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Label, tc.rows[i].Label) << tc.name;
      EXPECT_EQ(rows[i].CurrentValue, tc.rows[i].CurrentValue) << tc.name;
      EXPECT_EQ(rows[i].LastValue, tc.rows[i].LastValue) << tc.name;
    }
  }
}

TEST_F(WorkgroupTest, ReadsAGroupByKindWithLotsReadThroughTheirProcedure) {
  auto store = Store();
  const auto proc = Id("INSERT INTO procedure_1.procedures (organization_id) VALUES ($1) RETURNING id", db::Args(kOrg));
  const auto lot = Id("INSERT INTO procedure_1.lots (procedure_id) VALUES ($1) RETURNING id", db::Args(proc));
  // An update is enough because inserting the procedure above has already made its group row. The
  // check of role 3 further down would fail if there were no row to update.
  Sql("UPDATE workgroups.items SET users = '[{\"3\": [5]}]' WHERE object_id ="
      " (SELECT object_id FROM objects.object WHERE object_name = 'procedure' AND object_value = $1)",
      db::Args(proc));

  auto read = store.DocumentWorkGroup("procedure_lot", lot);
  ASSERT_THAT(read, IsOk());
  // The lot was asked for, but the record names the procedure and its id. A caller that saves this
  // record therefore addresses the procedure's group.
  EXPECT_EQ(read->Entity, "procedure");
  EXPECT_EQ(read->EntityId, proc);
  ASSERT_TRUE(read->Users.has_value());
  EXPECT_TRUE(read->Users->AnyOf("3", 5));
  // the lot itself has no group, and a lot without a row is an error, not an empty group
  EXPECT_THAT(store.IsUserInRole("procedure_lot", lot, 3, 5), ::testing::Optional(false));
  // Unlike DocumentWorkGroup, the role check does not go from lot to procedure: user 5 in role 3
  // is true here and false for the lot above. Optional also requires that the call itself
  // succeeded.
  EXPECT_THAT(store.IsUserInRole("procedure", proc, 3, 5), ::testing::Optional(true));
  EXPECT_THAT(store.IsUserInRole("procedure", proc, 3, 6), ::testing::Optional(false));
  EXPECT_THAT(store.DocumentWorkGroup("procedure_lot", lot + 1000), IsErrorCode(base::Code::kNotFound));

  // A document without a group is a normal answer: success, id 0 and no Users value. That differs
  // from a group whose stored list is empty, and from the missing lot above, which is an error.
  auto none = store.DocumentWorkGroup("demand", 987654);
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->ID, 0u);
  EXPECT_FALSE(none->Users.has_value());
  EXPECT_THAT(store.IsUserInRole("demand", 987654, 3, 5), ::testing::Optional(false));
}

TEST_F(WorkgroupTest, NewDocumentsGetTheirGroupFromTheirTypesRules) {
  const auto head = User(kOrg, kOrg, "Начальник");
  Sql("UPDATE subdivisions.subdivisions SET shef_id = $1 WHERE subdivision_id = $2", db::Args(head.UserID, kOrg));
  const auto creator = User(kOrg, 62001, "Автор");  // his unit has no head: the one above answers
  const auto keeper = User(kOrg, kOrg, "Хранитель"), gone = User(kOrg, kOrg, "Уволен");
  const auto stranger = User(kOtherOrg, kOtherOrg, "Чужой");
  // The declarators are evaluated from left to right, so the role ids rise in this order. The
  // expected group lists its maps in that order too.
  const auto r_none = Role(kOrg, "Никто"), r_creator = Role(kOrg, "Автор"), r_chief = Role(kOrg, "Шеф"),
             r_all = Role(kOrg, "Все"), foreign = Role(kOtherOrg, "Чужая");
  Grant(keeper, {r_all});
  Grant(gone, {r_all});
  // The role belongs to the first organisation, so nothing but the user's own organisation can
  // keep him out of the group. The deleted user above holds the same role and must be left out as
  // well.
  Grant(stranger, {r_all});
  Sql("UPDATE passport.users SET is_deleted = true WHERE user_id = $1", db::Args(gone.UserID));
  auto rule = [](std::uint64_t role, const std::string& alias) {
    return "\"" + std::to_string(role) + "\": {\"RuleAlias\": \"" + alias +
           "\", \"Changable\": false, \"Imported\": false}";
  };
  // The rules are written in a different order from the expected result, to show that the group
  // follows ascending role ids. "nobody" matches no kind of member and gives an empty list, and
  // the role of the other organisation must not appear at all.
  const std::string rules = "{" + rule(r_all, "all") + "," + rule(r_chief, "creators_chief") + "," +
                            rule(r_creator, "creator") + "," + rule(r_none, "nobody") + "," + rule(foreign, "all") +
                            "}";
  for (const char* kind : {"demand", "contract", "procedure"})
    Sql("SELECT configurator.save_workgroup_rules(0, $1, 41, $2)", db::Args(std::string(kind), rules));

  const auto demand =
      Id("INSERT INTO demand.items (template_id, user_id, organization_id) VALUES (41, $1, $2) RETURNING id",
         db::Args(creator.UserID, kOrg));
  // One map per role: "nobody" gives [], "creator" the author, "creators_chief" the head of unit
  // 6200, since 62001 has none, and "all" the keeper alone.
  const std::string expected = "[{\"" + std::to_string(r_none) + "\": []}, {\"" + std::to_string(r_creator) + "\": [" +
                               std::to_string(creator.UserID) + "]}, {\"" + std::to_string(r_chief) + "\": [" +
                               std::to_string(head.UserID) + "]}, {\"" + std::to_string(r_all) + "\": [" +
                               std::to_string(keeper.UserID) + "]}]";
  EXPECT_EQ(Group("demand", demand), expected);

  const auto contract =
      Id("INSERT INTO contracts.contracts (template_id, user_id, organization_id) VALUES (41, $1, $2)"
         " RETURNING contracts_id",
         db::Args(creator.UserID, kOrg));
  EXPECT_EQ(Group("contract", contract), expected);

  // a plan item follows the procedure rules of its template
  const auto item =
      Id("INSERT INTO gpz.gpz_items (organization_id, user_id, meta_info) VALUES ($1, $2, '{\"template_id\": 41}')"
         " RETURNING id",
         db::Args(kOrg, creator.UserID));
  // Rules were saved for demand, contract and procedure, not for gpz_item. An equal group here can
  // come from the procedure rules alone, with the template number taken from meta_info.
  EXPECT_EQ(Group("gpz_item", item), expected);

  // nobody heads the creator's units: the chief's list is empty
  Sql("UPDATE subdivisions.subdivisions SET shef_id = NULL WHERE organization_id = $1", db::Args(kOrg));
  // A new document is needed because the groups made above were filled while the unit still had a
  // head.
  const auto later =
      Id("INSERT INTO demand.items (template_id, user_id, organization_id) VALUES (41, $1, $2) RETURNING id",
         db::Args(creator.UserID, kOrg));
  EXPECT_THAT(Group("demand", later), ::testing::HasSubstr("\"" + std::to_string(r_chief) + "\": []"));

  // a type without rules gives an empty group row
  const auto bare =
      Id("INSERT INTO demand.items (template_id, user_id, organization_id) VALUES (42, $1, $2) RETURNING id",
         db::Args(creator.UserID, kOrg));
  // "[]" shows that a row was made. Template 42 has no saved rules, so there is no role to list.
  EXPECT_EQ(Group("demand", bare), "[]");
}

// Four threads save the same group, none of them knowing a row id. One row must remain and no save
// may fail, so a thread that loses the race has to go on with the row the winner made.
TEST_F(WorkgroupTest, ConcurrentSavesOfANewGroupMakeOneRow) {
  const auto actor = User(kOrg, kOrg, "Админ");
  auto store = Store();
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates under them. Each thread writes
  // its own element and the results are read after the joins, which makes a lock unnecessary.
  std::vector<base::Result<>> results(4, base::Result<>{});
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      wg::Workgroup w{.ID = 0,
                      .ObjectId = 0,
                      .Entity = "demand",
                      .EntityId = 777001,
                      .Users = Users("[{\"3\": [" + std::to_string(actor.UserID) + "]}]")};
      results[i] = store.SaveDocumentWorkGroup(w, actor);
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_THAT(r, IsOk());
  EXPECT_EQ(Value("SELECT count(*) FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
                  " WHERE O.object_name = 'demand' AND O.object_value = 777001"),
            "1");
  // Four entries for one row: the saves that found the row already there are logged too, although
  // they bring the same list.
  EXPECT_EQ(LogEntries("demand", 777001), 4u);

  // a kind that has no documents of its own gets no row
  wg::Workgroup other{.ID = 0, .ObjectId = 0, .Entity = "passport", .EntityId = 5, .Users = wg::WgUsers{}};
  EXPECT_THAT(store.SaveDocumentWorkGroup(other, actor), IsErrorCode(base::Code::kInvalid));
}

TEST_F(WorkgroupTest, SaveRefusesAnotherDocumentsRowAndUnstorableIds) {
  const auto actor = User(kOrg, kOrg, "Админ");
  const auto mine = Row("demand", 880001, "[]");
  Row("demand", 880002, "[{\"3\": [1]}]");
  auto store = Store();
  // the row id names the first document's group, the record another document
  wg::Workgroup w{.ID = mine, .ObjectId = 0, .Entity = "demand", .EntityId = 880002, .Users = Users("[]")};
  EXPECT_THAT(store.SaveDocumentWorkGroup(w, actor), IsErrorCode(base::Code::kNotFound));
  EXPECT_EQ(Group("demand", 880002), R"([{"3": [1]}])");
  // Now the row id and the document agree, so the refusals that follow can come from the member
  // ids alone.
  w.EntityId = 880001;
  // This is 2^63, one more than a signed 64-bit column can hold. Scan accepts it as an unsigned
  // number, so the save has to refuse it; the same goes for the 0 below.
  w.Users = Users(R"([{"3": [9223372036854775808]}])");
  EXPECT_THAT(store.SaveDocumentWorkGroup(w, actor), IsErrorCode(base::Code::kInvalid));
  w.Users = Users(R"([{"3": [0]}])");
  EXPECT_THAT(store.SaveDocumentWorkGroup(w, actor), IsErrorCode(base::Code::kInvalid));
}

TEST_F(WorkgroupTest, ImportCopiesImportedRolesIntoEveryMap) {
  const auto actor = User(kOrg, kOrg, "Админ");
  auto store = Store();
  // The target keeps roles 1 and 2 in separate maps, while the source holds both in one. The
  // import has to work by role and not by position in the array.
  const auto target = Row("contract", 990001, R"([{"1": [3]}, {"2": [4]}])");
  Row("procedure", 990002, R"([{"2": [8], "1": [6]}])");
  wg::WgConfig config;
  config.Rules.Map["2"] = {.RuleAlias = "all", .Changable = false, .Imported = true};
  config.Rules.Map["1"] = {.RuleAlias = "creator", .Changable = true, .Imported = false};
  ASSERT_THAT(store.SaveWorkGroupRules("contract", 55, config), IsOk());

  // 990003 has no group, and the import must pass over it without failing. Role 2 is marked as
  // imported, so 8 joins 4 in both maps, even in the first, which had no key "2". Role 1 is not,
  // so 6 stays out.
  ASSERT_THAT(store.AppendByRefs("procedure", "contract", {990002, 990003}, 990001, 55, actor), IsOk());
  auto read = store.DocumentWorkGroup("contract", 990001);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->ID, target);
  ASSERT_TRUE(read->Users.has_value());
  ASSERT_EQ(read->Users->Maps.size(), 2u);
  EXPECT_THAT(read->Users->Maps[0].at("2"), UnorderedElementsAre(4, 8));
  EXPECT_THAT(read->Users->Maps[1].at("2"), UnorderedElementsAre(4, 8));
  EXPECT_THAT(read->Users->Maps[0].at("1"), ElementsAre(3));  // not imported

  // no imported role: the target is still saved and logged
  ASSERT_THAT(store.AppendByRefs("procedure", "contract", {990002}, 990001, 56, actor), IsOk());
  EXPECT_EQ(LogEntries("contract", 990001), 2u);

  // a plan item reads the rules stored under "procedure"
  Row("gpz_item", 990004, R"([{"2": []}])");
  ASSERT_THAT(store.SaveWorkGroupRules("procedure", 57, config), IsOk());
  ASSERT_THAT(store.AppendByRefs("procedure", "gpz_item", {990002}, 990004, 57, actor), IsOk());
  EXPECT_EQ(Group("gpz_item", 990004), R"([{"2": [8]}])");
}

// The test holds the target's row while an import runs, changes it and lets go. An import that
// merged into a copy read before the lock would write back [4, 8] and lose the 12.
TEST_F(WorkgroupTest, ImportMergesAChangeMadeWhileItWaitedForTheRow) {
  const auto actor = User(kOrg, kOrg, "Админ");
  auto store = Store();
  const auto target = Row("contract", 991001, R"([{"2": [4]}])");
  Row("procedure", 991002, R"([{"2": [8]}])");
  wg::WgConfig config;
  config.Rules.Map["2"] = {.RuleAlias = "all", .Changable = false, .Imported = true};
  ASSERT_THAT(store.SaveWorkGroupRules("contract", 58, config), IsOk());

  // BEGIN, the lock, the update and COMMIT must run on one session, so the connection is kept for
  // the whole exchange. The import and the polling query use others from the pool.
  auto holder = Pool().Acquire();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Exec("BEGIN"));
  ASSERT_TRUE(holder->Exec("SELECT 1 FROM workgroups.items WHERE id = $1 FOR UPDATE", db::Args(target)));
  // Starts as a failure, so the check after the join passes only if the import assigned its own
  // result.
  base::Result<> imported = base::Fail(base::Code::kInternal, "not run");
  std::thread t([&] { imported = store.AppendByRefs("procedure", "contract", {991002}, 991001, 58, actor); });
  // the import waits on the row; a save lands meanwhile
  for (int i = 0; i < 200 && Value(kWaiting) == "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(holder->Exec("UPDATE workgroups.items SET users = '[{\"2\": [4, 12]}]' WHERE id = $1", db::Args(target)));
  ASSERT_TRUE(holder->Exec("COMMIT"));
  t.join();
  ASSERT_THAT(imported, IsOk());
  auto read = store.DocumentWorkGroup("contract", 991001);
  ASSERT_THAT(read, IsOk());
  // 4 was there from the start, 12 came with the save made during the wait, and 8 came from the
  // source.
  EXPECT_THAT(read->Users->Union("2"), ElementsAre(4, 8, 12));
}

TEST_F(WorkgroupTest, SweepRemovesRepeatsAndLeavesAGroupSavedSinceItsRead) {
  const auto actor = User(kOrg, kOrg, "Админ");
  auto store = Store();
  Row("demand", 992001, R"([{"3": [4, 4, 9]}])");
  const auto raced = Row("demand", 992002, R"([{"3": [5, 5]}])");
  Row("demand", 992003, R"([{"3": [6]}])");

  // The simulated run counts the two groups with repeats and writes nothing, as the unchanged [4,
  // 4, 9] shows. The third group has no repeat and is not counted.
  auto simulated = store.CleanDoubleUsersInWGs(true, actor);
  EXPECT_EQ(simulated.corrected, 2u);
  EXPECT_EQ(Group("demand", 992001), R"([{"3": [4, 4, 9]}])");

  // the sweep reads both groups, then waits on the second while a save replaces it
  auto holder = Pool().Acquire();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Exec("BEGIN"));
  ASSERT_TRUE(holder->Exec("SELECT 1 FROM workgroups.items WHERE id = $1 FOR UPDATE", db::Args(raced)));
  wg::SweepReport report;
  std::thread t([&] { report = store.CleanDoubleUsersInWGs(false, actor); });
  // Waiting for the sweep to block makes sure it has already read [5, 5] when the row changes
  // below. An earlier change would be read as the current value and corrected.
  for (int i = 0; i < 200 && Value(kWaiting) == "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(
      holder->Exec("UPDATE workgroups.items SET users = '[{\"3\": [5, 5, 7]}]' WHERE id = $1", db::Args(raced)));
  ASSERT_TRUE(holder->Exec("COMMIT"));
  t.join();
  // A skipped group does not make the sweep incomplete: the first group is corrected, the second
  // is skipped, and the run still counts as finished.
  EXPECT_TRUE(report.complete);
  EXPECT_EQ(report.corrected, 1u);
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_EQ(Group("demand", 992001), R"([{"3": [4, 9]}])");
  EXPECT_EQ(Group("demand", 992002), R"([{"3": [5, 5, 7]}])");  // the save made in between stands
  // One entry after two runs: the simulated one logged nothing for this group.
  EXPECT_EQ(LogEntries("demand", 992001), 1u);
}

TEST_F(WorkgroupTest, OptionsListLiveMembersByNameWithSignedIds) {
  auto store = Store();
  // Белов is created first and gets the lower id, so finding Аверин first below shows an order by
  // name and not by id or by place in the group.
  const auto b = User(kOrg, kOrg, "Белов"), a = User(kOrg, kOrg, "Аверин"), gone = User(kOrg, kOrg, "Уволен");
  Sql("UPDATE passport.users SET is_deleted = true WHERE user_id = $1", db::Args(gone.UserID));
  Row("procedure", 993001,
      "[{\"3\": [" + std::to_string(b.UserID) + "," + std::to_string(gone.UserID) + "]}, {\"4\": [" +
          std::to_string(a.UserID) + "]}]");
  auto all = store.DocumentWGUsersOptions("procedure", 993001);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name, "Имя Отч Аверин");
  EXPECT_TRUE(all[0].Value.is_number_integer());
  EXPECT_EQ(all[0].Value.get<std::int64_t>(), static_cast<std::int64_t>(a.UserID));
  // Аверин is listed under role 4 and drops out. The deleted user is listed under role 3, but
  // stays out here as well.
  auto by_role = store.DocumentWGUsersOptionsByRoles("procedure", 993001, {3});
  ASSERT_EQ(by_role.size(), 1u);
  EXPECT_EQ(by_role[0].Name, "Имя Отч Белов");
  // An empty role list selects nobody; it does not mean "no filter".
  EXPECT_THAT(store.DocumentWGUsersOptionsByRoles("procedure", 993001, {}), IsEmpty());

  // the groups that list a user, found through the member index
  auto groups = store.GroupsOfUser(a.UserID, 10);
  ASSERT_THAT(groups, IsOk());
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].Entity, "procedure");
  EXPECT_EQ((*groups)[0].EntityId, 993001u);
}

TEST_F(WorkgroupTest, RulesOfAKindAndTemplateAreMadeOnFirstSave) {
  auto store = Store();
  // Rules that were never saved read as success with id 0 and an empty map. Saving that same
  // record makes the row, and the next read returns its id.
  auto empty = store.WorkGroup("demand", 77);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->ID, 0u);
  EXPECT_THAT(empty->Rules.Map, IsEmpty());
  empty->Rules.Map["5"] = {.RuleAlias = "creator", .Changable = false, .Imported = true};
  ASSERT_THAT(store.SaveWorkGroupRules("demand", 77, *empty), IsOk());
  auto saved = store.WorkGroup("demand", 77);
  ASSERT_THAT(saved, IsOk());
  EXPECT_NE(saved->ID, 0u);
  EXPECT_EQ(saved->Rules.Map.at("5"), (wg::Rule{.RuleAlias = "creator", .Changable = false, .Imported = true}));
  // the row belongs to its kind and template: an id of another template is refused
  EXPECT_THAT(store.SaveWorkGroupRules("demand", 78, *saved), IsErrorCode(base::Code::kNotFound));
  // Still id 0: the refused save made no row for template 78.
  EXPECT_THAT(store.WorkGroup("demand", 78), ::testing::Optional(::testing::Field(&wg::WgConfig::ID, 0u)));
}

}  // namespace
}  // namespace workgroup_test
