// Task assignees: the first assignees by the template's rule, reassignment with its feed
// lines and rights, the limit on reassignment and the receiver restrictors, on real groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "components/personal_tasks/feed/feed.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "support/matchers.h"
#include "task_notices_fixture.h"

namespace task_assignees_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

// Drives the task engine against rows in the test database and checks who becomes an assignee,
// which rights and feed lines follow, and whom a reassignment may pick. A test usually registers
// people and a document group, inserts a task row, reads it back through the engine and hands that
// object to one operation. The engine changes the passed object in place, so the assertions look
// at it and at the feed read from storage. The tests share one organisation but use document
// numbers that do not overlap, which keeps their groups apart.
constexpr std::uint64_t kOrg = 6410;

class TaskAssignees : public task_notices_fixture::NoticesSuite {
 protected:
  // The letters carry no fixed role: tests hand out roles through Group, so a holds role 3 in one
  // test and role 2 in another.
  struct People {
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
  };
  // The organisation is registered before the people who belong to it. A braced list is evaluated
  // left to right, so the people are created in the order a, b, c, d.
  static People Staff() {
    Organisation(kOrg);
    return {Person(kOrg, "Анна", "Арсеньева", ""), Person(kOrg, "Борис", "Белов", ""),
            Person(kOrg, "Вера", "Волкова", ""), Person(kOrg, "Глеб", "Громов", "")};
  }
  // A task row on the parent with the settings, read back as the engine reads it.
  static tasks2::Task2 Task(const std::string& parent, std::uint64_t parent_id, const std::string& meta,
                            const std::string& rights = "{}") {
    const auto id =
        Insert({.org = kOrg, .parent_object = parent, .parent_object_id = parent_id, .rights = rights, .meta = meta});
    // Going through the engine means the settings under test are the ones parsed from the stored
    // JSON, not a struct filled by hand.
    auto task = Wired()->GetAnyTask(id);
    // ASSERT macros cannot be used in a function that returns a value, so a failed read is
    // recorded here and a blank task is returned instead of dereferencing an empty result.
    EXPECT_TRUE(task.has_value());
    return task ? *task : tasks2::Task2{};
  }
  // Reads the stored feed, not anything held on the task object. A failed read is recorded and
  // gives an empty list, so a later size check fails too.
  static std::vector<components::personal_tasks::feed::Message> Lines(std::uint64_t task) {
    auto lines = components::personal_tasks::feed::Store(Pool()).Feed(task, 0);
    EXPECT_TRUE(lines.has_value());
    return lines ? *lines : std::vector<components::personal_tasks::feed::Message>{};
  }
  // Keeps the order of the options; callers compare without order because the restrictors are not
  // held to one.
  static std::vector<std::uint64_t> Ids(const std::vector<lib::jvezede::Options>& options) {
    std::vector<std::uint64_t> out;
    for (const auto& o : options) out.push_back(o.Value.get<std::uint64_t>());
    return out;
  }
};

TEST_F(TaskAssignees, DefaultAssigneesByRule) {
  const auto p = Staff();
  auto engine = Wired();
  // Starts with a comma because it is pasted after the assignees object, giving {"assignees":
  // {...},"organization_id": 6410}.
  const std::string org = ",\"organization_id\": " + std::to_string(kOrg);
  // Role 3 lists a in two maps and b in one.
  Group("demand", 64101,
        R"([{"3": [)" + std::to_string(p.a) + R"(], "4": [)" + std::to_string(p.c) + R"(]}, {"3": [)" +
            std::to_string(p.a) + "," + std::to_string(p.b) + "]}]");
  struct Case {
    std::string name;
    std::uint64_t parent;
    std::string rule;
    std::vector<std::uint64_t> want;
    std::string error;  // "" for none
  };
  // A role rule that finds nobody is an error, while the "none" rule and a missing rule succeed
  // with an empty list. Both leave no assignees, so only the returned result tells them apart.
  const std::vector<Case> cases = {
      {"role 3 over two maps", 64101, R"({"rule": "role", "Context": [3]})", {p.a, p.b}, ""},
      {"role on a document without a group", 64199, R"({"rule": "role", "Context": [3]})", {}, "NO_ASSIGNEE"},
      {"a role nobody holds", 64101, R"({"rule": "role", "Context": [9]})", {}, "NO_ASSIGNEE"},
      {"users as listed", 64101, R"({"rule": "user", "Context": [)" + std::to_string(p.d) + "]}", {p.d}, ""},
      {"none", 64101, R"({"rule": "none", "Context": [3]})", {}, ""},
      {"empty", 64101, R"({"Context": [3]})", {}, ""},
  };
  for (const auto& c : cases) {
    auto task = Task("demand", c.parent, "{\"assignees\": " + c.rule + org + "}");
    auto done = engine->DefaultAssignees(task, {});
    if (c.error.empty())
      EXPECT_THAT(done, IsOk()) << c.name;
    else
      EXPECT_THAT(done, IsError(c.error)) << c.name;
    // Checked for the refused cases as well: an error must leave the list empty.
    EXPECT_THAT(task.Assignees, UnorderedElementsAreArray(c.want)) << c.name;
    const auto lines = Lines(task.ID);
    // One feed line per assignee: two for role 3, one for the listed user, none for refusals and
    // empty rules.
    ASSERT_EQ(lines.size(), c.want.size()) << c.name;
    for (const auto& line : lines) {
      // Default assignment has no acting person, so its lines are signed with the name and zero id
      // that AutomaticUser() returns.
      EXPECT_EQ(line.User.UserLastname, "TOLM") << c.name;
      EXPECT_EQ(line.User.UserID, 0u) << c.name;
      EXPECT_THAT(line.Feed, ::testing::EndsWith("назначен исполнителем")) << c.name;
    }
  }
}

TEST_F(TaskAssignees, ReassignmentWritesLinesAndRights) {
  const auto p = Staff();
  auto engine = Wired();
  auto acting = User(p.d, kOrg);
  // A surname set by hand lets the feed check below tell the acting user's lines from automatic
  // ones.
  acting.UserLastname = "Громов";
  const std::string a = std::to_string(p.a), c = std::to_string(p.c);
  struct Case {
    std::string name;
    std::string meta;
    std::vector<std::string> want_new;  // the entry of c, who had none
  };
  // right_view is in each row. use_chat adds right_feed, and manual_assign_restrict takes away
  // right_assign; the last row shows that the two settings work independently.
  const std::vector<Case> cases = {
      {"plain", "{}", {"right_view", "right_assign"}},
      {"chat", R"({"components": {"use_chat": true}})", {"right_view", "right_feed", "right_assign"}},
      {"assigning restricted", R"({"manual_assign_restrict": true})", {"right_view"}},
      {"assigning restricted, chat",
       R"({"manual_assign_restrict": true, "components": {"use_chat": true}})",
       {"right_view", "right_feed"}},
  };
  // Incremented before use, so the cases run on documents 64111 to 64114.
  std::uint64_t doc = 64110;
  for (const auto& k : cases) {
    auto meta = nlohmann::json::parse(k.meta);
    // Added here so that the table shows only the settings that matter to a case.
    meta["organization_id"] = kOrg;
    auto task = Task("demand", ++doc, meta.dump());
    ASSERT_THAT(engine->Assign(task, {p.a, p.b}, acting), IsOk()) << k.name;
    // The first assignment writes lines of its own; counting them lets the checks below look at
    // the second one alone.
    const auto before = Lines(task.ID).size();
    ASSERT_THAT(engine->Assign(task, {p.b, p.c}, acting), IsOk()) << k.name;
    EXPECT_THAT(task.Assignees, ElementsAre(p.b, p.c)) << k.name;
    // Two records after going from a, b to b, c: the records are replaced along with the list, not
    // appended to it.
    ASSERT_EQ(task.AssigneesMeta.size(), 2u) << k.name;
    auto lines = Lines(task.ID);
    // Only the difference is written: b is in both lists and gets no line, so the change adds two,
    // the newcomer first and then the one who left.
    ASSERT_EQ(lines.size(), before + 2) << k.name;
    EXPECT_EQ(lines[before].Feed, "Пользователь Вера И. Волкова назначен исполнителем") << k.name;
    EXPECT_EQ(lines[before + 1].Feed, "Пользователь Анна И. Арсеньева перестал быть исполнителем") << k.name;
    EXPECT_EQ(lines[before].User.UserLastname, "Громов") << k.name;
    // The one who left keeps his entry; the newcomer gets the assignee labels.
    EXPECT_TRUE(task.RightsMatrix.contains(a)) << k.name;
    // The vectors are compared whole, so label order counts. If c had no entry, operator[] would
    // create an empty one and the check would fail without a crash.
    EXPECT_EQ(task.RightsMatrix[c], k.want_new) << k.name;
  }
}

TEST_F(TaskAssignees, ExistingEntriesGainOnlyTheAssignRight) {
  const auto p = Staff();
  auto engine = Wired();
  const std::string a = std::to_string(p.a);
  // a is a visibility user (role 7) and also had the assign label already.
  Group("demand", 64120, "[{\"7\": [" + a + "]}]");
  auto task =
      Task("demand", 64120,
           R"({"visibility": [7], "components": {"use_chat": true}, "organization_id": )" + std::to_string(kOrg) + "}");
  // a is listed twice on purpose: the second pass must not add another right_assign.
  ASSERT_THAT(engine->Assign(task, {p.a, p.a}, tasks2::AutomaticUser()), IsOk());
  EXPECT_THAT(task.RightsMatrix[a], ElementsAre("right_view", "right_feed", "right_assign"));
  // An entry without view or feed gets neither.
  tasks2::Task2 other;
  // Chat is on, so a missing right_feed below comes from the entry lacking right_view and
  // right_feed, not from the setting.
  other.MetaInfo.Components["use_chat"] = true;
  other.RightsMatrix["5"] = {"right_edit", "right_assign"};
  // Works on the object alone, without a database. The matrix is keyed by the user id as decimal
  // text, so user 5 is entry "5".
  tasks2::UpdAssigneeRights(other, 5);
  EXPECT_THAT(other.RightsMatrix["5"], ElementsAre("right_edit", "right_assign"));
}

TEST_F(TaskAssignees, UnknownUsersKeepRightsWithoutRecordsAndAFailedLookupChangesNothing) {
  const auto p = Staff();
  auto engine = Wired();
  auto task = Task("demand", 64130, R"({"organization_id": )" + std::to_string(kOrg) + "}");
  // 999999999 is nobody; the other organisation's user has no record here either.
  Organisation(kOrg + 1);
  const auto stranger = Person(kOrg + 1, "Чужой", "Человек", "");
  ASSERT_THAT(engine->Assign(task, {p.a, 999999999, stranger}, tasks2::AutomaticUser()), IsOk());
  EXPECT_THAT(task.Assignees, ElementsAre(p.a, 999999999, stranger));
  // Three assignees but one record, so AssigneesMeta cannot be matched to Assignees by index. The
  // feed has one line for the same reason.
  ASSERT_EQ(task.AssigneesMeta.size(), 1u);
  EXPECT_TRUE(task.RightsMatrix.contains("999999999"));
  EXPECT_EQ(Lines(task.ID).size(), 1u);

  // A passport that fails leaves the task as it was.
  auto broken = tasks2::Engine::New({.pool = Pool(),
                                     .work_groups = nullptr,
                                     .passport_users = [](std::uint64_t, const std::vector<std::uint64_t>&)
                                         -> base::Result<std::vector<tasks2::PassportUser>> {
                                       return base::Fail(base::Code::kUnavailable, "passport away");
                                     }});
  ASSERT_TRUE(broken.has_value());
  // Assign changes its argument, so a copy is needed to show that the failed lookup came before
  // any change to the list or the rights.
  const auto before = task;
  EXPECT_THAT((*broken)->Assign(task, {p.b}, tasks2::AutomaticUser()), IsErrorCode(base::Code::kUnavailable));
  EXPECT_EQ(task.Assignees, before.Assignees);
  EXPECT_EQ(task.RightsMatrix, before.RightsMatrix);
}

TEST_F(TaskAssignees, ReassignmentLimit) {
  const auto p = Staff();
  auto engine = Wired();
  Group("demand", 64140,
        "[{\"2\": [" + std::to_string(p.a) + "]}, {\"2\": [" + std::to_string(p.b) + "], \"5\": [" +
            std::to_string(p.c) + "]}]");
  struct Case {
    std::string name;
    std::uint64_t doc;
    std::string rule;
    std::vector<std::uint64_t> users;
    bool restricted;
    std::string error;
  };
  // Role 2 is gathered over both maps, giving a and b but not c, who holds role 5. A role rule
  // without holders reports an error with Restricted false, so a caller reading only that flag
  // would take it for no limit.
  const std::vector<Case> cases = {
      {"role 2", 64140, R"({"rule": "role", "Context": [2]})", {p.a, p.b}, true, ""},
      {"role 9 held by nobody", 64140, R"({"rule": "role", "Context": [9]})", {}, false, "NO_ASSIGNEE"},
      {"no group", 64149, R"({"rule": "role", "Context": [2]})", {}, false, "NO_ASSIGNEE"},
      {"users rule does not limit", 64140, R"({"rule": "user", "Context": [1]})", {}, false, ""},
      {"none", 64140, R"({"rule": "none"})", {}, false, ""},
  };
  for (const auto& c : cases) {
    auto task = Task("demand", c.doc, "{\"assignees_restrict\": " + c.rule + "}");
    auto limit = engine->RestrictAssigneesToUsers(task);
    EXPECT_THAT(limit.Users, UnorderedElementsAreArray(c.users)) << c.name;
    EXPECT_EQ(limit.Restricted, c.restricted) << c.name;
    // An absent error becomes "" so that it compares with the table's "none" value.
    EXPECT_EQ(limit.Error ? limit.Error->Text() : "", c.error) << c.name;
  }
}

TEST_F(TaskAssignees, ReceiverRestrictors) {
  const auto p = Staff();
  const auto e = Person(kOrg, "Дарья", "Дронова", "");
  auto engine = Wired();
  auto s = [](std::uint64_t id) { return std::to_string(id); };
  // a holds role 2, b role 1, c role 4, d role 9, e role 19.
  Group("demand", 64150,
        "[{\"2\": [" + s(p.a) + "], \"1\": [" + s(p.b) + "]}, {\"4\": [" + s(p.c) + "], \"9\": [" + s(p.d) +
            "], \"19\": [" + s(e) + "]}]");
  // A lot's tasks read the group of its procedure.
  Group("procedure", 64151, "[{\"1\": [" + s(p.b) + "], \"9\": [" + s(p.d) + "], \"4\": [" + s(p.c) + "]}]");
  // Everyone in the demand's group, which is the answer when no restriction applies.
  const std::vector<std::uint64_t> all = {p.a, p.b, p.c, p.d, e};
  struct Case {
    std::string name;
    std::string receiver;
    std::string parent;
    std::uint64_t parent_id;
    std::uint64_t user;
    std::vector<std::uint64_t> want;
  };
  // With a acting, 7 and 24 keep roles 2, 1 and 4, and 219 keeps role 19 only; a user outside role
  // 2 gets the full group. 129 keeps roles 2, 1 and 9 whoever acts. An unknown or empty name does
  // not restrict.
  const std::vector<Case> cases = {
      {"7, role 2", "RestrictReceiver7", "demand", 64150, p.a, {p.a, p.b, p.c}},
      {"7, outside role 2", "RestrictReceiver7", "demand", 64150, p.b, all},
      {"24, role 2", "RestrictReceiver24", "demand", 64150, p.a, {p.a, p.b, p.c}},
      {"219, role 2", "RestrictReceiver219", "demand", 64150, p.a, {e}},
      {"219, outside role 2", "RestrictReceiver219", "demand", 64150, p.d, all},
      {"129, anyone", "RestrictReceiver129", "demand", 64150, p.c, {p.a, p.b, p.d}},
      {"unknown name", "RestrictReceiverNobody", "demand", 64150, p.a, all},
      {"no name", "", "demand", 64150, p.a, all},
      {"lot, default", "", "procedure_lot", 64152, p.a, {p.b, p.c, p.d}},
      {"lot, 129", "RestrictReceiver129", "procedure_lot", 64152, p.a, {p.b, p.d}},
  };
  for (const auto& c : cases) {
    // The procedure id is present in all rows but counts only for the lot: the demand rows still
    // offer e, who is not in the procedure's group.
    auto task = Task(c.parent, c.parent_id,
                     R"({"assignee_receiver": ")" + c.receiver + R"(", "object_meta": {"procedure_id": 64151}})");
    auto fn = tasks2::ReceiverRestrictor(task);
    // The restrictor is a pointer to a member function. Smart pointers have no ->* operator, hence
    // get(), and the parentheses are needed because a call binds tighter than ->*.
    auto options = (engine.get()->*fn)(User(c.user, kOrg), task);
    ASSERT_THAT(options, IsOk()) << c.name;
    EXPECT_THAT(Ids(*options), UnorderedElementsAreArray(c.want)) << c.name;
  }
}

// A role check the database refuses (an acting user id beyond its range): the restrictors asking
// for role 2 answer the error and nobody, so the reassign page offers nobody; those that never
// check answer as usual.
TEST_F(TaskAssignees, AFailedRoleCheckOffersNobody) {
  const auto p = Staff();
  auto engine = Wired();
  auto s = [](std::uint64_t id) { return std::to_string(id); };
  Group("demand", 64160, "[{\"2\": [" + s(p.a) + "], \"1\": [" + s(p.b) + "], \"9\": [" + s(p.d) + "]}]");
  // 2^63 is 9223372036854775808, one more than a signed 64-bit column can hold.
  const std::uint64_t beyond = std::uint64_t{1} << 63;
  for (const std::string receiver : {"RestrictReceiver7", "RestrictReceiver24", "RestrictReceiver219"}) {
    auto task = Task("demand", 64160, R"({"assignee_receiver": ")" + receiver + R"("})");
    auto options = (engine.get()->*tasks2::ReceiverRestrictor(task))(User(beyond, kOrg), task);
    // A failed check must not count as "outside role 2", since that answer would offer the whole
    // group.
    EXPECT_THAT(options, IsErrorCode(base::Code::kInternal)) << receiver;
  }
  for (const std::string receiver : {"RestrictReceiver129", ""}) {
    auto task = Task("demand", 64160, R"({"assignee_receiver": ")" + receiver + R"("})");
    auto options = (engine.get()->*tasks2::ReceiverRestrictor(task))(User(beyond, kOrg), task);
    ASSERT_THAT(options, IsOk()) << receiver;
    // The group holds only roles 2, 1 and 9, so 129 and the unrestricted default give the same
    // three people.
    EXPECT_THAT(Ids(*options), UnorderedElementsAre(p.a, p.b, p.d)) << receiver;
  }
}

TEST(TaskReceiverTable, DescriptionsAndRows) {
  tasks2::Task2 task;
  // A task that names no receiver gets the "no restrictions" text.
  EXPECT_EQ(tasks2::RestrictReceiverDescription(task), "Без ограничений");
  task.MetaInfo.AssigneeReceiver = "RestrictReceiver129";
  EXPECT_EQ(tasks2::RestrictReceiverDescription(task),
            "Переназначение пользователей по данной задаче ограничено:\n\t\t\tНазначать задачу можно только на "
            "пользователей с ролями Инициатор, Ответственный закупщик и Ответственный юрисконсульт");
  task.MetaInfo.AssigneeReceiver = "RestrictReceiver7";
  EXPECT_THAT(std::string(tasks2::RestrictReceiverDescription(task)),
              ::testing::HasSubstr("ограничено:\n\t\tРоль Инициатор"));
  // Pins the table's size, so adding or removing a receiver has to be matched here.
  EXPECT_EQ(tasks2::TaskReceivers().size(), 5u);
  EXPECT_EQ(tasks2::AutomaticUser().UserLastname, "TOLM");
  EXPECT_EQ(tasks2::AutomaticUser().UserID, 0u);
}

}  // namespace
}  // namespace task_assignees_test
