// Guards on kinds, templates and states of the documents and tasks involved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions_fixture.h"
#include "support/matchers.h"

namespace {

namespace fsm = components::fsm_conditions;
using testsupport::IsError;
using testsupport::IsOk;

// Fixture for guards that compare kinds, template ids and states with the settings of a condition.
// The object's data reaches them in two shapes, a plain map or a serialized ApprovalEntity made by
// Record, and the tests run both through the same guards to pin where each shape is accepted.
class GuardObjectTest : public testsupport::GuardSuite {
 protected:
  // A task on a demand; the event concerns a procedure.
  fsm::Context Task(nlohmann::json object, nlohmann::json settings) {
    // Task, event and parent get three different kinds, so a guard that reads the wrong one gives
    // itself away. With "contract" in the settings, the task guard must report "have demand" and
    // the event guard "have procedure".
    fsm::Context c = Ctx("demand", 10);
    c.EventObject = "procedure";
    c.EventObjectId = 20;
    c.ParentObject = "gpz_item";
    // The task, event and parent guards all find their object under this one key, so a single
    // context serves the three of them.
    c.Data = {{"object", std::move(object)}};
    c.ConditionContext = std::move(settings);
    return c;
  }
  // Goes through ObjectOf so that the cases use the production form of a record and not a
  // hand-written copy of its fields.
  static nlohmann::json Record(std::uint64_t template_id, const std::string& state = "") {
    lib::procedure::ApprovalEntity e;
    e.TemplateId = template_id;
    e.StateAlias = state;
    return fsm::ObjectOf(e);
  }
};

// Checks identity, kind and template guards. Template ids may come as numbers, floats or texts, so
// many cases fix how values of different JSON types compare.
TEST_F(GuardObjectTest, EventsTasksAndTemplates) {
  // The task stays on gpz_item 5 while the event varies. That is why ObjectIsAny must fail for an
  // event on a contract: the task's own kind is in the list, but the guard looks at the event's.
  // The defaults are empty objects, not null.
  auto event = [&](const std::string& kind, std::uint64_t id, nlohmann::json settings = nlohmann::json::object(),
                   nlohmann::json data = nlohmann::json::object()) {
    fsm::Context c = Ctx("gpz_item", 5);
    c.EventObject = kind;
    c.EventObjectId = id;
    c.ConditionContext = std::move(settings);
    c.Data = std::move(data);
    return c;
  };
  const nlohmann::json kinds = {{"objects", {"gpz", "gpz_item", "procedure"}}};
  // Belongs to the task guard; the event guard words the same failure differently, so its case
  // spells the text out.
  const std::string no_data = "Нет данных об объекте или они не map[string]interface {}";
  // The cases with a million guard against comparing ids through a short float format: 1000000.0
  // printed as 1e+06 would not match 1000000, while a small id such as 4 would hide the mistake.
  // The kind is tested as well as the template: template 4 is listed for "contract", yet the
  // demand is refused. A map is accepted for the task and the event but refused for the parent,
  // which needs a record.
  Check({
      {"same object", &fsm::EventObjectEqualsTaskObject, event("gpz_item", 5), ""},
      {"same kind, other id", &fsm::EventObjectEqualsTaskObject, event("gpz_item", 6),
       "Событие произошло с другим объектом"},
      {"kind listed", &fsm::ObjectIsAny, event("gpz_item", 5, kinds), ""},
      {"kind not listed", &fsm::ObjectIsAny, event("contract", 5, kinds), "FAILED"},
      {"no kinds", &fsm::ObjectIsAny, event("gpz_item", 5, {{"objects", nlohmann::json::array()}}), "FAILED"},
      {"task type listed", &fsm::TaskTypeIsAny, event("task", 1, {{"task_type", {12}}}, {{"task_template_id", 12}}),
       ""},
      {"task type as text", &fsm::TaskTypeIsAny, event("task", 1, {{"task_type", {"12"}}}, {{"task_template_id", 12}}),
       ""},
      {"task type not listed", &fsm::TaskTypeIsAny, event("task", 1, {{"task_type", {13}}}, {{"task_template_id", 12}}),
       "Не та задача"},
      {"template listed", &fsm::ObjectTypeIsAny, Task(Record(4), {{"object", "demand"}, {"template_ids", {4, 9}}}), ""},
      {"template 4 against \"4\"", &fsm::ObjectTypeIsAny,
       Task(Record(4), {{"object", "demand"}, {"template_ids", {"4"}}}), ""},
      {"template not listed", &fsm::ObjectTypeIsAny, Task(Record(4), {{"object", "demand"}, {"template_ids", {9}}}),
       "FAILED"},
      {"template of a million", &fsm::ObjectTypeIsAny,
       Task(Record(1000000), {{"object", "demand"}, {"template_ids", {1000000}}}), ""},
      {"template of a million, stored as a float", &fsm::ObjectTypeIsAny,
       Task(Record(1000000), {{"object", "demand"}, {"template_ids", {1000000.0}}}), ""},
      {"other kind", &fsm::ObjectTypeIsAny, Task(Record(4), {{"object", "contract"}, {"template_ids", {4}}}),
       "Не тот объект. Want contract, have demand"},
      {"event kind", &fsm::EventObjectTypeIsAny, Task(Record(4), {{"object", "contract"}, {"template_ids", {4}}}),
       "Не тот объект. Want contract, have procedure"},
      {"parent kind", &fsm::ParentObjectTypeIsAny, Task(Record(4), {{"object", "gpz_item"}, {"template_ids", {4}}}),
       ""},
      {"no object setting", &fsm::ObjectTypeIsAny, Task(Record(4), {{"template_ids", {4}}}),
       "Нет типов объектов в настройке условия. Проверьте нестройки задачи."},
      {"map listed", &fsm::ObjectTypeIsAny,
       Task({{"template_id", 4}, {"state", "s"}}, {{"object", "demand"}, {"template_ids", {4}}}), ""},
      {"map of a million", &fsm::EventObjectTypeIsAny,
       Task({{"template_id", 1000000}}, {{"object", "procedure"}, {"template_ids", {1000000}}}), ""},
      {"map without template", &fsm::ObjectTypeIsAny,
       Task({{"state", "s"}}, {{"object", "demand"}, {"template_ids", {4}}}), "Нет данных о шблоне объекта"},
      {"map for the parent", &fsm::ParentObjectTypeIsAny,
       Task({{"template_id", 4}}, {{"object", "gpz_item"}, {"template_ids", {4}}}),
       "Нет данных об объекте задачи или они не procedure.ApprovalEntity"},
      {"object is a text", &fsm::ObjectTypeIsAny, Task("4", {{"object", "demand"}, {"template_ids", {4}}}), no_data},
      {"event object is a text", &fsm::EventObjectTypeIsAny,
       Task("4", {{"object", "procedure"}, {"template_ids", {4}}}),
       "Нет данных об объекте события или они не map[string]interface {}"},
  });
}

// Sets two sources of state side by side. CurrentStateIsAny reads the state from the data carried
// by the task, while CurrentObjectStateIsAny asks the client registered for the document's kind.
TEST_F(GuardObjectTest, StatesOfTheRecordTheMapAndTheDocumentService) {
  std::vector<std::uint64_t> asked_by;
  // Only "contract" gets a client in this test, so the "gpz" case ends in the error for a kind
  // without one.
  clients_["contract"] = [&asked_by](std::uint64_t id,
                                     std::uint64_t user) -> base::Result<lib::procedure::ApprovalEntity> {
    // Stored before the id is tested, so the failed lookup of 31 leaves an entry too: ids 30, 30
    // and 31 give the three entries expected at the end.
    asked_by.push_back(user);
    // The guard must put its own name and the word "error" in front of this text, so NOT_FOUND has
    // to survive inside the longer message.
    if (id != 30) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
    lib::procedure::ApprovalEntity e;
    e.StateAlias = "state_contract_signed";
    return e;
  };
  // Sets no object data, which leaves the client as the source of the state.
  auto document = [&](const std::string& kind, std::uint64_t id, nlohmann::json states) {
    fsm::Context c = Ctx(kind, id);
    c.ConditionContext = {{"states", std::move(states)}};
    return c;
  };
  const nlohmann::json bidding = {{"states", {"state_lot_bidding"}}};
  // Missing input has its own text at each level: a null object, a map without a state and
  // settings without states are told apart. FAILED is kept for a state that was read but is not in
  // the list, such as state_lot_open against state_lot_bidding.
  Check({
      {"map in state", &fsm::CurrentStateIsAny, Task({{"state", "state_lot_bidding"}}, bidding), ""},
      {"map states not texts", &fsm::CurrentStateIsAny, Task({{"state", "state_lot_bidding"}}, {{"states", {1}}}),
       "Condition context value is not string"},
      {"map without state", &fsm::CurrentStateIsAny, Task({{"template_id", 4}}, bidding), "Нет статуса в объекте"},
      {"record in state", &fsm::CurrentStateIsAny, Task(Record(4, "state_lot_bidding"), bidding), ""},
      {"record elsewhere", &fsm::CurrentStateIsAny, Task(Record(4, "state_lot_open"), bidding), "FAILED"},
      {"record, no states", &fsm::CurrentStateIsAny, Task(Record(4, "state_lot_open"), nlohmann::json::object()),
       "Нет статусов в настройке условия. Проверьте нестройки задачи."},
      {"object missing", &fsm::CurrentStateIsAny, Task(nullptr, bidding), "Failed to get object data"},
      {"container", &fsm::CurrentObjectStateIsAny, document("doc_container", 30, {"x"}),
       "cnd_obj_tsk__current_state_is_any not applicable to doc_container"},
      {"service state listed", &fsm::CurrentObjectStateIsAny, document("contract", 30, {"state_contract_signed"}), ""},
      {"service state not listed", &fsm::CurrentObjectStateIsAny, document("contract", 30, {"state_contract_new"}),
       "FAILED"},
      {"service fails", &fsm::CurrentObjectStateIsAny, document("contract", 31, {"state_contract_signed"}),
       "cnd_obj_tsk__current_state_is_any documentEntityClients error NOT_FOUND"},
      {"no service for the kind", &fsm::CurrentObjectStateIsAny, document("gpz", 30, {"x"}),
       "cnd_obj_tsk__current_state_is_any documentEntityClients error no client for gpz"},
  });
  // The container was refused without asking any service; the others asked as the acting user.
  EXPECT_THAT(asked_by, ::testing::ElementsAre(7u, 7u, 7u));
}

}  // namespace
