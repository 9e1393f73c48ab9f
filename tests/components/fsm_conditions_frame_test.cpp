// The guard frame: every condition answers an empty or malformed context with its reason
// instead of crashing, and start-up binds every catalogue row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions_fixture.h"
#include "support/matchers.h"

namespace {

namespace fsm = components::fsm_conditions;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// Pairs a guard with the reason expected from it, without a context, because both tables that use
// it build the context in their loop. In the first table the name is that of the guard and serves
// as a label. In the second it is the key of the setting under test and goes into the context, so
// it must be spelled as the guard reads it.
struct GuardCase {
  const char* name;
  fsm::ConditionFn fn;
  const char* reason;  // "" when the condition holds
};

class GuardFrameTest : public testsupport::GuardSuite {};

// Nothing set: no kinds, ids 0, no settings, no data.
TEST_F(GuardFrameTest, AnEmptyContextGivesEachGuardsOwnReason) {
  // Six of the guards hold on an empty context. EventObjectEqualsTaskObject does because two empty
  // kinds and two zero ids are equal, and the demand guards for a valid form and full distribution
  // do because there are no lines. Reasons that end in a space, such as "have " and "no client for
  // ", are complete: the kind that would follow is empty. Several guards check the kind before the
  // settings, so they complain about the object although the settings are missing too.
  const std::vector<GuardCase> cases = {
      {"FormValueIs", &fsm::FormValueIs, "Нет плейсхолдера"},
      {"EventFormValueIs", &fsm::EventFormValueIs, "Нет плейсхолдера"},
      {"ProcedureLotsSumFormValueIs", &fsm::ProcedureLotsSumFormValueIs,
       "Объект контекста должен быть процедурой, have "},
      {"GpzItemRequiresOOS", &fsm::GpzItemRequiresOOS, "При проверке условия произошла ошибка: NOT_FOUND"},
      {"GpzItemNotRequiresOOS", &fsm::GpzItemNotRequiresOOS, "При проверке условия произошла ошибка: NOT_FOUND"},
      {"ParentGpzItemRequiresOOS", &fsm::ParentGpzItemRequiresOOS,
       "При проверке условия произошла ошибка ParentGpzItemRequiresOOS: NOT_FOUND"},
      {"ParentGpzItemNotRequiresOOS", &fsm::ParentGpzItemNotRequiresOOS,
       "При проверке условия произошла ошибка ParentGpzItemRequiresOOS: NOT_FOUND"},
      {"ItemPublishedOOS", &fsm::ItemPublishedOOS, "Не поддерживается"},
      {"ParentItemPublishedOOS", &fsm::ParentItemPublishedOOS, "Не поддерживается"},
      {"ItemPublishedOOSPublishablePlan", &fsm::ItemPublishedOOSPublishablePlan,
       "При проверке условия произошла ошибка gpzRequiresOOS: NOT_FOUND"},
      {"ParentItemPublishedOOSPublishablePlan", &fsm::ParentItemPublishedOOSPublishablePlan,
       "При проверке условия произошла ошибка gpzRequiresOOS: NOT_FOUND"},
      {"DocContainerIsPublishableEIS", &fsm::DocContainerIsPublishableEIS, "Это не контейнер документов"},
      {"DocContainerIsPublishableETP", &fsm::DocContainerIsPublishableETP, "Это не контейнер документов"},
      {"DocContainerEvntRefGPZItemPublishableEIS", &fsm::DocContainerEvntRefGPZItemPublishableEIS,
       "Это не контейнер документов"},
      {"DocContainerEvntRefGPZItemNotPublishableEIS", &fsm::DocContainerEvntRefGPZItemNotPublishableEIS,
       "Это не контейнер документов"},
      {"DocContainerRefGPZItemPublishableEIS", &fsm::DocContainerRefGPZItemPublishableEIS,
       "Это не контейнер документов"},
      {"DocumentRefGPZItemPublishableEISPublished", &fsm::DocumentRefGPZItemPublishableEISPublished, "FAILED"},
      {"DocumentRefGPZItemPublishableEIS", &fsm::DocumentRefGPZItemPublishableEIS, "FAILED"},
      {"DocumentRefGPZItemNotPublishableEIS", &fsm::DocumentRefGPZItemNotPublishableEIS, ""},
      {"DocumentLotRefGPZItemPublishableEIS", &fsm::DocumentLotRefGPZItemPublishableEIS, "Это не лот"},
      {"ItemApproved", &fsm::ItemApproved, "Документ должен быть согласован"},
      {"ParentApproved", &fsm::ParentApproved, "Не поддерживается"},
      {"ParentNotApproved", &fsm::ParentNotApproved, "Не поддерживается"},
      {"EventApprovalStepIsTaskApprovalStep", &fsm::EventApprovalStepIsTaskApprovalStep,
       "В задаче нет контекста согласования"},
      {"DocContainerApproved", &fsm::DocContainerApproved,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"DocContainerNotApproved", &fsm::DocContainerNotApproved,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"ProcedureLotsDocContainerApproved", &fsm::ProcedureLotsDocContainerApproved,
       "ProcedureLotsDocContainerApproved: Родительский объект не процедура"},
      {"ProcedureLotsDocContainerNotApproved", &fsm::ProcedureLotsDocContainerNotApproved,
       "ProcedureLotsDocContainerNotApproved: Родительский объект не процедура"},
      {"DocContainerDocApproved", &fsm::DocContainerDocApproved,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"DocContainerDocChainApproved", &fsm::DocContainerDocChainApproved,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"DocContainersApprovedOpenLots", &fsm::DocContainersApprovedOpenLots,
       "Нет типов контейнеров документов в настройке условия. Проверьте настройки задачи."},
      {"ContainerTypeIsAny", &fsm::ContainerTypeIsAny, "Это не контейнер документов"},
      {"EventObjectEqualsTaskObject", &fsm::EventObjectEqualsTaskObject, ""},
      {"ObjectIsAny", &fsm::ObjectIsAny, "Нет типов объектов в настройке условия. Проверьте нестройки задачи."},
      {"TaskTypeIsAny", &fsm::TaskTypeIsAny, "Data[\"task_template_id\"] does not exist"},
      {"ObjectTypeIsAny", &fsm::ObjectTypeIsAny, "template_ids does not exist in task condition"},
      {"EventObjectTypeIsAny", &fsm::EventObjectTypeIsAny, "template_ids does not exist in task condition"},
      {"ParentObjectTypeIsAny", &fsm::ParentObjectTypeIsAny, "template_ids does not exist in task condition"},
      {"CurrentStateIsAny", &fsm::CurrentStateIsAny, "Failed to get object data"},
      {"CurrentObjectStateIsAny", &fsm::CurrentObjectStateIsAny,
       "cnd_obj_tsk__current_state_is_any documentEntityClients error no client for "},
      {"ItemHasSpecification", &fsm::ItemHasSpecification, "Должна быть хотя бы одна позиция спецификации"},
      {"DemandItemSpecificationFormValid", &fsm::DemandItemSpecificationFormValid, ""},
      {"DemandItemDistributedFully", &fsm::DemandItemDistributedFully, ""},
      {"DemandItemDistributedPartially", &fsm::DemandItemDistributedPartially,
       "Потребность должна быть распределена частично"},
      {"DemandItemConsolidationIntact", &fsm::DemandItemConsolidationIntact, "Потребность должна быть не распределена"},
      {"DemandItemRefContractsStatesAny", &fsm::DemandItemRefContractsStatesAny, "Нет статусов в настройке условия."},
      {"DemandItemRefGpzStatesAny", &fsm::DemandItemRefGpzStatesAny, "Нет статусов в настройке условия."},
      {"ItemBoundedLotExists", &fsm::ItemBoundedLotExists, "Должен существовать связанный лот"},
      {"ItemBoundedLotNotExists", &fsm::ItemBoundedLotNotExists, ""},
      {"ItemBoundedLotsNotFinished", &fsm::ItemBoundedLotsNotFinished, ""},
      {"ItemBoundedLotsFinished", &fsm::ItemBoundedLotsFinished, "Не найдено ни одного лота"},
      {"ItemBoundedLotsHaveStates", &fsm::ItemBoundedLotsHaveStates,
       "Нет статусов в настройке условия. Проверть нестройки задачи."},
      {"ItemBoundedContractFinished", &fsm::ItemBoundedContractFinished, "Все связанные лоты должны быть завершены"},
      {"ContractLastFFDocExists", &fsm::ContractLastFFDocExists, "Это не договор"},
      {"EventObjRefsContractPSIsObjTask", &fsm::EventObjRefsContractPSIsObjTask,
       "Это не запись о закрывающих документах"},
  };
  // Pins the size of the table, so a row lost in an edit stops the test instead of quietly
  // reducing what it covers.
  ASSERT_EQ(cases.size(), 55u);
  for (const auto& c : cases) {
    // A plain Context is used because Ctx would set kinds and ids; the user is the one thing
    // filled in.
    fsm::Context empty;
    empty.User = &user_;
    // A default nlohmann value is null, and calling at() on null throws. A guard that looks up a
    // key without checking the type first would end in an exception here and not in its reason.
    empty.Data = nlohmann::json();              // not even a map
    empty.ConditionContext = nlohmann::json();  // likewise
    auto held = Run(c.fn, empty);
    // The reason is a C string, so it is wrapped to compare its content and not its address.
    if (std::string(c.reason).empty()) {
      EXPECT_THAT(held, IsOk()) << c.name;
    } else {
      EXPECT_THAT(held, IsError(c.reason)) << c.name;
    }
  }
}

// Each list setting given as a text instead of a list, on a context that passes the kind checks.
TEST_F(GuardFrameTest, ASettingThatIsNoListGivesTheSettingsReason) {
  // The expected texts are the settings reasons, not those about a wrong kind or missing data. A
  // guard thus has to get past its other checks first, which the shared context below makes
  // possible.
  const std::vector<GuardCase> cases = {
      {"container_type", &fsm::DocContainerApproved,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"container_type", &fsm::DocContainerNotApproved,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"container_type", &fsm::DocContainerDocApproved,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"container_type", &fsm::DocContainerDocChainApproved,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"container_type", &fsm::ContainerTypeIsAny,
       "Нет типов контенера в настройке условия. Проверьте настройки задачи."},
      {"type_ids", &fsm::DocContainersApprovedOpenLots,
       "Нет типов контейнеров документов в настройке условия. Проверьте настройки задачи."},
      {"objects", &fsm::ObjectIsAny, "Нет типов объектов в настройке условия. Проверьте нестройки задачи."},
      {"task_type", &fsm::TaskTypeIsAny, "Нет шаблонов задач в настройке условия. Проверьте нестройки задачи."},
      {"template_ids", &fsm::ObjectTypeIsAny, "template_ids does not exist in task condition"},
      {"states", &fsm::CurrentStateIsAny, "Нет статусов в настройке условия. Проверьте нестройки задачи."},
      {"states", &fsm::DemandItemRefContractsStatesAny, "Нет статусов в настройке условия."},
      {"states", &fsm::DemandItemRefGpzStatesAny, "Нет статусов в настройке условия."},
      {"states", &fsm::ItemBoundedLotsHaveStates, "Нет статусов в настройке условия. Проверть нестройки задачи."},
  };
  for (const auto& c : cases) {
    // ContainerTypeIsAny refuses other kinds before it looks at its setting, so the kind has to be
    // doc_container for its row to reach the list check.
    fsm::Context ctx = Ctx("doc_container", 1);
    // Without task_template_id, TaskTypeIsAny would stop at the missing key, and without object
    // data CurrentStateIsAny would stop at "Failed to get object data". Both are present, so what
    // is left to complain about is the setting.
    ctx.Data = {{"task_template_id", 3}, {"object", {{"template_id", 4}, {"state", "s"}}}};
    // The text "4" equals the template id in the data. If ObjectTypeIsAny took a lone text for a
    // list of one, it would find a match and hold, and the row would fail.
    ctx.ConditionContext = {{c.name, "4"}};
    EXPECT_THAT(Run(c.fn, ctx), IsError(c.reason)) << c.name;
  }
}

TEST_F(GuardFrameTest, StartUpBindsEveryCatalogueRow) {
  // A new catalogue has its rows but no guards bound to them, which is the state that CheckBound
  // has to report.
  components::event_lib::Conditions catalogue;
  // Checks the opening words and one of the missing guards, so the order and the full list of
  // names are left open.
  EXPECT_THAT(fsm::CheckBound(catalogue),
              IsErrorMatching(::testing::AllOf(::testing::StartsWith("workflow conditions without a guard: "),
                                               ::testing::HasSubstr("DemandItemDistributedFully"))));

  // Stops the test on failure, because the calls below run guards through the bound rows. The
  // handles are built once here and serve all of them.
  ASSERT_THAT(fsm::BindAll(catalogue, Handles()), IsOk());
  EXPECT_THAT(fsm::CheckBound(catalogue), IsOk());
  EXPECT_THAT(catalogue.UnboundGuards(), ::testing::IsEmpty());
  // This counts the distinct guards of the catalogue, not its rows, as two rows can share a guard.
  // It has to be changed together with the catalogue.
  EXPECT_EQ(fsm::CatalogueGuards().size(), 51u);

  // A bound row runs its guard: both demand rows share one.
  for (const char* alias : {"cnd_dmnd_item_distributed_full", "cnd_dmnd_item_fulfilled_full"}) {
    auto row = catalogue.GetByAlias(alias);
    ASSERT_TRUE(row) << alias;
    // A bound row takes the context alone; the handles were given to it when it was bound.
    EXPECT_THAT(row->Func(Ctx("demand", 0)), IsOk()) << alias;
  }
  auto approved = catalogue.GetByAlias("cnd_obj_tsk__is_approved");
  ASSERT_TRUE(approved);
  // The same context is used twice. Without approval_state the guard gives its reason, and after
  // the key is added it holds, so the answer comes from the context of the call and not from the
  // time of binding.
  fsm::Context c = Ctx("gpz_item", 1);
  EXPECT_THAT(approved->Func(c), IsError("Документ должен быть согласован"));
  c.Data["approval_state"] = "approved";
  EXPECT_THAT(approved->Func(c), IsOk());
}

// Goes through the catalogue with an approval record in place of a context, so the kind and the id
// of the document have to be carried over before the guard can run.
TEST_F(GuardFrameTest, TheApprovalCheckTakesTheSharedDocumentRecord) {
  components::event_lib::Conditions catalogue;
  ASSERT_THAT(fsm::BindAll(catalogue, Handles()), IsOk());
  // ProcId is the id that goes with Object, here a demand. This test creates no such demand, so
  // there are no specification lines to find.
  lib::procedure::ApprovalEntity entity{.ProcId = 999999, .ApprovalState = "new", .Object = "demand"};
  auto check = catalogue.CheckApprovalConditions(entity, {"CONDITION_GO_ITEM_HAS_SPECIFICATION"}, &user_);
  // Success of the call and the verdict are separate: a condition that does not hold is still a
  // successful check with passed set to false. The assertion comes first because the result is
  // dereferenced next.
  ASSERT_THAT(check, IsOk());
  EXPECT_FALSE(check->passed);
  // The guard's own reason arrives unchanged and as the single entry, as one condition was asked
  // for.
  EXPECT_THAT(check->failures, ::testing::ElementsAre("Должна быть хотя бы одна позиция спецификации"));
}

}  // namespace
