// Task conditions: the evaluation of a step's list through the bound catalogue, the sentence
// of a condition with its settings, and the texts that describe a template's steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "support/matchers.h"
#include "task_notices_fixture.h"

namespace task_conditions_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::IsError;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;
using components::event_lib::Condition;

// Organisation of the user given to ChainConditions, and owner of the rows the tests below insert,
// so that names looked up for a sentence belong to the same organisation.
constexpr std::uint64_t kOrg = 6420;

// Builds a condition as a step's list holds it: an alias plus its settings. The default context is
// an empty JSON object, not null. Text that is not valid JSON throws here, before the engine sees
// the entry.
Condition Entry(const std::string& alias, const std::string& context = "{}") {
  Condition c;
  c.Alias = alias;
  c.Context = nlohmann::json::parse(context);
  return c;
}

// Builds the event that sets off an evaluation. The data must be a JSON object, because its
// top-level keys become the EventData map: {"task_template_id": 9} gives one key holding 9, while
// an array would throw.
lib::business_events::Event Fired(const std::string& alias, const std::string& object = "demand", std::uint64_t id = 1,
                                  const std::string& data = "{}") {
  lib::business_events::Event e;
  e.Object = object;
  e.ObjectId = id;
  e.BusinessEvent = alias;
  e.EventData = nlohmann::json::parse(data).get<std::map<std::string, nlohmann::json>>();
  return e;
}

// Entries that hold and fail on the task below: its event object is a demand.
const Condition kHolds = Entry("cnd_obj_evnt__object_is_any", R"({"objects": ["demand"]})");
// Same alias as the entry that holds, with another setting. Two failing entries with different
// objects produce different sentences, so a test can tell which one failed and in what order.
const Condition kFailsContract = Entry("cnd_obj_evnt__object_is_any", R"({"objects": ["contract"]})");
const Condition kFailsLot = Entry("cnd_obj_evnt__object_is_any", R"({"objects": ["procedure_lot"]})");

// Adds a ready-made task to the notices fixture; the engine, the users and the database helpers
// come from the base suite.
class TaskConditions : public task_notices_fixture::NoticesSuite {
 protected:
  // The task's own object, its event object and its parent are all demand 7. Fired defaults to id
  // 1, so a test that needs the event to point at the same document has to pass 7.
  static tasks2::Task2 Task() {
    tasks2::Task2 t;
    t.Object = t.EventObject = "demand";
    t.ObjectID = t.EventObjectID = 7;
    t.ParentObject = "demand";
    t.ParentObjectID = 7;
    t.TmplID = 3;
    return t;
  }
};

// The action picks one of the three condition maps, and the event's alias picks the list inside
// it. A missing list passes: "close" with "manual" finds a list for "task_complete" alone and so
// returns true with no errors.
TEST_F(TaskConditions, ActionChoosesTheListAndEveryEntryIsEvaluated) {
  auto engine = Wired();
  // Expected errors are the engine's own sentences for the failing entries. The literal check
  // below pins one of them, so the comparison cannot succeed merely because both sides are empty.
  const std::string contract = engine->CondToText(kFailsContract);
  const std::string lot = engine->CondToText(kFailsLot);
  ASSERT_EQ(contract, "Событие произошло с одним из объектов: Договор");
  struct Case {
    std::string name;
    std::string action;
    std::string event;
    bool passed;
    std::vector<std::string> errors;
  };
  tasks2::Task2 base = Task();
  // The entry that holds stands between two that fail. The expected errors, contract then lot,
  // show that a failure does not stop the list and that a condition that holds leaves no sentence.
  base.MetaInfo.Conditions["manual"] = {kFailsContract, kHolds, kFailsLot};
  base.MetaInfo.ConditionsClose["task_complete"] = {kFailsContract};
  base.MetaInfo.ConditionsCancel["manual"] = {kFailsLot};
  const std::vector<Case> cases = {
      {"creation: two fail, one holds", "", "manual", false, {contract, lot}},
      {"new is creation", "new", "manual", false, {contract, lot}},
      {"close has no list for manual", "close", "manual", true, {}},
      {"complete reads the close lists", "complete", "task_complete", false, {contract}},
      {"cancel", "cancel", "manual", false, {lot}},
      {"canceled evaluates nothing", "canceled", "manual", true, {}},
      {"another action", "reopen", "manual", true, {}},
  };
  for (const auto& c : cases) {
    // ChainConditions writes ConditionErrors into the task it is given, so a fresh copy keeps one
    // case's errors out of the next.
    auto task = base;
    auto passed = engine->ChainConditions(task, Fired(c.event), User(5, kOrg), c.action);
    // An unmet condition is still a successful result holding false; an error result is kept for
    // evaluations that could not finish. The assertion also guards the dereference on the next
    // line.
    ASSERT_THAT(passed, IsOk()) << c.name;
    EXPECT_EQ(*passed, c.passed) << c.name;
    EXPECT_EQ(task.ConditionErrors, c.errors) << c.name;
  }
}

// An alias missing from the catalogue turns the whole call into an error instead of a false. The
// failure found before it stays in ConditionErrors, the unknown alias adds its own message, and
// the lot entry after it leaves nothing, so two of three entries show up.
TEST_F(TaskConditions, UnknownAliasEndsTheEvaluation) {
  auto engine = Wired();
  auto task = Task();
  task.MetaInfo.Conditions["manual"] = {kFailsContract, Entry("cnd_no_such_thing"), kFailsLot};
  auto passed = engine->ChainConditions(task, Fired("manual"), User(5, kOrg), "");
  EXPECT_THAT(passed, IsError("Unknown condition cnd_no_such_thing"));
  EXPECT_THAT(task.ConditionErrors,
              ElementsAre(engine->CondToText(kFailsContract), "Unknown condition cnd_no_such_thing"));
  // The text side is lenient: the same unknown alias gives an empty sentence here and no error.
  EXPECT_EQ(engine->CondToText(Entry("cnd_no_such_thing")), "");
}

// Shows which values a guard sees: some come from the event's data, others from the task and win
// over the event's.
TEST_F(TaskConditions, ContextCarriesTheTaskAndAFreshDataMapPerEntry) {
  auto engine = Wired();
  struct Case {
    std::string name;
    Condition entry;
    std::string event_data;
    std::string step;  // the task's approval step
    bool passed;
    std::optional<std::string> object_state;  // the task's object, when it has one
  };
  // In the first case the event says step g-2 and context g-1; the task's g-1 overwrites g-2 and
  // the two agree. The second mirrors it: the event's own values match, but the task's g-2 wins
  // and the condition fails.
  const std::vector<Case> cases = {
      // The task's step replaces the event's "task_approval_step"; the event's "context" stays.
      {"steps equal", Entry("cnd_obj_evnt_appr__eq_task_appr"), R"({"context": "g-1", "task_approval_step": "g-2"})",
       "g-1", true},
      {"steps differ", Entry("cnd_obj_evnt_appr__eq_task_appr"), R"({"context": "g-1", "task_approval_step": "g-1"})",
       "g-2", false},
      {"event data reach the guard", Entry("cnd_tsk_evnt__tsk_type_is_any", R"({"task_type": [4, 9]})"),
       R"({"task_template_id": 9})", "", true},
      {"event object is the task's", Entry("cnd_obj_evnt__eq_task_object"), "{}", "", true},
      // The guards read the task's own object in place of the event's "object".
      {"task object replaces the event's", Entry("cnd_prnt_obj_tsk__current_state_is_any", R"({"states": ["signed"]})"),
       R"({"object": {"state": "draft"}})", "", true, "signed"},
      {"event object never reaches the guard",
       Entry("cnd_prnt_obj_tsk__current_state_is_any", R"({"states": ["draft"]})"), R"({"object": {"state": "draft"}})",
       "", false},
  };
  for (const auto& c : cases) {
    auto task = Task();
    task.MetaInfo.ApprovalStep.Guid = c.step;
    // Without a state the task's object info stays unset. That is how the last case shows that the
    // event's "draft" is not used as a fallback.
    if (c.object_state) task.MetaInfo.ObjectMetaInfo.emplace().StateAlias = *c.object_state;
    task.MetaInfo.Conditions["approval_new_step"] = {c.entry};
    auto passed =
        engine->ChainConditions(task, Fired("approval_new_step", "demand", 7, c.event_data), User(5, kOrg), "");
    ASSERT_THAT(passed, IsOk()) << c.name;
    EXPECT_EQ(*passed, c.passed) << c.name << " " << ::testing::PrintToString(task.ConditionErrors);
  }
}

TEST_F(TaskConditions, SentencesFillPlaceholdersAndEscapeWhatTheyInsert) {
  // The label contains angle brackets on purpose, to be seen escaped in the sentence. ON CONFLICT
  // DO NOTHING lets the insert pass when the row is already there.
  Sql("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label) VALUES ($1, 1,"
      " 'AbCdEfGhIjKlMnOpQrSt', 'Сумма <договора>') ON CONFLICT DO NOTHING",
      db::Args(kOrg));
  const auto tmpl =
      Id("INSERT INTO configurator.procedure_templates (template_name, organization_id)"
         " VALUES ('Конкурс & Ко', $1) RETURNING id",
         db::Args(kOrg));
  // The container points at the procedure template through object_id, which is how its line can
  // name both the container and the template. Both titles carry characters that HTML must escape.
  const auto dc =
      Id("INSERT INTO configurator.document_containers (title, organization_id, object, object_id)"
         " VALUES ('<Протокол>', $1, 'procedure', $2) RETURNING id",
         db::Args(kOrg, tmpl));
  auto engine = Wired();
  struct Case {
    std::string name;
    Condition entry;
    std::string want;
  };
  // The checks after the loop pick cases by position: 3 is the list of states and 7 the list of
  // container types. Insert new cases at the end, or adjust those indexes.
  const std::vector<Case> cases = {
      {"objects: labels, unknown kinds and non-texts dropped",
       Entry("cnd_obj_evnt__object_is_any", R"({"objects": ["contract", "procedure_lot", "planet", 5]})"),
       "Событие произошло с одним из объектов: Договор, Лот процедуры"},
      {"object label and numbers",
       Entry("cnd_obj_tsk__object_type_is_any", R"({"object": "gpz_item", "template_ids": [3, 7.0]})"),
       "Объект задачи Позиция плата закупок типа 3, 7"},
      {"object outside the table shown as it is",
       Entry("cnd_obj_tsk__object_type_is_any", R"({"object": "<planet>", "template_ids": ["x"]})"),
       "Объект задачи &lt;planet&gt; типа x"},
      {"states: a contract state, an unknown one dropped",
       Entry("cnd_obj_tsk__current_state_is_any", R"({"states": ["state_contract_progress", "state_nowhere"]})"),
       "Объект задачи должен находиться на одной из следующих стадий: <br> - Исполнение"},
      {"a missing field label",
       Entry("cnd_obj_tsk__form_element_value_equ_substring",
             R"({"placeholder": "ZZZZZZZZZZZZZZZZZZZZ", "equality": "равен", "substring": "abc"})"),
       "Атрибут формы \"\" карточки должен быть равен \"abc\""},
      {"a field label escaped",
       Entry("cnd_obj_tsk__form_element_value_equ_substring",
             R"({"placeholder": "AbCdEfGhIjKlMnOpQrSt", "equality": "не равен", "substring": "<i>"})"),
       "Атрибут формы \"Сумма &lt;договора&gt;\" карточки должен быть не равен \"&lt;i&gt;\""},
      {"a number setting", Entry("cnd_obj_tsk__object_type_is_any", R"({"template_ids": 5})"),
       "Объект задачи :object: типа :template_ids: [err, unknown type float64 for template_ids : 5]"},
      {"container types as a list",
       Entry("cnd_obj_evnt__doc_container_type_is_any", "{\"container_type\": [" + std::to_string(dc) + "]}"),
       "Событие произошло с одним из контейнеров документов типа: <ul style=\"padding-left:10px;\"><li> - "
       "&lt;Протокол&gt; процедуры типа Конкурс &amp; Ко</li></ul>"},
      {"a failing names query",
       Entry("cnd_obj_evnt__doc_container_type_is_any", R"({"container_type": ["not a number"]})"),
       "Событие произошло с одним из контейнеров документов типа: <ul style=\"padding-left:10px;\"><li> - </li></ul>"},
  };
  // Expectations that do not abort, so one run reports all the sentences that differ.
  for (const auto& c : cases) EXPECT_EQ(engine->CondToText(c.entry), c.want) << c.name;

  // The feed gets plain text.
  const std::string plain = tasks2::ConditionPlainText(engine->CondToText(cases[7].entry));
  // The tags go and the entities are decoded, in that order: decoding first would turn the title
  // into <Протокол>, which would then be dropped as a tag. The two spaces are the one before the
  // list and the one that opens its item.
  EXPECT_EQ(plain,
            "Событие произошло с одним из контейнеров документов типа:  - <Протокол> процедуры типа Конкурс & Ко");
  EXPECT_THAT(tasks2::ConditionPlainText(cases[3].want), Not(HasSubstr("<br>")));
}

TEST_F(TaskConditions, TaskTypesByTitle) {
  // Task types are named from the imported templates, and a setting may give an id as a number or
  // as text. The sentence starts with 642001 although the setting lists 642002 first, so its order
  // is not the setting's.
  ASSERT_THAT(Import(kOrg, R"([{"id": 642001, "title": "Проверить <всё>", "event": ["manual"], "meta_info": {}},
                              {"id": 642002, "title": "Подписать", "event": ["manual"], "meta_info": {}}])"),
              IsOk());
  auto engine = Wired();
  EXPECT_EQ(engine->CondToText(Entry("cnd_tsk_evnt__tsk_type_is_any", R"({"task_type": [642002, "642001"]})")),
            "Событие произошло с одной из задач типа: Проверить &lt;всё&gt;, Подписать");
}

// Describing a step is stricter about action names than evaluating it: "complete" selects the
// close lists in ChainConditions, yet gives no text here.
TEST_F(TaskConditions, TextsOfEventsAndConditions) {
  auto engine = Wired();
  tasks2::Task2 task;
  task.MetaInfo.Event = {"manual"};
  task.MetaInfo.EventClose = {"manual", "task_complete"};
  // Labels keep the order of the event list and are joined with "или". A single event, as for
  // "new", stands without it.
  EXPECT_EQ(engine->TextEvents(task, "close"), "Вручную или Задача закрыта");
  EXPECT_EQ(engine->TextEvents(task, "new"), "Вручную");
  EXPECT_EQ(engine->TextEvents(task, "complete"), "");
  EXPECT_EQ(engine->TextEvents(task, "cancel"), "");

  task.MetaInfo.ConditionsClose["manual"] = {kFailsContract};
  // Two aliases the event catalogue lacks share the empty label: one list survives.
  task.MetaInfo.ConditionsClose["no_event_a"] = {kHolds};
  task.MetaInfo.ConditionsClose["no_event_b"] = {kFailsLot, kHolds};
  auto texts = engine->TextConditions(task, "close");
  // Three lists were stored under three aliases, but the result is keyed by label, which leaves
  // two. The size is checked before the lookups because operator[] would add a missing key.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts["Вручную"], ElementsAre("Событие произошло с одним из объектов: Договор"));
  // Checks that the empty label is present but not which of the two lists it holds.
  ASSERT_TRUE(texts.contains(""));
  EXPECT_THAT(engine->TextConditions(task, "complete"), IsEmpty());
}

}  // namespace
}  // namespace task_conditions_test
