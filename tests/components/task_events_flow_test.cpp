// Tasks on business events as the queue stand-in delivers them: templates that list the
// event set their tasks (through a custom setter first), and templates that close or cancel
// on it close the open tasks below the document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "task_lifecycle_fixture.h"
#include "tools/standins/events/events.h"

namespace task_events_flow_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

constexpr std::uint64_t kOrg = 6530;
// The approval template below repeats this number in its task_object_id, and Know gives it to the
// contract as its template id. Change them together, or the template and the document no longer
// name the same type.
constexpr std::uint64_t kContractType = 653;

class TaskEventsFlow : public task_lifecycle_fixture::LifecycleSuite {
 protected:
  // Stores a template row and returns its id, so that event delivery can find it in the database.
  // It hides the fixture's Template, which builds one in memory. The events are a PostgreSQL array
  // literal, such as {approval_new_step}.
  std::uint64_t Template(const std::string& events, const std::string& meta) {
    return Id(
        "INSERT INTO configurator.task_templates (organization_id, title, event, meta_info)"
        " VALUES ($1, 'flow', $2::text[], $3::jsonb) RETURNING id",
        db::Args(kOrg, events, meta));
  }
  // Builds a new engine on each call and fills in the tasks handle alone. The tests keep the
  // returned handles, so that delivery and later reads go through one engine.
  standins::events::Handles Standin() { return {.tasks = Engine()}; }
};

// A stage with two approvers must give one task with two assignees, not a task for each approver.
TEST_F(TaskEventsFlow, ApprovalStepGivesTheStageOneTask) {
  Organisation(kOrg);
  const auto a = Person(kOrg, "Алла", "Авдеева", "");
  const auto b = Person(kOrg, "Белла", "Боброва", "");
  const auto initiator = User(Person(kOrg, "Иван", "Ильин", ""), kOrg);
  const std::uint64_t contract = 65901;
  Know("contract", contract, {initiator.UserID}, 0, kContractType);
  const auto tmpl = Template("{approval_new_step}", R"({"setter": "ByApproval", "task_object": "contract",
      "task_object_id": [653], "default_title": "x"})");
  const auto approval =
      Id("INSERT INTO approval.approvals (object, object_id) VALUES ('contract', $1) RETURNING id", db::Args(contract));
  // Both rows share the guid stage-1, which makes them one stage. The deadline of 3 reaches the
  // fixture's calendar, which adds a day: 24 * (3 + 1) = 96 hours, the due date checked below.
  for (auto approver : {a, b})
    Sql("INSERT INTO approval.approval_workflow (approval_id, guid, deadline, entity, name, object_id)"
        " VALUES ($1, 'stage-1', 3, 'ev_user', 'Проверка', $2)",
        db::Args(approval, approver));
  // The event's Target is matched with the guid of the workflow rows, and approval_id says which
  // approval they belong to.
  const auto e = Ev("approval_new_step", "contract", contract, initiator,
                    R"({"approval_id": )" + std::to_string(approval) + R"(, "context": {"Target": "stage-1"}})");
  const auto h = Standin();
  auto out = standins::events::DeliverTasks(h, e);
  EXPECT_THAT(out.failures, IsEmpty());
  // Has to stop the test when it fails, since the next step reads the first element.
  ASSERT_EQ(out.set.size(), 1u);
  auto task = h.tasks->GetAnyTask(out.set[0]);
  ASSERT_THAT(task, IsOk());
  EXPECT_EQ(task->TmplID, tmpl);
  EXPECT_THAT(task->Assignees, ElementsAre(a, b));
  // The setter's title replaces the template's "x".
  EXPECT_EQ(task->MetaInfo.DefaultTitle, "Согласовать Договор/ДС");
  EXPECT_EQ(task->MetaInfo.ApprovalStep.Guid, "stage-1");
  // Three work days by the test calendar (a day more than calendar days).
  EXPECT_EQ(Value("SELECT round(extract(epoch FROM due_date - now()) / 3600) FROM personal_tasks.tasks WHERE id = $1",
                  db::Args(task->ID)),
            "96");

  // The last step sets nothing, and says why.
  const auto last =
      Ev("approval_new_step", "contract", contract, initiator,
         R"({"approval_id": )" + std::to_string(approval) + R"(, "context": {"Target": "accepted-block"}})");
  // Same approval, but the target is the closing block and not a stage. The refusal is reported in
  // failures while the set list stays empty.
  auto none = standins::events::DeliverTasks(h, last);
  EXPECT_THAT(none.set, IsEmpty());
  EXPECT_THAT(none.failures, ElementsAre(HasSubstr("Do net set tasks when last step")));
}

// Three open tasks on one contract differ only in the events their settings list. One delivery
// must end the two that name the event and leave the third.
TEST_F(TaskEventsFlow, CloseAndCancelEventsEndOpenTasks) {
  Organisation(kOrg);
  const auto user = User(Person(kOrg, "Олег", "Осипов", ""), kOrg);
  const std::uint64_t contract = 65902;
  Know("contract", contract, {user.UserID}, 0, kContractType);
  const auto h = Standin();
  // Adds a task straight through the engine, with its settings from a template built in memory. A
  // failed AddTask is recorded and gives id 0, so the later comparisons fail too instead of
  // reading an absent value.
  auto set = [&](const std::string& meta) {
    const auto e = Ev("manual", "contract", contract, user);
    tasks2::TaskTemplate t;
    t.ID = 1;
    EXPECT_TRUE(t.MetaInfo.Scan(meta).has_value());
    auto id = h.tasks->AddTask(e, e, t, user);
    EXPECT_THAT(id, IsOk());
    return id.value_or(0);
  };
  const auto closes = set(R"({"event_close": ["document_changed_state"]})");
  const auto cancels = set(R"({"event_cancel": ["document_changed_state"]})");
  const auto stays = set(R"({"event_close": ["approval_finished_fail"]})");
  auto out = standins::events::DeliverTasks(h, Ev("document_changed_state", "contract", contract, user));
  EXPECT_THAT(out.failures, IsEmpty());
  // The closed list covers both endings, completed and canceled; the stored states below tell them
  // apart. The order of the ids is left open.
  EXPECT_THAT(out.closed, testing::UnorderedElementsAre(closes, cancels));
  auto state = [&](std::uint64_t id) {
    return Value("SELECT current_task_state FROM personal_tasks.tasks WHERE id = $1", db::Args(id));
  };
  EXPECT_EQ(state(closes), "complete");
  EXPECT_EQ(state(cancels), "canceled");
  EXPECT_EQ(state(stays), "new");
  // Closing fed "task_complete" back to the queue, where the document's move is routed.
  EXPECT_THAT(Fired(1), ElementsAre(fmt::format("task_complete contract {}", contract)));
  // Carries just an alias and an object kind, which is enough for RouteFor to find a route; a null
  // pointer would mean there is none.
  lib::business_events::Event done;
  done.BusinessEvent = "task_complete";
  done.Object = "contract";
  ASSERT_NE(standins::events::RouteFor(done), nullptr);
}

}  // namespace
}  // namespace task_events_flow_test
