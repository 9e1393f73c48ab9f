// Setting tasks from templates: the uniqueness rule, deadlines, parents and links, the
// parent's snapshot, the guard conditions, first assignees and creations that race.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lib/crypto/url/url.h"
#include "support/matchers.h"
#include "task_lifecycle_fixture.h"

namespace task_lifecycle_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

// SnapshotOrganisationAndLogEntry works in 6511 instead, because it matches the organisation's log
// as one exact entry and creations made under this id would add to it.
constexpr std::uint64_t kOrg = 6510;
// Tasks inserted by hand carry this id as their task_type, so the uniqueness rule finds them as
// earlier tasks of the same template. Cases are kept apart by document id instead.
constexpr std::uint64_t kTmpl = 651;

// The helpers read the tasks table with plain SQL, so a check on a count or deadline sees what was
// stored and not what the engine reports about itself.
class TaskCreation : public task_lifecycle_fixture::LifecycleSuite {
 protected:
  void SetUp() override {
    LifecycleSuite::SetUp();
    // A skip raised in the base SetUp returns only from that function, so control still comes back
    // here. Without the check the organisation would be set up for a test that is not going to
    // run.
    if (!IsSkipped()) Organisation(kOrg);
  }
  // Counts tasks of any template and any state on the document, so a cancelled or closed task
  // counts as well. With no task the query still gives one row, "0", which parses normally.
  std::uint64_t TaskCount(const std::string& object, std::uint64_t id) {
    return std::stoull(
        Value("SELECT count(*) FROM personal_tasks.tasks WHERE object = $1 AND object_id = $2", db::Args(object, id)));
  }
  // Hours from now to the task's deadline, rounded.
  long DueInHours(std::uint64_t task) {
    // Rounding absorbs the time between the creation and this query: 172795 seconds left is
    // 47.9986 hours and reads as 48. A delay of more than half an hour would shift the result.
    return std::stol(
        Value("SELECT round(extract(epoch FROM due_date - now()) / 3600) FROM personal_tasks.tasks WHERE id = $1",
              db::Args(task)));
  }
};

// Each case puts old tasks on a fresh document, calls AddTask once and compares the answer with
// the rows. A refusal may still change something: with REOPEN the caller gets an error while the
// old task becomes open again.
TEST_F(TaskCreation, UniquenessRuleDecidesOnTheNewestTasksOfTheTemplate) {
  auto engine = Engine();
  const auto user = User(Person(kOrg, "Ульяна", "Уткина", ""), kOrg);
  Organisation(kOrg);
  struct Case {
    std::string name;
    std::string unique;
    std::vector<std::string> existing;  // states, oldest first
    std::string error;                  // "" for a new task; "{}" takes the decided task's id
    int decided = -1;                   // index into existing of the task named in the error
    bool reopened = false;
  };
  // The order of decisions shows in the data. With {"new", "complete", "new"} the error names
  // index 2, the newest open task, not index 0. With {"canceled", "complete"} the closed task's
  // CREATE is followed although if_canceled says RESTRICT, so closed tasks are looked at before
  // cancelled ones.
  const std::vector<Case> cases = {
      {"no rule, open task", "{}", {"new"}, ""},
      {"if_exists not RESTRICT", R"({"if_exists": "REOPEN", "if_closed": "RESTRICT"})", {"new", "complete"}, ""},
      {"nothing there yet", R"({"if_exists": "RESTRICT"})", {}, ""},
      {"an open task wins whatever if_closed says",
       R"({"if_exists": "RESTRICT", "if_closed": "REOPEN"})",
       {"new", "complete", "new"},
       "Другая задача ({}) открыта",
       2},
      {"closed, REOPEN",
       R"({"if_exists": "RESTRICT", "if_closed": "REOPEN"})",
       {"complete", "complete"},
       "Другая задача ({}) открыта заново",
       1,
       true},
      {"closed, no if_closed",
       R"({"if_exists": "RESTRICT"})",
       {"complete"},
       "Поставнока задачи запрещена настройками задачи"},
      {"closed, RESTRICT",
       R"({"if_exists": "RESTRICT", "if_closed": "RESTRICT"})",
       {"complete"},
       "Другая задача ({}) закрыта и запещено ставить новую",
       0},
      {"closed first: CREATE despite a cancelled one",
       R"({"if_exists": "RESTRICT", "if_closed": "CREATE", "if_canceled": "RESTRICT"})",
       {"canceled", "complete"},
       ""},
      {"cancelled, RESTRICT",
       R"({"if_exists": "RESTRICT", "if_canceled": "RESTRICT"})",
       {"canceled"},
       "Другая задача ({}) отменена и запрещено ставить новую",
       0},
      {"cancelled, REOPEN",
       R"({"if_exists": "RESTRICT", "if_canceled": "REOPEN"})",
       {"canceled"},
       "Другая задача ({}) открыта заново",
       0,
       true},
      {"cancelled, CREATE", R"({"if_exists": "RESTRICT", "if_canceled": "CREATE"})", {"canceled"}, ""},
      {"closed with an unknown value falls through",
       R"({"if_exists": "RESTRICT", "if_closed": "MAYBE"})",
       {"complete"},
       "Поставнока задачи запрещена настройками задачи"},
  };
  // Raised before each use, so the twelve cases take documents 65101 to 65112 and no case sees the
  // tasks of another.
  std::uint64_t doc = 65100;
  for (const auto& c : cases) {
    ++doc;
    // The list names who may see the document. The user has to be on it, or AddTask would answer
    // FORBIDDEN before the rule under test could show.
    Know("demand", doc, {user.UserID});
    std::vector<std::uint64_t> ids;
    // Ids are collected in the order of the states, so ids[i] belongs to existing[i] and the index
    // in decided can be turned into the id the error has to name.
    for (const auto& state : c.existing)
      ids.push_back(Insert({.org = kOrg,
                            .object = "demand",
                            .object_id = doc,
                            .parent_object = "demand",
                            .parent_object_id = doc,
                            .task_type = kTmpl,
                            .state = state,
                            .rights = Viewers({user.UserID}),
                            .meta = R"({"title": "old"})"}));
    // The rule is pasted in as raw JSON, so "{}" gives a template whose unique_in_document is
    // present but empty, not one that lacks the key.
    auto tmpl = Template(kTmpl, R"({"unique_in_document": )" + c.unique + "}");
    const auto e = Ev("manual", "demand", doc, user);
    auto id = engine->AddTask(e, e, tmpl, user);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next check dereferences the result, which holds no
      // id after a failure.
      ASSERT_THAT(id, IsOk()) << c.name;
      EXPECT_NE(*id, 0u) << c.name;
      EXPECT_EQ(TaskCount("demand", doc), c.existing.size() + 1) << c.name;
      continue;
    }
    // The pattern comes from the table at run time, so fmt needs fmt::runtime to accept it. With
    // decided at 1 the placeholder takes ids[1]; at -1 the text has no placeholder and is compared
    // as it stands.
    const std::string want =
        c.decided >= 0 ? fmt::format(fmt::runtime(c.error), ids[static_cast<std::size_t>(c.decided)]) : c.error;
    EXPECT_THAT(id, IsError(want)) << c.name;
    // The count must be unchanged for the REOPEN cases too: the old row is used again and no
    // second one appears beside it.
    EXPECT_EQ(TaskCount("demand", doc), c.existing.size()) << c.name;
    if (c.reopened) {
      const auto old = ids[static_cast<std::size_t>(c.decided)];
      EXPECT_EQ(Value("SELECT current_task_state FROM personal_tasks.tasks WHERE id = $1", db::Args(old)), "new")
          << c.name;
      // ElementsAre also fixes the number of lines: the inserted task starts with an empty feed,
      // and reopening adds one line to it.
      EXPECT_THAT(Lines(old), ElementsAre(HasSubstr("Задача открыта заново."))) << c.name;
    }
  }
}

TEST_F(TaskCreation, DeadlineByCalendarOrDefault) {
  const auto user = User(Person(kOrg, "Дина", "Данилова", ""), kOrg);
  struct Case {
    std::string name;
    bool calendar;
    std::string meta;
    long hours;
    std::string stored_days;
    bool line;
  };
  // Three work days come out as 96 hours and not 72, so the calendar's answer sets the deadline.
  // With the calendar stopped it falls back to 48 hours, two calendar days, while the stored
  // days_to_complete stays 3. A value of 0 is different: it is itself replaced by 2, which gives
  // the same 48 hours.
  const std::vector<Case> cases = {
      {"work days by the calendar", true, R"({"workdays": true, "days_to_complete": 3})", 96, "3", false},
      {"calendar stopped", false, R"({"workdays": true, "days_to_complete": 3})", 48, "3", true},
      {"calendar days", true, R"({"workdays": false, "days_to_complete": 5})", 120, "5", false},
      {"0 days is stored as 2", true, R"({"workdays": false, "days_to_complete": 0})", 48, "2", false},
  };
  std::uint64_t doc = 65200;
  for (const auto& c : cases) {
    Know("demand", ++doc, {user.UserID});
    // The calendar's state is chosen when the engine is built, so each case needs an engine of its
    // own.
    auto engine = Engine(c.calendar);
    const auto e = Ev("manual", "demand", doc, user);
    auto id = engine->AddTask(e, e, Template(kTmpl, c.meta), user);
    ASSERT_THAT(id, IsOk()) << c.name;
    EXPECT_EQ(DueInHours(*id), c.hours) << c.name;
    // The ->> operator returns the JSON value as text, which is why stored_days holds strings.
    EXPECT_EQ(Value("SELECT meta_info ->> 'days_to_complete' FROM personal_tasks.tasks WHERE id = $1", db::Args(*id)),
              c.stored_days)
        << c.name;
    // The whole feed is compared, so a case with a working calendar also proves that no fallback
    // line was written. Where there is one, it follows the creation line.
    std::vector<std::string> want{"Задача создана пользователем вручную."};
    if (c.line)
      want.push_back(
          "Не удалось расчитать срок выполнения задачи по причине calendar is down.\nУстановлен срок по умолчнию в "
          "два календарных дня");
    EXPECT_EQ(Lines(*id), want) << c.name;
  }
}

TEST_F(TaskCreation, ParentsOfContractStagesAndContainers) {
  const auto user = User(Person(kOrg, "Павел", "Петров", ""), kOrg);
  // Only contract 12 is made known here. Payment 77 never is, and the good cases below still
  // succeed.
  Know("contract", 12, {user.UserID});
  auto engine = Engine();
  struct Case {
    std::string name;
    std::string data;
    std::string error;
  };
  // The id must be a whole, non-negative JSON number. 12.5 is refused instead of being cut down to
  // 12, and -12 instead of wrapping round to a huge unsigned id, while 12.0 is accepted as 12.
  // Digits in quotes count as text and get an error of their own.
  const std::vector<Case> cases = {
      {"no contract id", "{}",
       "No contract id in event data, required for BEEntityContractShipments and BEEntityContractPayments"},
      {"contract id as text", R"({"contract_id": "12"})", "Contract id is not number"},
      {"a fraction names no contract", R"({"contract_id": 12.5})", "Contract id is out of range"},
      {"a negative id", R"({"contract_id": -12})", "Contract id is out of range"},
      {"a floating whole number", R"({"contract_id": 12.0})", ""},
      {"a whole number", R"({"contract_id": 12})", ""},
  };
  for (const auto& c : cases) {
    const auto e = Ev("manual", "contract_payments", 77, user, c.data);
    // The template has no uniqueness rule, so both good cases can set a task on the same payment
    // 77.
    auto id = engine->AddTask(e, e, Template(kTmpl, "{}"), user);
    if (!c.error.empty()) {
      EXPECT_THAT(id, IsError(c.error)) << c.name;
      continue;
    }
    ASSERT_THAT(id, IsOk()) << c.name;
    auto task = engine->GetAnyTask(*id);
    ASSERT_THAT(task, IsOk());
    EXPECT_EQ(task->ParentObject, "contract") << c.name;
    EXPECT_EQ(task->ParentObjectID, 12u) << c.name;
    // The expected link can be computed here only because this scrambler is built from the
    // fixture's key, the one behind the engine's links. The contract's id comes first in the path,
    // then the payment's.
    auto ids = lib::crypto::url::Scrambler::New(std::string(task_lifecycle_fixture::kUrlKey));
    ASSERT_THAT(ids, IsOk());
    EXPECT_EQ(task->MetaInfo.ObjectLink,
              fmt::format("/contract/payments/{}/view/{}/", ids->EncryptURLUint(12), ids->EncryptURLUint(77)));
  }

  // A container of a plan links to the plan's page as "gpz_item".
  const std::uint64_t plan = 65301;
  Know("gpz", plan, {user.UserID});
  // The container row does not store the pair ("gpz", plan) itself but the id that get_object_id
  // gives for it. AddTask has to follow that id back to find the parent.
  const auto object = Id("SELECT objects.get_object_id('gpz', $1, true, 0)", db::Args(plan));
  const auto container =
      Id("INSERT INTO document_containers.documents (object_id) VALUES ($1) RETURNING id", db::Args(object));
  const auto e = Ev("manual", "doc_container", container, user);
  auto id = engine->AddTask(e, e, Template(kTmpl, "{}"), user);
  ASSERT_THAT(id, IsOk());
  auto task = engine->GetAnyTask(*id);
  ASSERT_THAT(task, IsOk());
  // The parent keeps the plain name "gpz"; "gpz_item" appears in the link only.
  EXPECT_EQ(task->ParentObject, "gpz");
  EXPECT_EQ(task->ParentObjectID, plan);
  auto ids = lib::crypto::url::Scrambler::New(std::string(task_lifecycle_fixture::kUrlKey));
  ASSERT_THAT(ids, IsOk());
  EXPECT_EQ(task->MetaInfo.ObjectLink, "/doc_containers/list/gpz_item/" + ids->EncryptURLUint(plan) + "/");
}

TEST_F(TaskCreation, SnapshotOrganisationAndLogEntry) {
  constexpr std::uint64_t kOther = 6511;
  Organisation(kOther);
  const auto user = User(Person(kOther, "Ольга", "Орлова", ""), kOther);
  // The stranger belongs to the same organisation as the user, so the refusal below can come only
  // from the document's own list of viewers.
  const auto stranger = User(Person(kOther, "Семён", "Сидоров", ""), kOther);
  Know("gpz", 65401, {user.UserID});
  auto engine = Engine();
  const auto e = Ev("manual", "gpz", 65401, user);
  // The template asks for organisation 1 on purpose: the check on OrganizationID shows that this
  // value is overridden.
  auto id = engine->AddTask(e, e, Template(kTmpl, R"({"organization_id": 1})"), user);
  ASSERT_THAT(id, IsOk());
  auto task = engine->GetAnyTask(*id);
  ASSERT_THAT(task, IsOk());
  ASSERT_TRUE(task->MetaInfo.ObjectMetaInfo.has_value());
  // The viewers passed to Know do not reach the copy kept in the task: its rights stand empty
  // while the number is kept.
  EXPECT_THAT(task->MetaInfo.ObjectMetaInfo->Rights, IsEmpty());
  EXPECT_EQ(task->MetaInfo.ObjectMetaInfo->Entity_number, "gpz-65401");
  // The setting user's organisation, never a fixed one.
  EXPECT_EQ(task->MetaInfo.OrganizationID, kOther);
  // The doubled braces are fmt escapes, so the expected text ends in {Задачи} with single ones.
  EXPECT_THAT(Logged(kOther), ElementsAre(fmt::format("gpz_item 65401: Поставлена новая задача #{} {{Задачи}}", *id)));

  // Who may not see the document sets nothing on it; the system may.
  const auto denied = Ev("manual", "gpz", 65401, stranger);
  EXPECT_THAT(engine->AddTask(denied, denied, Template(kTmpl, "{}"), stranger), IsError("FORBIDDEN"));
  EXPECT_EQ(TaskCount("gpz", 65401), 1u);
  // The system is a user with an organisation but no UserID set. It is not among the viewers of
  // the document, yet its creation goes through, and the feed line names the event instead of a
  // person.
  lib::auth::User system;
  system.OrganizationID = kOther;
  const auto by_system = Ev("approval_new_step", "gpz", 65401, system);
  auto made = engine->AddTask(by_system, by_system, Template(kTmpl, "{}"), system);
  ASSERT_THAT(made, IsOk());
  EXPECT_THAT(Lines(*made), ElementsAre("Задача создана системой по событию Наступил этап согласования"));

  // A document no client serves.
  const auto odd = Ev("manual", "widget", 1, user);
  EXPECT_THAT(engine->AddTask(odd, odd, Template(kTmpl, "{}"), user), IsError("no client for widget"));
}

TEST_F(TaskCreation, ConditionsRefuseWithTheirTexts) {
  const auto user = User(Person(kOrg, "Кира", "Котова", ""), kOrg);
  Know("demand", 65501, {user.UserID});
  auto engine = Engine();
  const auto e = Ev("manual", "demand", 65501, user);
  // The first and third conditions fail and the second holds. The error lists both failures in
  // template order, so checking does not stop at the first one, and the condition that held is
  // left out.
  auto fails = Template(kTmpl, R"({"conditions": {"manual": [
      {"alias": "cnd_obj_evnt__object_is_any", "context": {"objects": ["contract"]}},
      {"alias": "cnd_obj_evnt__object_is_any", "context": {"objects": ["demand"]}},
      {"alias": "cnd_obj_evnt__object_is_any", "context": {"objects": ["procedure_lot"]}}]}})");
  EXPECT_THAT(engine->AddTask(e, e, fails, user),
              IsError("Не выполнены условия: Событие произошло с одним из объектов: Договор; Событие произошло с "
                      "одним из объектов: Лот процедуры"));
  // An alias nobody knows counts as a failed check, not as a condition that is met, and its text
  // has a different beginning from that of unmet conditions.
  auto unknown = Template(kTmpl, R"({"conditions": {"manual": [{"alias": "cnd_nothing_like_it", "context": {}}]}})");
  EXPECT_THAT(engine->AddTask(e, e, unknown, user),
              IsError("Ошибка проверки условий: Unknown condition cnd_nothing_like_it"));
  // Conditions of another event do not apply.
  auto other = Template(kTmpl, R"({"conditions": {"task_complete": [
      {"alias": "cnd_obj_evnt__object_is_any", "context": {"objects": ["contract"]}}]}})");
  EXPECT_THAT(engine->AddTask(e, e, other, user), IsOk());
  // One row stands after three calls: the two refusals stored nothing.
  EXPECT_EQ(TaskCount("demand", 65501), 1u);
}

TEST_F(TaskCreation, FirstAssigneesFollowTheCommit) {
  const auto a = Person(kOrg, "Анна", "Ахматова", "");
  const auto b = Person(kOrg, "Борис", "Бунин", "");
  const auto user = User(a, kOrg);
  Know("demand", 65601, {a});
  Know("demand", 65602, {a});
  // Builds [{"3": [a,b]}], which puts both people in role 3. The rule with Context [3] finds them
  // in that order, and the one with [9] finds nobody.
  Group("demand", 65601, "[{\"3\": [" + std::to_string(a) + "," + std::to_string(b) + "]}]");
  auto engine = Engine();

  // Nobody in the roles: the task stands without assignees and says so.
  const auto e = Ev("manual", "demand", 65601, user);
  auto nobody = engine->AddTask(e, e, Template(kTmpl, R"({"assignees": {"rule": "role", "Context": [9]}})"), user);
  ASSERT_THAT(nobody, IsOk());
  EXPECT_THAT(Lines(*nobody),
              ElementsAre("Задача создана пользователем вручную.",
                          "Не удалось получить список ответственных по умолчанию, проверьте настройки задачи."));

  auto both = engine->AddTask(e, e, Template(kTmpl, R"({"assignees": {"rule": "role", "Context": [3]}})"), user);
  ASSERT_THAT(both, IsOk());
  auto task = engine->GetAnyTask(*both);
  ASSERT_THAT(task, IsOk());
  EXPECT_THAT(task->Assignees, ElementsAre(a, b));
  // The assignment lines come before the creation lines.
  EXPECT_THAT(Lines(*both),
              ElementsAre(HasSubstr("Ахматова назначен исполнителем"), HasSubstr("Бунин назначен исполнителем"),
                          "Задача создана пользователем вручную."));

  // A failure after the insert leaves no row, no line and no log entry behind.
  const auto before = Logged(kOrg).size();
  // The baseline for spotting leftovers: a feed line of the failed task would carry a higher id
  // than any task stored so far. The coalesce gives 0 on an empty table, where max alone would
  // give null.
  const auto max_id = Value("SELECT coalesce(max(id), 0) FROM personal_tasks.tasks");
  const auto bad = Ev("manual", "demand", 65602, user);
  // Document 65602 is visible to the user, so the failure comes from the assignee id 0 and not
  // from access.
  auto failed = engine->AddTask(bad, bad, Template(kTmpl, R"({"assignees": {"rule": "user", "Context": [0]}})"), user);
  EXPECT_THAT(failed, IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(TaskCount("demand", 65602), 0u);
  EXPECT_EQ(Value("SELECT count(*) FROM personal_tasks.feeds WHERE task_id > $1", db::Args(max_id)), "0");
  EXPECT_EQ(Logged(kOrg).size(), before);
}

TEST_F(TaskCreation, TwoCreationsAtOnceLeaveOneTask) {
  const auto user = User(Person(kOrg, "Гоша", "Гусев", ""), kOrg);
  auto engine = Engine();
  const auto tmpl = Template(kTmpl, R"({"unique_in_document": {"if_exists": "RESTRICT"}})");
  // Five documents repeat the race, since a single round could pass merely because the threads
  // happened not to overlap.
  for (std::uint64_t doc = 65701; doc <= 65705; ++doc) {
    Know("demand", doc, {user.UserID});
    const auto e = Ev("manual", "demand", doc, user);
    // Sized before the threads start and never resized, so each thread writes to a slot of its own
    // and no lock is needed.
    std::vector<base::Result<std::uint64_t>> results(4, std::uint64_t{0});
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
      threads.emplace_back([&, i] { results[i] = engine->AddTask(e, e, tmpl, user); });
    // Joining comes before any read of the results, and it also keeps the locals captured by
    // reference alive while the threads use them.
    for (auto& t : threads) t.join();
    int made = 0;
    for (const auto& r : results)
      if (r) {
        ++made;
      } else {
        // Matches a part of the text only, because the full message holds the id of the winning
        // task, which differs from run to run.
        EXPECT_THAT(r, testsupport::IsErrorMatching(HasSubstr("открыта")));
      }
    // Exactly one: 0 would mean that the racers blocked each other out, 2 or more that they did
    // not see each other's task. The row count then confirms what the results claim.
    EXPECT_EQ(made, 1) << doc;
    EXPECT_EQ(TaskCount("demand", doc), 1u) << doc;
  }
}

}  // namespace
}  // namespace task_lifecycle_test
