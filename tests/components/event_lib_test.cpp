/*
 * Exercises the catalogues of events and conditions and the approval check that runs on them. A
 * condition row can name a guard, and binding a callback to that guard makes the Func of the rows
 * that use it call the callback. Until then their Func fails, so these tests bind first, then
 * fetch a row and run it. The approval check takes a document and a list of condition names,
 * builds a Context from the document and gathers the reasons of the guards that fail. Bindings
 * belong to one catalogue object and are not shared between instances.
 */
#include "components/event_lib/event_lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/record/json_decode.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;

using components::event_lib::Context;

TEST(EventCatalogue, HoldsEveryEventWithItsLabel) {
  const auto& events = components::event_lib::Events();
  EXPECT_EQ(events.size(), 37u);
  struct Case {
    const char* alias;
    const char* label;
  };
  // A sample of rows is looked up by map key, and the row found must repeat that key in its own
  // Alias.
  for (const auto& c : std::initializer_list<Case>{
           {"manual", "Вручную"},
           {"approval_finished_success_doc_container", "Согласование контейнера документов завершено успешно"},
           {"contract_fulfilment_deleted", "Удвлена запись о закрывающих документах"},
           {"document_workgroup_saved", "Сохранена команда документа"},
       }) {
    auto it = events.find(c.alias);
    // Ends the test before the iterator is dereferenced, since an end iterator has no row behind
    // it.
    ASSERT_NE(it, events.end()) << c.alias;
    EXPECT_EQ(it->second.Label, c.label);
    EXPECT_EQ(it->second.Alias, c.alias);
  }
}

TEST(ConditionCatalogue, HasFiftyThreeDistinctAliasesInOrder) {
  components::event_lib::Conditions catalogue;
  auto conditions = catalogue.All();
  ASSERT_EQ(conditions.size(), 53u);
  std::set<std::string> aliases;
  for (const auto& c : conditions) {
    EXPECT_TRUE(c.Alias.starts_with("cnd_")) << c.Alias;
    EXPECT_FALSE(c.Title.empty()) << c.Alias;
    EXPECT_TRUE(c.Context.empty()) << c.Alias;
    // The second member of the insert result is false when the alias is already in the set, so a
    // duplicate is reported at the row that repeats it.
    EXPECT_TRUE(aliases.insert(c.Alias).second) << "repeated " << c.Alias;
  }
  EXPECT_EQ(conditions.front().Alias, "cnd_obj_evnt_appr__eq_task_appr");
  // Index 30 can be read because the size was asserted above. The title must still hold its
  // colon-delimited placeholders unfilled.
  EXPECT_EQ(conditions[30].Title, R"(Атрибут формы ":placeholder:" карточки должен быть :equality: ":substring:")");
  EXPECT_EQ(conditions.back().Alias, "cnd_doc_cont__is_not_approved_any_document");
}

TEST(ConditionCatalogue, OnlyTheLastTwoAreApprovalConditions) {
  auto approval = components::event_lib::Conditions().ApprovalConditions();
  ASSERT_EQ(approval.size(), 2u);
  EXPECT_EQ(approval[0].Alias, "cnd_doc_cont__is_not_approved_any_document_chain");
  EXPECT_EQ(approval[1].Alias, "cnd_doc_cont__is_not_approved_any_document");
}

TEST(ConditionCatalogue, GetByAliasHandsOutCopies) {
  components::event_lib::Conditions catalogue;
  EXPECT_FALSE(catalogue.GetByAlias("cnd_no_such_condition"));
  EXPECT_FALSE(catalogue.GetByAlias(""));

  auto copy = catalogue.GetByAlias("cnd_obj_tsk__current_state_is_any");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Title, "Объект задачи должен находиться на одной из следующих стадий: :states:");
  copy->Context["states"] = {"draft"};
  // Only the alias and the settings are written out. The title and the guard name are not, so the
  // alias is what ties a stored condition to its catalogue row.
  EXPECT_EQ(record::MarshalString(*copy),
            R"({"alias":"cnd_obj_tsk__current_state_is_any","context":{"states":["draft"]}})");
  // The shared row keeps empty settings.
  EXPECT_TRUE(catalogue.GetByAlias("cnd_obj_tsk__current_state_is_any")->Context.empty());

  components::event_lib::Condition read;
  ASSERT_TRUE(record::Unmarshal(R"({"alias":"cnd_dmnd_item_cons_intact","context":{"x":1}})", read));
  EXPECT_EQ(read.Alias, "cnd_dmnd_item_cons_intact");
  EXPECT_EQ(read.Context["x"], 1);
}

TEST(ConditionCatalogue, PublishedOnTradingPlatformAlwaysHolds) {
  components::event_lib::Conditions catalogue;
  auto c = catalogue.GetByAlias("cnd_prnt_obj_tsk__published_etp_sb");
  ASSERT_TRUE(c);
  Context ctx;
  // No guard is bound in this catalogue, so the row has to hold without one, for an empty context
  // and a filled one alike.
  EXPECT_TRUE(c->Func(ctx));
  ctx.Object = "procedure";
  ctx.ConditionContext["anything"] = true;
  EXPECT_TRUE(c->Func(ctx));
}

TEST(ConditionCatalogue, AGuardNotBoundYetFailsWithItsAlias) {
  components::event_lib::Conditions catalogue;
  auto c = catalogue.GetByAlias("cnd_obj_tsk__last_ff_doc_exists");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GuardName, "ContractLastFFDocExists");
  auto held = c->Func(Context{});
  ASSERT_FALSE(held);
  // The message carries the alias of the row, while UnboundGuards below reports the name of the
  // guard.
  EXPECT_THAT(held, IsError("condition cnd_obj_tsk__last_ff_doc_exists is not available"));
  auto unbound = catalogue.UnboundGuards();
  EXPECT_NE(std::find(unbound.begin(), unbound.end(), "ContractLastFFDocExists"), unbound.end());
}

TEST(ConditionCatalogue, OneGuardServesBothDemandRows) {
  components::event_lib::Conditions catalogue;
  int calls = 0;
  // Bound once, by guard name. ObjectId 0, as in a default Context, fails and 4 passes, so the two
  // calls below give one failure, one success and a count of 2.
  ASSERT_TRUE(catalogue.BindGuard("DemandItemDistributedFully", [&calls](const Context& ctx) -> base::Result<> {
    ++calls;
    if (ctx.ObjectId == 0) return base::Fail("Потребность не сконсолидирована");
    return {};
  }));
  auto distributed = catalogue.GetByAlias("cnd_dmnd_item_distributed_full");
  auto fulfilled = catalogue.GetByAlias("cnd_dmnd_item_fulfilled_full");
  ASSERT_TRUE(distributed && fulfilled);
  EXPECT_EQ(distributed->Title, fulfilled->Title);
  EXPECT_NE(distributed->Alias, fulfilled->Alias);
  EXPECT_FALSE(distributed->Func(Context{}));
  EXPECT_TRUE(fulfilled->Func(Context{.ObjectId = 4}));
  EXPECT_EQ(calls, 2);

  auto unbound = catalogue.UnboundGuards();
  EXPECT_EQ(std::find(unbound.begin(), unbound.end(), "DemandItemDistributedFully"), unbound.end());
  // Another catalogue keeps its own guards.
  EXPECT_FALSE(
      components::event_lib::Conditions().GetByAlias("cnd_dmnd_item_fulfilled_full")->Func(Context{.ObjectId = 4}));

  // A guard or alias that no row has is refused, so a misspelt name shows up at binding time.
  EXPECT_FALSE(catalogue.BindGuard("NoSuchGuard", [](const Context&) -> base::Result<> { return {}; }));
  EXPECT_FALSE(catalogue.BindAlias("cnd_no_such", [](const Context&) -> base::Result<> { return {}; }));
}

TEST(ApprovalCheck, NothingToCheckPasses) {
  components::event_lib::Conditions catalogue;
  lib::procedure::ApprovalEntity entity{.ProcId = 10, .ApprovalState = "new", .Object = "demand"};
  // Unknown names are skipped, so a list of nothing else gives the same result as an empty list: a
  // successful call with no failures.
  for (const auto& names : {std::vector<std::string>{}, std::vector<std::string>{"CONDITION_UNKNOWN", "x"}}) {
    auto check = catalogue.CheckApprovalConditions(entity, names, nullptr);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->failures.empty());
    EXPECT_TRUE(check->passed);
  }
}

TEST(ApprovalCheck, AFailedGuardGivesItsReason) {
  components::event_lib::Conditions catalogue;
  Context seen;
  ASSERT_TRUE(catalogue.BindGuard("ItemHasSpecification", [&seen](const Context& ctx) -> base::Result<> {
    // Keeps a copy of the context so that its fields can be compared after the check has returned.
    seen = ctx;
    return base::Fail("Объект не содержит ни одной позиции спецификации");
  }));
  lib::procedure::ApprovalEntity entity{.ProcId = 10, .ApprovalState = "new", .Object = "demand"};
  auto check = catalogue.CheckApprovalConditions(entity, {"CONDITION_GO_ITEM_HAS_SPECIFICATION", "OTHER"}, nullptr);
  // A failing guard does not make the call itself fail; the outcome is in passed and failures.
  // OTHER adds no reason, so one string is expected.
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->passed);
  EXPECT_EQ(check->failures, std::vector<std::string>{"Объект не содержит ни одной позиции спецификации"});
  // Object, parent and event sides all name the document.
  EXPECT_EQ(seen.Object, "demand");
  EXPECT_EQ(seen.EventParentObject, "demand");
  EXPECT_EQ(seen.ParentObjectId, 10u);
  EXPECT_EQ(seen.EventObjectId, 10u);
  // The approval state travels in Data as a JSON object, not in the condition's settings, which
  // stay empty.
  EXPECT_EQ(seen.Data, nlohmann::json({{"approval_state", "new"}}));
  EXPECT_TRUE(seen.ConditionContext.empty());
}

}  // namespace
