// Contract moves in memory: both sets of edges with fake guards under the catalogue's aliases,
// the context each guard is asked in, the buttons of a state, the state lists and lookups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/business_events/guard.h"
#include "lib/contract/contract.h"
#include "lib/contract/states.h"
#include "support/matchers.h"

namespace {

namespace contract = lib::contract;
using lib::business_events::Context;
using lib::business_events::Guard;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// Guards under the real aliases behaving as the real ones decide on the context: approval by
// "approval_state", the task by "task_template_id" against "task_type"; the two that read the
// database fail when the case names them. Aliases in `missing` are not in the catalogue.
struct ContractFakeGuards {
  // Looked up by exact alias. An entry here refuses whatever the context says, and an alias
  // without one falls through to the decisions made from the context.
  std::map<std::string, std::string> fail;  // alias to its refusal
  std::vector<std::string> missing;
  // Points at the caller's vector, or is null to record nothing. Copies of the struct share the
  // pointer, so that vector must outlive every guard made by Lookup.
  std::vector<Context>* asked = nullptr;

  // Captures the struct by value, here and again in each guard, so the lookup still works once the
  // fake itself is gone, as with the temporary ContractFakeGuards{} in the start-up check. An
  // alias in the missing list yields no guard at all, which is a different answer from a guard
  // that refuses.
  contract::GuardLookup Lookup() const {
    return [*this](std::string_view alias) -> std::optional<Guard> {
      for (const auto& m : missing)
        if (m == alias) return std::nullopt;
      // The alias is copied because the guard runs later, when the characters behind the view may
      // no longer exist.
      const std::string name(alias);
      return Guard([*this, name](const Context& c) -> base::Result<> {
        // Recorded before the decision, so a guard that refuses leaves its context in the list as
        // well.
        if (asked) asked->push_back(c);
        if (auto it = fail.find(name); it != fail.end()) return base::Fail(base::Code::kConflict, it->second);
        // An absent approval_state reads as an empty text and is refused like any value other than
        // approved.
        if (name == "cnd_obj_tsk__is_approved" && c.Data.value("approval_state", "") != "approved")
          return base::Fail(base::Code::kConflict, "Документ должен быть согласован");
        if (name == "cnd_tsk_evnt__tsk_type_is_any") {
          // at() throws when the key is absent, so a case that reaches this guard has to supply
          // task_template_id in its event data.
          const auto& task = c.Data.at("task_template_id");
          // Both sides are compared as JSON text, so the event may carry the id as the number 32
          // or as the string "32". A string is taken bare through get(), since dump() would add
          // quotes and the result would not equal the text of a number.
          for (const auto& t : c.ConditionContext.at("task_type"))
            if (t.dump() == (task.is_string() ? task.get<std::string>() : task.dump())) return {};
          return base::Fail(base::Code::kConflict, "Не та задача");
        }
        return {};
      });
    };
  }
};

// Builds a contract directly in the given state. The alias must be one of ContractStates(),
// otherwise at() throws and the test stops there. An empty approval stands for a contract that is
// not approved.
contract::Contract ContractIn(std::string_view state, std::string set = "default", std::string approval = "") {
  contract::Contract c;
  c.ContractId = 42;
  c.ApprovalState = std::move(approval);
  c.MetaInfo.ActionsType = std::move(set);
  c.MetaInfo.CurrentState = contract::ContractStates().at(std::string(state));
  return c;
}

// One object for the whole file, because the context test compares the address of the user and not
// just the ids.
const lib::auth::User kMover{.UserID = 7, .OrganizationID = 70};

// The event concerns the contract itself, with the same id 42 that ContractIn sets. EventData is
// assigned only when the case has data, so otherwise the event keeps its default there.
lib::business_events::Event EventOf(std::string_view name, std::map<std::string, nlohmann::json> data = {}) {
  lib::business_events::Event e;
  e.Object = "contract";
  e.ObjectId = 42;
  e.BusinessEvent = lib::business_events::EventType(std::string(name));
  if (!data.empty()) e.EventData = std::move(data);
  return e;
}

// Each case makes a fresh contract and a fresh catalogue, runs one move and checks either the
// error text or the new state. Cases therefore do not depend on their order.
TEST(ContractMoveState, DestinationOrRefusalPerSetStateAndGuards) {
  struct Case {
    const char* name;
    const char* set;
    const char* state;
    const char* event;
    const char* approval;
    std::map<std::string, nlohmann::json> data;
    std::map<std::string, std::string> fail;
    std::vector<std::string> missing;
    std::string destination;  // empty: refused with `error`
    std::string error;
  };
  const std::string final_doc = "Хотя бы один из закрывающих документов должен быть отмечен как итоговый";
  // Refusals come in three kinds. NOTHING_TO_DO means that no edge of the set carries the event. A
  // guard's own text is told when no edge with that event gets past its guards. The
  // "inappropriate" text means that guards passed, but on no edge leaving the current state:
  // contract-closing from state_initial gives the final-document refusal while the guard fails and
  // "inappropriate" once it passes.
  const std::vector<Case> cases = {
      {"back from closing",
       "default",
       "state_contract_closing",
       "contract-back",
       "",
       {},
       {},
       {},
       "state_contract_progress",
       ""},
      {"back from the first state",
       "default",
       "state_initial",
       "contract-back",
       "",
       {},
       {},
       {},
       "",
       "event contract-back inappropriate in current state state_initial"},
      {"back in an agreement",
       "ds",
       "state_contract_finished",
       "contract-back",
       "",
       {},
       {},
       {},
       "state_contract_initial",
       ""},
      {"to signing unapproved",
       "default",
       "state_initial",
       "contract-to-sign",
       "",
       {},
       {},
       {},
       "",
       "Документ должен быть согласован"},
      {"to signing approved",
       "default",
       "state_initial",
       "contract-to-sign",
       "approved",
       {},
       {},
       {},
       "state_contract_initial",
       ""},
      {"to signing, containers unapproved",
       "default",
       "state_initial",
       "contract-to-sign",
       "approved",
       {},
       {{"cnd_prnt_obj_tsk__doc_container_is_approved", "Контейнеры"}},
       {},
       "",
       "Контейнеры"},
      {"sign is no move of an agreement",
       "ds",
       "state_contract_initial",
       "contract-sign",
       "",
       {},
       {},
       {},
       "",
       "NOTHING_TO_DO"},
      {"an unknown set has no moves", "other", "state_initial", "contract-back", "", {}, {}, {}, "", "NOTHING_TO_DO"},
      {"agreement approved by event, whatever its approval",
       "ds",
       "state_initial",
       "approval_finished_success_contract",
       "",
       {},
       {},
       {},
       "state_contract_initial",
       ""},
      {"contract approved by event unapproved",
       "default",
       "state_initial",
       "approval_finished_success_contract",
       "",
       {},
       {},
       {},
       "",
       "Документ должен быть согласован"},
      {"contract approved by event",
       "default",
       "state_initial",
       "approval_finished_success_contract",
       "approved",
       {},
       {},
       {},
       "state_contract_initial",
       ""},
      {"task 32 starts the work",
       "default",
       "state_contract_initial",
       "task_complete",
       "",
       {{"task_template_id", 32}},
       {},
       {},
       "state_contract_progress",
       ""},
      {"task 31 does not",
       "default",
       "state_contract_initial",
       "task_complete",
       "",
       {{"task_template_id", "31"}},
       {},
       {},
       "",
       "Не та задача"},
      {"closing without a final document",
       "default",
       "state_contract_progress",
       "contract-closing",
       "",
       {},
       {{"cnd_obj_tsk__last_ff_doc_exists", final_doc}},
       {},
       "",
       final_doc},
      // The guard of an edge from another state is asked too, and its refusal is what is told.
      {"closing from the first state, refused",
       "default",
       "state_initial",
       "contract-closing",
       "",
       {},
       {{"cnd_obj_tsk__last_ff_doc_exists", final_doc}},
       {},
       "",
       final_doc},
      {"closing from the first state, passed",
       "default",
       "state_initial",
       "contract-closing",
       "",
       {},
       {},
       {},
       "",
       "event contract-closing inappropriate in current state state_initial"},
      {"a guard the catalogue lacks refuses",
       "default",
       "state_contract_progress",
       "contract-closing",
       "",
       {},
       {},
       {"cnd_obj_tsk__last_ff_doc_exists"},
       "",
       "condition cnd_obj_tsk__last_ff_doc_exists is not available"},
      {"the step event needs no guard",
       "default",
       "state_contract_progress",
       "contract_fulfilment_step_complete",
       "",
       {},
       {},
       {"cnd_obj_tsk__last_ff_doc_exists"},
       "state_contract_closing",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    contract::Contract k = ContractIn(c.state, c.set, c.approval);
    // The step event case lists its guard as missing on purpose: if that edge asked for it, the
    // move would be refused with "is not available" instead of reaching state_contract_closing.
    const ContractFakeGuards guards{.fail = c.fail, .missing = c.missing};
    auto moved = k.MoveState(c.event, kMover, EventOf(c.event, c.data), guards.Lookup());
    if (c.destination.empty()) {
      EXPECT_THAT(moved, IsError(c.error));
      // A refused move must leave the contract in the state it started from.
      EXPECT_EQ(k.StateAlias(), c.state);
    } else {
      EXPECT_THAT(moved, IsOk());
      EXPECT_EQ(k.StateAlias(), c.destination);
      // The whole state record is compared, so a move that changed the alias but kept the old ID
      // or title would fail here.
      EXPECT_EQ(k.MetaInfo.CurrentState, contract::ContractStates().at(c.destination));
    }
  }
}

// Calls MoveAlong with its own edges instead of a named set, so the rule for joining refusals is
// checked apart from the real tables.
TEST(ContractMoveState, EveryRefusedEdgeIsToldInOrder) {
  const auto edge = [](const char* src, const char* dst, const char* guard) {
    return contract::ContractAction{.Event = {.Name = "go", .Src = {src}, .Dst = dst},
                                    .OnEvent = "contract_event_manual",
                                    .Conditions = {{.Alias = guard}}};
  };
  const std::vector<contract::ContractAction> edges = {
      edge("state_initial", "state_contract_initial", "first"),
      edge("state_contract_initial", "state_contract_progress", "second"),
      edge("state_initial", "state_contract_not_actual", "third")};
  contract::Contract k = ContractIn("state_initial");
  // The contract is in state_initial, yet the edge guarded by "second" leaves another state. Its
  // refusal is still expected in the middle of the joined text, in the order of the edges.
  const ContractFakeGuards refusing{.fail = {{"first", "нет 1"}, {"second", "нет 2"}, {"third", "нет 3"}}};
  EXPECT_THAT(contract::MoveAlong(k, edges, "go", kMover, EventOf("go"), refusing.Lookup()),
              IsError("нет 1, нет 2, нет 3"));
  // One passing edge from the current state is enough; the refusals are then not told.
  const ContractFakeGuards one_passes{.fail = {{"first", "нет 1"}, {"second", "нет 2"}}};
  // The same contract is used again, which works because the refused move above left it in
  // state_initial. Only "third" passes now, so the contract follows the last edge to
  // state_contract_not_actual.
  EXPECT_THAT(contract::MoveAlong(k, edges, "go", kMover, EventOf("go"), one_passes.Lookup()), IsOk());
  EXPECT_EQ(k.StateAlias(), "state_contract_not_actual");
}

// Approval is set and no refusal is named, so the move succeeds and both guards are asked. Their
// recorded contexts are then compared field by field.
TEST(ContractMoveState, GuardsAreAskedAboutTheContractTheEventAndTheEdgeSettings) {
  std::vector<Context> asked;
  const ContractFakeGuards guards{.asked = &asked};
  contract::Contract k = ContractIn("state_initial", "default", "approved");
  // The event is changed to concern task 9 while the contract stays 42. With equal ids, a mix-up
  // between the object fields and the event fields would go unnoticed.
  lib::business_events::Event e = EventOf("contract-to-sign", {{"container", 5}});
  e.Object = "task";
  e.ObjectId = 9;
  ASSERT_THAT(k.MoveState("contract-to-sign", kMover, e, guards.Lookup()), IsOk());
  // Stops the test on any other count, since asked[0] and asked[1] are read below.
  ASSERT_EQ(asked.size(), 2u);
  for (const Context& c : asked) {
    EXPECT_EQ(c.ObjectId, 42u);
    // The parent fields repeat the object itself, for the contract and, further down, for the
    // event.
    EXPECT_EQ(c.ParentObjectId, 42u);
    EXPECT_EQ(c.Object, "contract");
    EXPECT_EQ(c.ParentObject, "contract");
    EXPECT_EQ(c.EventObjectId, 9u);
    EXPECT_EQ(c.EventParentObjectId, 9u);
    EXPECT_EQ(c.EventObject, "task");
    EXPECT_EQ(c.EventParentObject, "task");
    EXPECT_EQ(c.User, &kMover);
    // The data joins what the event brought with the contract's approval state. The event carried
    // only the container, so approval_state must have been added from the contract.
    EXPECT_EQ(c.Data, (nlohmann::json{{"container", 5}, {"approval_state", "approved"}}));
  }
  // An edge guard without settings gets an empty object, which is not equal to a JSON null.
  EXPECT_EQ(asked[0].ConditionContext, nlohmann::json::object());
  // The inner braces make a one-element array, so the expected settings are {"container_type":
  // [15]}.
  EXPECT_EQ(asked[1].ConditionContext, (nlohmann::json{{"container_type", {15}}}));
}

// Joins event name and title into one text per action and keeps the order, so one comparison
// covers all three.
std::vector<std::string> Buttons(const contract::Contract& c) {
  std::vector<std::string> out;
  for (const auto& a : c.Actions) out.push_back(a.Event.Name + " " + a.Title);
  return out;
}

// CurrentActions fills Actions from the set and the current state. The list is empty both for a
// set that does not exist and for state_contract_signed, which the default set does not use.
TEST(ContractStates, ButtonsOfAStateFollowTheSetInTableOrder) {
  struct Case {
    const char* set;
    const char* state;
    std::vector<std::string> buttons;
  };
  const std::string back = "contract-back Вернуть на предыдущую стадию";
  for (const Case& c : std::vector<Case>{
           {"default",
            "state_contract_progress",
            {"contract-closing Перевести в закрытие и публикацию исполнения", "contract-cancel Расторгнуть", back}},
           {"ds", "state_contract_initial", {"contract-close Заключен", back}},
           // Edges taken on business events are no buttons.
           {"default",
            "state_initial",
            {"contract-to-sign Перевести в подписание и публикацию", "contract-not-actual Не заключать"}},
           {"default", "state_contract_signed", {}},
           {"other", "state_initial", {}},
       }) {
    SCOPED_TRACE(std::string(c.set) + " " + c.state);
    contract::Contract k = ContractIn(c.state, c.set);
    k.CurrentActions();
    EXPECT_EQ(Buttons(k), c.buttons);
    k.CurrentActions();  // a second call lists nothing twice
    EXPECT_EQ(Buttons(k), c.buttons);
  }
}

// Keeps the given order and any duplicates, so the comparisons below check sorting as well as
// content.
std::vector<std::uint64_t> Ids(const std::vector<contract::ContractState>& states) {
  std::vector<std::uint64_t> out;
  for (const auto& s : states) out.push_back(s.ID);
  return out;
}

// Each set lists the states it uses, in ascending order of ID. The agreement set has four of them,
// and the default set has seven of the eight known states.
TEST(ContractStates, ListsAndLookups) {
  EXPECT_EQ(Ids(ContractIn("state_initial", "default").UsedContractStatesSorted()),
            (std::vector<std::uint64_t>{1, 10, 100, 200, 300, 400, 900}));
  EXPECT_EQ(Ids(ContractIn("state_initial", "ds").UsedContractStatesSorted()),
            (std::vector<std::uint64_t>{1, 10, 300, 900}));
  // An empty set name reads as "default".
  EXPECT_EQ(Ids(ContractIn("state_initial", "").UsedContractStatesSorted()).size(), 7u);
  EXPECT_TRUE(contract::UsedStatesSorted("other").empty());
  // The full list has one entry more than the default set: 500, the signed state that neither set
  // uses.
  EXPECT_EQ(Ids(contract::ContractStatesSorted()), (std::vector<std::uint64_t>{1, 10, 100, 200, 300, 400, 500, 900}));

  EXPECT_EQ(contract::GetStateById(500).Alias, "state_contract_signed");
  EXPECT_EQ(contract::GetStateById(500).Title, "Заключен");
  // ID 2 belongs to no state, and the lookup answers with a default-constructed record instead of
  // an error.
  EXPECT_EQ(contract::GetStateById(2), contract::ContractState{});

  const auto options = contract::ContractStatesOptionsLoader();
  // The options are looked up by title, so eight entries also show that no two states share a
  // title; a shared one would hide a state.
  EXPECT_EQ(options.size(), 8u);
  EXPECT_EQ(options.at("Закрыт (заключен)"), 900u);
  const auto vezede = contract::ContractStatesVezedeOptions();
  ASSERT_EQ(vezede.size(), 8u);
  EXPECT_EQ(vezede.front().Name, "Проект");
  // Here the value is the state's alias, while the options above map a title to the numeric ID.
  EXPECT_EQ(vezede.front().Value, "state_initial");
  EXPECT_EQ(vezede.back().Value, "state_contract_finished");
}

// CheckGuards asks the lookup about the aliases of the edges before any move is made, so an absent
// guard shows up at once and not at the first move that needs it.
TEST(ContractStates, StartUpCheckNamesEveryGuardTheCatalogueLacks) {
  // Each alias is expected once, however many edges use it. A guard added to an edge table has to
  // be added here too.
  EXPECT_THAT(contract::GuardAliases(),
              testing::UnorderedElementsAre("cnd_obj_tsk__is_approved", "cnd_prnt_obj_tsk__doc_container_is_approved",
                                            "cnd_tsk_evnt__tsk_type_is_any", "cnd_obj_tsk__last_ff_doc_exists"));
  EXPECT_THAT(contract::CheckGuards(ContractFakeGuards{}.Lookup()), IsOk());
  // Two aliases are left out to show that the check goes on after the first gap and names both,
  // without naming a guard that is present.
  const ContractFakeGuards lacking{.missing = {"cnd_tsk_evnt__tsk_type_is_any", "cnd_obj_tsk__last_ff_doc_exists"}};
  EXPECT_THAT(contract::CheckGuards(lacking.Lookup()),
              IsErrorMatching(testing::AllOf(testing::HasSubstr("cnd_tsk_evnt__tsk_type_is_any"),
                                             testing::HasSubstr("cnd_obj_tsk__last_ff_doc_exists"),
                                             testing::Not(testing::HasSubstr("cnd_obj_tsk__is_approved")))));
  // A null lookup is reported as lacking guards; it must not be called.
  EXPECT_THAT(contract::CheckGuards(nullptr), IsErrorMatching(testing::HasSubstr("cnd_obj_tsk__is_approved")));
}

}  // namespace
