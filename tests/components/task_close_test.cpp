// Closing, cancelling and reopening tasks, the document approval a close carries, and the
// custom setters that adjust a template before a task is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/contract/contract.h"
#include "lib/crypto/url/url.h"
#include "support/matchers.h"
#include "task_lifecycle_fixture.h"

namespace task_close_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

// Takes tasks through closing, cancelling, reopening and document approval, then checks the
// setters that rewrite a template before a task is created from it. The lifecycle tests create a
// task through the engine, act on it and compare four traces: the row's state, the task's feed,
// the organisation's log and the events sent to the queue. Refused actions matter as much as
// accepted ones, because they must leave the state alone and send nothing. The setter tests work
// on a template and a pair of events that the engine may modify, so they inspect those objects
// after the call.
constexpr std::uint64_t kOrg = 6520;
// Comes back as task_template_id in the event a close sends.
constexpr std::uint64_t kTmpl = 652;

class TaskClose : public task_lifecycle_fixture::LifecycleSuite {
 protected:
  // A skip raised in the base SetUp returns only from that function, so the check keeps a skipped
  // test from going on to register the organisation.
  void SetUp() override {
    LifecycleSuite::SetUp();
    if (!IsSkipped()) Organisation(kOrg);
  }
  // A task set by hand on the document, read back as its setter sees it.
  tasks2::Task2 Made(const std::shared_ptr<const tasks2::Engine>& engine, const std::string& kind, std::uint64_t id,
                     const lib::auth::User& user, const std::string& meta) {
    Know(kind, id, {user.UserID});
    const auto e = Ev("manual", kind, id, user);
    // Creation takes two events; a task set by hand has a single source, so the same one is passed
    // twice.
    auto made = engine->AddTask(e, e, Template(kTmpl, meta), user);
    // Recorded without stopping, as the helper must return a value. On failure id 0 is looked up,
    // which fails as well, and the test goes on with a blank task.
    EXPECT_THAT(made, IsOk());
    auto task = engine->GetAnyTask(made.value_or(0));
    EXPECT_THAT(task, IsOk());
    return task.value_or(tasks2::Task2{});
  }
  // Reads the column directly, so a state changed only on the in-memory task would not pass.
  std::string State(std::uint64_t task) {
    return Value("SELECT current_task_state FROM personal_tasks.tasks WHERE id = $1", db::Args(task));
  }
  // A page's event: no object, no data.
  static lib::business_events::Event Page(const lib::auth::User& user) { return Ev("manual", "", 0, user); }
};

TEST_F(TaskClose, FailingConditionsStopAndOnlyAManualTryIsWritten) {
  const auto user = User(Person(kOrg, "Лев", "Лебедев", ""), kOrg);
  auto engine = Engine();
  // The condition wants a contract, while the task and its events are on a demand, so it fails in
  // each of the three places it is set.
  const std::string fails = R"([{"alias": "cnd_obj_evnt__object_is_any", "context": {"objects": ["contract"]}}])";
  auto task = Made(engine, "demand", 65801, user,
                   R"({"conditions_close": {"manual": )" + fails + R"(, "task_complete": )" + fails +
                       R"(}, "conditions_cancel": {"manual": )" + fails + "}}");
  // Creating the task may write to the feed, so the count starts from here.
  const auto lines = Lines(task.ID).size();
  struct Case {
    std::string name;
    std::string alias;
    std::string action;
    std::string line;  // "" for none
  };
  // The refusal is the same for each row; what differs is the feed. A manual alias leaves a line
  // worded for closing or cancelling, and another event's attempt leaves none.
  const std::vector<Case> cases = {
      {"manual close", "manual", "complete",
       "Неудачная попытка завершить задачу, не выполнены следующие условия: Событие произошло с одним из объектов: "
       "Договор"},
      {"close on another event", "task_complete", "complete", ""},
      {"manual cancel", "manual", "cancel",
       "Неудачная попытка снять задачу, не выполнены следующие условия: Событие произошло с одним из объектов: "
       "Договор"},
  };
  // The cases share one task row, so the expected count runs on: one more after the manual close,
  // the same after task_complete, two more after the manual cancel.
  std::size_t want_lines = lines;
  for (const auto& c : cases) {
    // Close takes the task by reference; a copy keeps one case from affecting the next.
    auto t = task;
    const auto e = Ev(c.alias, "", 0, user);
    EXPECT_THAT(engine->Close(t, e, Ev(c.alias, "demand", 65801, user), user, c.action, ""),
                IsError("RESTRICTED BY CONDITIONS"))
        << c.name;
    if (!c.line.empty()) ++want_lines;
    auto now = Lines(task.ID);
    ASSERT_EQ(now.size(), want_lines) << c.name;
    if (!c.line.empty()) {
      EXPECT_EQ(now.back(), c.line) << c.name;
    }
    EXPECT_EQ(State(task.ID), "new") << c.name;
  }
  // "canceled" reads no conditions.
  auto t = task;
  // "cancel" was refused above by conditions_cancel. "canceled" goes through on the same task with
  // the same failing condition still set.
  ASSERT_THAT(engine->Close(t, Page(user), Page(user), user, "canceled", ""), IsOk());
  EXPECT_EQ(State(task.ID), "canceled");
  EXPECT_EQ(Lines(task.ID).back(), fmt::format("Задача №{} отменена.\n\t\t\tСобытие: Вручную", task.ID));
}

TEST_F(TaskClose, CloseKeepsViewAndReopenRightsAndAnswersOnce) {
  const auto user = User(Person(kOrg, "Нина", "Носова", ""), kOrg);
  auto engine = Engine();
  auto task = Made(engine, "demand", 65802, user, "{}");
  // Covers three kinds of entry: one with both view and reopen, one with view but no reopen, and
  // one with neither.
  task.RightsMatrix = {{"1", {"right_edit", "right_assign", "right_reopen", "right_view"}},
                       {"2", {"right_view", "right_assign"}},
                       {"3", {"right_close", "right_cancel", "right_feed"}}};
  // The matrix was changed only in memory; Edit stores it so that the row read after the close
  // started from these rights.
  ASSERT_THAT(engine->Edit(task), IsOk());
  ASSERT_THAT(engine->Close(task, Page(user), Page(user), user, "complete", "approve"), IsOk());
  auto stored = engine->GetAnyTask(task.ID);
  ASSERT_THAT(stored, IsOk());
  EXPECT_EQ(stored->State, "complete");
  using M = std::map<std::string, std::vector<std::string>>;
  // Closing rebuilds an entry as right_view plus right_reopen where it was held. User 3 gains a
  // view right he did not have, and user 1's labels change order, so this is not a plain filter of
  // the old list.
  EXPECT_EQ(stored->RightsMatrix,
            (M{{"1", {"right_view", "right_reopen"}}, {"2", {"right_view"}}, {"3", {"right_view"}}}));
  EXPECT_EQ(Lines(task.ID).back(), fmt::format("Задача №{} закрыта.\n\t\t\tСобытие: Вручную", task.ID));
  // A page's close is filed under the task's own document.
  EXPECT_EQ(Logged(kOrg).back(),
            fmt::format("demand 65802: Задача №{} закрыта.\n\t\t\tСобытие: Вручную {{Задачи}}", task.ID));
  // "approve" was passed, but the template lacks approves_object, so the close sends its own event
  // and no approval event.
  EXPECT_THAT(Fired(1), ElementsAre("task_complete demand 65802"));
  EXPECT_EQ(last_event_["EventData"]["task_template_id"], kTmpl);

  // A second close, a cancel of the closed task and a reopen of an open one are refused.
  auto again = *stored;
  // The object read back is already complete, so the engine refuses it. The check after these two
  // calls shows that a refusal sends no event.
  EXPECT_THAT(engine->Close(again, Page(user), Page(user), user, "complete", ""), IsError("NOT_ALLOWED"));
  EXPECT_THAT(engine->Close(again, Page(user), Page(user), user, "canceled", ""), IsError("NOT_ALLOWED"));
  EXPECT_THAT(Fired(1, 1), IsEmpty());
  // Reopen updates the object as well as the row, which is why the second call on the same object
  // finds it open and is refused.
  ASSERT_THAT(engine->Reopen(again, Page(user), user), IsOk());
  EXPECT_EQ(State(task.ID), "new");
  EXPECT_THAT(engine->Reopen(again, Page(user), user), IsError("NOT_ALLOWED"));
  // Tried on a reopened task, so the error comes from the unknown action and not from the task
  // being closed.
  EXPECT_THAT(engine->Close(again, Page(user), Page(user), user, "finished", ""), IsErrorCode(base::Code::kInvalid));
}

TEST_F(TaskClose, ApprovalOnCloseWritesTheDocumentThenTellsTheQueue) {
  const auto user = User(Person(kOrg, "Роман", "Рябов", ""), kOrg);
  auto engine = Engine();
  // A real row is needed because approval writes its state to the contract's table.
  const auto contract =
      Id("INSERT INTO contracts.contracts (organization_id) VALUES ($1) RETURNING contracts_id", db::Args(kOrg));
  auto approval = [&](std::uint64_t id) {
    return Value("SELECT current_approval_state FROM contracts.contracts WHERE contracts_id = $1", db::Args(id));
  };
  // Only "approves_object": a decline closes and leaves the contract alone.
  auto declined = Made(engine, "contract", contract, user, R"({"components": {"approves_object": true}})");
  // Declining needs declines_object, which this task does not have: the close succeeds, the
  // contract's state stays empty and only task_complete is sent.
  ASSERT_THAT(engine->Close(declined, Page(user), Page(user), user, "complete", "decline"), IsOk());
  EXPECT_EQ(approval(contract), "");
  EXPECT_THAT(Fired(1), ElementsAre(fmt::format("task_complete contract {}", contract)));

  auto approved = Made(engine, "contract", contract, user, R"({"components": {"approves_object": true}})");
  ASSERT_THAT(engine->Close(approved, Page(user), Page(user), user, "complete", "approve"), IsOk());
  EXPECT_EQ(approval(contract), "approved");
  // The order is checked: the close is announced first, then the approval it caused.
  EXPECT_THAT(Fired(2), ElementsAre(fmt::format("task_complete contract {}", contract),
                                    fmt::format("approval_finished_success_contract contract {}", contract)));
  EXPECT_EQ(last_event_["EventData"]["comment"], "Согласовано по результатам закрытия задачи");
  // The feed speaks of the task's object, while the event comment and the log line share a shorter
  // text.
  EXPECT_EQ(Lines(approved.ID).back(), "Объект задачи согласован по результатам закрытия задачи.");
  EXPECT_EQ(Logged(kOrg).back(),
            fmt::format("contract {}: Согласовано по результатам закрытия задачи {{Задачи,Согласование}}", contract));

  // A lot keeps its kind in the event; the alias names "procedure_lot".
  const auto lot = Id("INSERT INTO procedure_1.lots (procedure_id) VALUES (1) RETURNING id");
  auto on_lot = Made(engine, "lot", lot, user, R"({"components": {"declines_object": true, "approves_object": true}})");
  // Called directly, without a close, so the only event is the approval's own.
  ASSERT_THAT(engine->ApproveObject(on_lot, user, "approved"), IsOk());
  EXPECT_THAT(Fired(1), ElementsAre(fmt::format("approval_finished_success_procedure_lot lot {}", lot)));
  ASSERT_THAT(engine->ApproveObject(on_lot, user, "declined"), IsOk());
  // The failure alias has no kind in it, unlike the success alias. The second decision also
  // overwrites the first in the lot's row.
  EXPECT_THAT(Fired(1), ElementsAre(fmt::format("approval_finished_fail lot {}", lot)));
  EXPECT_EQ(Value("SELECT current_approval_state FROM procedure_1.lots WHERE id = $1", db::Args(lot)), "declined");

  // A container gets its approver and date with the state.
  const auto object = Id("SELECT objects.get_object_id('gpz', 65901, true, 0)");
  const auto container =
      Id("INSERT INTO document_containers.documents (object_id) VALUES ($1) RETURNING id", db::Args(object));
  // Only the kind and id are changed in memory; the approval goes by these fields, so no task has
  // to be stored for the container.
  tasks2::Task2 on_container = on_lot;
  on_container.Object = "doc_container";
  on_container.ObjectID = container;
  ASSERT_THAT(engine->ApproveObject(on_container, user, "approved"), IsOk());
  // Joins approver, freshness of the date and state into one string. In SQL a null operand makes
  // the whole concatenation null, so a missing approver or date would fail the comparison too.
  EXPECT_EQ(Value("SELECT approval_user || ' ' || (approval_date > now() - interval '1 minute') || ' ' ||"
                  " current_approval_state FROM document_containers.documents WHERE id = $1",
                  db::Args(container)),
            fmt::format("{} true approved", user.UserID));

  // An unknown action and an unknown kind are both refused, with the rejected word in the message.
  EXPECT_THAT(engine->ApproveObject(on_lot, user, "maybe"),
              IsError("Task2 approveObject failed: unknown action maybe"));
  on_container.Object = "widget";
  EXPECT_THAT(engine->ApproveObject(on_container, user, "approved"),
              IsError("Task2 approveObject failed: unknown object widget"));
}

TEST_F(TaskClose, ReopenWithTheCalendarDownWritesTwoLines) {
  const auto user = User(Person(kOrg, "Зоя", "Зуева", ""), kOrg);
  // The false argument gives an engine whose calendar fails, as the text expected in the feed
  // shows.
  auto engine = Engine(false);
  // The term is counted in working days, which is what makes the engine ask the calendar.
  auto task = Made(engine, "demand", 65803, user, R"({"workdays": true, "days_to_complete": 4})");
  ASSERT_THAT(engine->Close(task, Page(user), Page(user), user, "complete", ""), IsOk());
  // Taken after the close, so only the lines that Reopen writes are counted.
  const auto before = Lines(task.ID).size();
  // A calendar failure does not stop the reopening: the task gets a fallback date and the reason
  // goes to the feed.
  ASSERT_THAT(engine->Reopen(task, Ev("task_complete", "", 0, user), user), IsOk());
  auto lines = Lines(task.ID);
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before], "Задача открыта заново.\n\t\t\tСобытие: Задача закрыта");
  EXPECT_EQ(lines[before + 1],
            "Не удалось расчитать срок выполнения задачи по причине calendar is down.\nУстановлен срок по умолчнию в "
            "два календарных дня");
  // Two calendar days are 48 hours, not the four days of the template. Rounding to whole hours
  // absorbs the moments between the update and this query.
  EXPECT_EQ(Value("SELECT round(extract(epoch FROM due_date - now()) / 3600) FROM personal_tasks.tasks WHERE id = $1",
                  db::Args(task.ID)),
            "48");
  // The log line is worded differently from the feed line and does not mention the calendar.
  EXPECT_EQ(Logged(kOrg).back(), fmt::format("demand 65803: Задача #{} открыта заново {{Задачи}}", task.ID));
}

TEST_F(TaskClose, ForceCancelLogsEvenWhenTheRowIsGone) {
  const auto user = User(Person(kOrg, "Фёдор", "Фомин", ""), kOrg);
  auto engine = Engine();
  auto task = Made(engine, "demand", 65804, user, "{}");
  engine->ForceCancel(task, Ev("manual", "demand", 65804, user));
  EXPECT_EQ(State(task.ID), "canceled");
  auto ghost = task;
  // An id with no row behind it, while the document and organisation stay those of the real task.
  ghost.ID = 9'000'000'000;
  engine->ForceCancel(ghost, Ev("manual", "demand", 65804, user));
  std::vector<std::string> mine;
  // Other tests log under the same organisation, so only this document's lines are kept.
  for (const auto& line : Logged(kOrg))
    if (line.starts_with("demand 65804:")) mine.push_back(line);
  // The text carries no task number, which is why the real cancel and the ghost's give identical
  // lines.
  const std::string cancel = "demand 65804: Задача отменена.\n\t\t\tСобытие: Вручную {Задачи}";
  // The creation, then both cancels: the second logged though its row was gone.
  EXPECT_THAT(mine, ElementsAre(HasSubstr("Поставлена новая задача"), cancel, cancel));
}

// Repeats the skip check of TaskClose, but needs none of its task helpers since these tests stop
// at the template.
class TaskSetters : public task_lifecycle_fixture::LifecycleSuite {
 protected:
  void SetUp() override {
    LifecycleSuite::SetUp();
    if (!IsSkipped()) Organisation(kOrg);
  }
};

TEST_F(TaskSetters, ByApprovalTakesTheStageApprovers) {
  const auto user = User(Person(kOrg, "Юрий", "Юдин", ""), kOrg);
  auto engine = Engine();
  // Built with the fixture's key so that the expected links can be computed here; the comparison
  // relies on the same id encrypting to the same text.
  auto ids = lib::crypto::url::Scrambler::New(std::string(task_lifecycle_fixture::kUrlKey));
  ASSERT_THAT(ids, IsOk());
  const auto approval = Id("INSERT INTO approval.approvals (object, object_id) VALUES ('contract', 17) RETURNING id");
  // The deadlines are approver - 38, so 41, 42 and 43 get 3, 4 and 5. The step's term is expected
  // to be 5, the largest of them.
  for (std::uint64_t approver : {41, 42, 43})
    Sql("INSERT INTO approval.approval_workflow (approval_id, guid, deadline, entity, name, object_id)"
        " VALUES ($1, 'g-2', $2, 'ev_user', 'Юристы', $3)",
        db::Args(approval, approver - 38, approver));
  // Written with ".0" on purpose: a whole number in floating form must still be accepted as the
  // approval id.
  const std::string data = R"({"approval_id": )" + std::to_string(approval) + R"(.0, "context": {"Target": "g-2"}})";

  auto t = Template(kTmpl, R"({"default_title": "x", "assignees": {"rule": "role", "Context": [7]}})");
  // Both events are passed by reference and a setter may rewrite them, so the second is a separate
  // copy.
  auto e = Ev("approval_new_step", "contract", 17, user, data);
  auto pe = e;
  t.MetaInfo.Setter = "ByApproval";
  ASSERT_THAT(engine->AddTaskByCustomSetter(t, e, pe), IsOk());
  const auto& m = t.MetaInfo;
  // The rule changes from role to user, but the template's context is kept and the approvers are
  // appended, so 7 stays in front of 41, 42 and 43.
  EXPECT_EQ(m.Assignees.Rule, "user");
  EXPECT_THAT(m.Assignees.Context, ElementsAre(7, 41, 42, 43));
  EXPECT_EQ(m.DaysToComplete, 5u);
  EXPECT_TRUE(m.Workdays);
  EXPECT_EQ(m.ApprovalID, approval);
  EXPECT_EQ(m.ApprovalStep.Guid, "g-2");
  EXPECT_EQ(m.DefaultTitle, "Согласовать Договор/ДС");
  EXPECT_EQ(m.TaskObject, "contract");
  // The ids in the link are encrypted: the contract's 17, then 0 as the last part.
  EXPECT_EQ(m.ApprovalLink, "/object_approval/contract/" + ids->EncryptURL("17") + "/" + ids->EncryptURL("0") + "/");

  // A plan position carries its id twice; a stage without rows changes no step.
  auto g = Template(kTmpl, R"({"approval_link": "keep", "days_to_complete": 9})");
  auto ge = Ev("approval_new_step", "gpz_item", 18, user,
               R"({"approval_id": )" + std::to_string(approval) + R"(, "context": {"Target": "g-none"}})");
  auto gpe = ge;
  // Called directly, without the dispatch by setter name. Stage "g-none" has no rows, so the
  // template's nine days and its link survive, yet the approval id is still set.
  ASSERT_THAT(engine->ByApproval(g, ge, gpe), IsOk());
  EXPECT_EQ(g.MetaInfo.ApprovalLink, "keep");
  EXPECT_EQ(g.MetaInfo.DaysToComplete, 9u);
  EXPECT_EQ(g.MetaInfo.ApprovalID, approval);

  // A container of a contract: the task goes on the container.
  const auto object = Id("SELECT objects.get_object_id('contract', 17, true, 0)");
  const auto container = Id(
      "INSERT INTO document_containers.documents (object_id, type_id) VALUES ($1, 0) RETURNING id", db::Args(object));
  auto c = Template(kTmpl, "{}");
  auto ce = Ev("approval_new_step", "doc_container", container, user, data);
  auto cpe = ce;
  ASSERT_THAT(engine->ByApproval(c, ce, cpe), IsOk());
  // Event and template now differ: the event stays on the container, while TaskObject names the
  // contract it belongs to.
  EXPECT_EQ(ce.Object, "doc_container");
  EXPECT_EQ(c.MetaInfo.TaskObject, "contract");
  EXPECT_TRUE(c.MetaInfo.Component("use_doc_containers"));
  EXPECT_EQ(c.MetaInfo.DefaultTitle, "Согласовать контейнер документов Договора/ДС");
  EXPECT_EQ(c.MetaInfo.ApprovalLink, "/object_approval/doc_container/" + ids->EncryptURL(std::to_string(container)) +
                                         "/" + ids->EncryptURL("0") + "/");
}

TEST_F(TaskSetters, RefusalsAndTitles) {
  const auto user = User(Person(kOrg, "Эля", "Эрдман", ""), kOrg);
  auto engine = Engine();
  struct Case {
    std::string name;
    std::string setter;
    std::string object;
    std::string data;
    std::string error;  // "" for none
    std::string title;  // after a success
  };
  // The refusals follow the order of the checks: context, approval id, target, last step. Each row
  // supplies what the previous check asked for and trips the next one. On success the kind's name
  // is appended to the title; for a kind without a name "T" stays as it is, with no trailing
  // space.
  const std::vector<Case> cases = {
      {"manual events carry no context", "ByApproval", "contract", "{}", "Cannot get event context", ""},
      {"no approval id", "ByApproval", "contract", R"({"context": {}})", "Cannot get approval id", ""},
      {"a fractional approval id", "ByApproval", "contract", R"({"context": {}, "approval_id": 1.5})",
       "Cannot get approval id", ""},
      {"no target", "ByApproval", "contract", R"({"context": {}, "approval_id": 1})",
       "Cannot get next approval step guid", ""},
      {"the last step", "ByApproval", "contract", R"({"context": {"Target": "accepted-block"}, "approval_id": 1})",
       "Do net set tasks when last step", ""},
      {"unknown setter", "ByMagic", "contract", "{}", "Method not found ByMagic", ""},
      {"upcoming fulfilment", "ByUpcomingContractFulfilment", "contract", "{}", "", "T Договора/ДС"},
      {"lot proposals ended", "ByLotProposalEnded", "procedure_lot", "{}", "", "T Лот процедуры"},
      {"a kind without a name", "ByLotProposalEnded", "widget", "{}", "", "T"},
  };
  for (const auto& c : cases) {
    auto t = Template(kTmpl, R"({"default_title": "T"})");
    t.MetaInfo.Setter = c.setter;
    auto e = Ev("manual", c.object, 5, user, c.data);
    auto pe = e;
    auto r = engine->AddTaskByCustomSetter(t, e, pe);
    // A refused setter has no promised effect on the template, so the title and object are
    // compared only after a success.
    if (!c.error.empty()) {
      EXPECT_THAT(r, IsError(c.error)) << c.name;
      continue;
    }
    ASSERT_THAT(r, IsOk()) << c.name;
    EXPECT_EQ(t.MetaInfo.DefaultTitle, c.title) << c.name;
    EXPECT_EQ(t.MetaInfo.TaskObject, c.object) << c.name;
  }
}

TEST_F(TaskSetters, ContractTreeHead) {
  const auto user = User(Person(kOrg, "Ян", "Ясин", ""), kOrg);
  auto base = Engine();
  // Copies the base engine's collaborators and replaces only the tree lookup, so the rest behaves
  // as in the other tests. The answer is captured by value and outlives the call.
  auto with_tree = [&](base::Result<lib::contract::TreeSorter> answer) {
    auto h = base->Collaborators();
    h.contract_tree = [answer](std::uint64_t, std::uint64_t, std::string_view) { return answer; };
    return *tasks2::Engine::New(std::move(h));
  };
  lib::contract::TreeSorter tree;
  // The wanted contract is second in the list and has the larger id, so taking the first element
  // or the lowest id would give 30. Only ordering by the text, with "А-1" before "Б-2", gives 31.
  tree.T = {{.Id = 30, .Text = "Б-2"}, {.Id = 31, .Text = "А-1"}};
  struct Case {
    std::string name;
    base::Result<lib::contract::TreeSorter> answer;
    std::string error;
    std::uint64_t head;
  };
  // An empty tree and a failed service are separate errors, and the service's own message is kept
  // after the prefix.
  const std::vector<Case> cases = {
      {"the first by number", tree, "", 31},
      {"empty", lib::contract::TreeSorter{}, "Contract tree empty", 0},
      {"service down", std::unexpected(base::Error(base::Code::kUnavailable, "down")), "Cannot get contract tree: down",
       0},
  };
  for (const auto& c : cases) {
    auto t = Template(kTmpl, R"({"setter": "OnContractTreeHead"})");
    auto e = Ev("manual", "contract", 29, user);
    auto pe = e;
    auto r = with_tree(c.answer)->AddTaskByCustomSetter(t, e, pe);
    if (!c.error.empty()) {
      EXPECT_THAT(r, IsError(c.error)) << c.name;
      continue;
    }
    ASSERT_THAT(r, IsOk()) << c.name;
    // The setter redirects the event itself: it arrives for contract 29 and leaves pointing at 31,
    // the head of the tree.
    EXPECT_EQ(e.ObjectId, c.head) << c.name;
  }
}

}  // namespace
}  // namespace task_close_test
