// Plan positions in memory: their states, the move by the transition table with the guards it
// asks, the stored record; and the state tables and the tender notice of procedures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/auth/user.h"
#include "lib/form/form.h"
#include "lib/gpz/gpz.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/components/components.h"
#include "lib/procedure/states/states.h"
#include "support/matchers.h"

namespace {

namespace gpz = lib::gpz;
namespace states = lib::procedure::states;
using ::testing::ElementsAre;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

TEST(GpzStates, LookupsAndOptions) {
  // An id without a state gives a default State, not an error, so callers have to tell the two
  // apart themselves.
  EXPECT_EQ(gpz::GetStateById(0), gpz::State{});
  EXPECT_EQ(gpz::GetStateById(500), gpz::State{});
  // 900 is the irrelevant state and 990 the finished one.
  EXPECT_EQ(gpz::GetStateById(900).Alias, "state_irrelevant");
  EXPECT_EQ(gpz::GetStateById(990).Alias, "state_finished");

  std::vector<std::uint64_t> ids;
  for (const auto& s : gpz::StatesSorted()) ids.push_back(s.ID);
  // The order is by ascending id, and the options below follow the same order with aliases as
  // their values.
  EXPECT_THAT(ids, ElementsAre(1, 200, 400, 900, 990));

  std::vector<std::string> values;
  for (const auto& o : gpz::StatesVezedeOptions()) values.push_back(o.Value.get<std::string>());
  EXPECT_THAT(values,
              ElementsAre("state_initial", "state_planned", "state_progress", "state_irrelevant", "state_finished"));
  // The loader goes the other way from the options: it maps the title shown to people to the
  // numeric id.
  const auto loader = gpz::StatesOptionsLoader();
  EXPECT_EQ(loader.size(), 5u);
  EXPECT_EQ(loader.at("План не актуален"), 900u);
  EXPECT_EQ(loader.at("Проект"), 1u);
}

// Rows that share an event and a source lead to one destination, so a move never depends on
// which of them passed; every alias names a state.
TEST(GpzStates, TableIsConsistent) {
  // Keyed by event name and source alias; the value is the destination of the first row seen with
  // that pair.
  std::map<std::pair<std::string, std::string>, std::string> destination;
  for (const auto& row : gpz::Actions()) {
    // A row without sources would pass the inner loop unchecked, so it stops the test here.
    ASSERT_FALSE(row.Event.Src.empty()) << row.Event.Name;
    EXPECT_TRUE(gpz::States().contains(row.Event.Dst)) << row.Event.Dst;
    for (const auto& src : row.Event.Src) {
      EXPECT_TRUE(gpz::States().contains(src)) << src;
      // emplace leaves an existing entry alone, so for a repeated pair it->second is still the
      // first row's destination and the next line compares the two rows.
      auto [it, fresh] = destination.emplace(std::pair{row.Event.Name, src}, row.Event.Dst);
      EXPECT_EQ(it->second, row.Event.Dst) << row.Event.Name << " from " << src;
    }
  }
  // The table's length is fixed here, so adding or removing a row means changing this number as
  // well.
  EXPECT_EQ(gpz::Actions().size(), 13u);
}

// Guards by name: each fails with its own name unless listed as holding.
struct Guards {
  // Names of the guards that pass; an empty set makes each guard fail.
  std::set<std::string> hold;
  // Not owned, and null when no record is wanted. The vector must outlive the runner, which keeps
  // a copy of this pointer.
  std::vector<std::string>* asked = nullptr;

  gpz::GuardRunner Runner() const {
    // The capture copies the whole struct, because the tests call Runner on a temporary that is
    // gone once the call's full expression ends. Only the pointer in asked is copied, so the names
    // still land in the test's own vector.
    return [*this](std::string_view name, const gpz::GuardQuestion& q) -> base::Result<> {
      // Recorded before the answer is chosen, so failing guards show up in the list too.
      if (asked) asked->push_back(std::string(name));
      // The question must carry the id of the item being moved, which is why the tests that use
      // this runner set Id to 42.
      EXPECT_EQ(q.item_id, 42u);
      if (hold.contains(std::string(name))) return {};
      // The text is fixed by the name, so the expected reasons below can be put together from
      // guard names.
      return base::Fail(base::Code::kConflict, std::string(name) + " fails");
    };
  }
};

TEST(GpzMoveState, DestinationOrReasonAndTheGuardsAsked) {
  struct Case {
    const char* name;
    std::string state;
    std::string action;
    // Guards that hold in this case; the others fail. In the finishing case the first row passes
    // its lots guard and stops at the contract guard, and the second row passes both of its own.
    std::set<std::string> hold;
    std::string moved_to;  // empty: refused with `reason`
    // If no row passes, the reason joins each row's failure with ", ", so ItemApproved appears
    // twice when two rows stop at it. If a row passes but does not start from the current state,
    // the reason names the event and that state instead; with no state stored it ends in a space.
    std::string reason;
    // A row stops at its first failing guard, but a passing row does not end the walk. Guards are
    // asked whatever the current state is: the first two cases start from different states and get
    // the same six questions.
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"a plan not to be published: row 2 stops at its second guard, 3 passes, 8 and 9 are asked too",
       "state_initial",
       "item-to-planned",
       {"ItemApproved", "GpzItemNotRequiresOOS"},
       "state_planned",
       "",
       {"ItemApproved", "GpzItemRequiresOOS", "ItemApproved", "GpzItemNotRequiresOOS", "ItemBoundedLotNotExists",
        "ItemBoundedLotsFinished"}},
      {"a passing row that does not leave the finished state",
       "state_finished",
       "item-to-planned",
       {"ItemApproved", "GpzItemNotRequiresOOS"},
       "",
       "event item-to-planned inappropriate in current state state_finished",
       {"ItemApproved", "GpzItemRequiresOOS", "ItemApproved", "GpzItemNotRequiresOOS", "ItemBoundedLotNotExists",
        "ItemBoundedLotsFinished"}},
      {"no passing row: every failure, in order, the shared one twice",
       "state_finished",
       "item-to-planned",
       {},
       "",
       "ItemApproved fails, ItemApproved fails, ItemBoundedLotNotExists fails, ItemBoundedLotsFinished fails",
       {"ItemApproved", "ItemApproved", "ItemBoundedLotNotExists", "ItemBoundedLotsFinished"}},
      {"a row without guards", "state_initial", "item-to-irrelevant", {}, "state_irrelevant", "", {}},
      {"two sources", "state_planned", "item-to-draft", {}, "state_initial", "", {}},
      {"no state stored",
       "",
       "item-to-irrelevant",
       {},
       "",
       "event item-to-irrelevant inappropriate in current state ",
       {}},
      {"the finishing rows",
       "state_progress",
       "item-to-finished",
       {"ItemBoundedLotsFinished", "ItemBoundedLotNotExists"},
       "state_finished",
       "",
       {"ItemBoundedLotsFinished", "ItemBoundedContractFinished", "ItemBoundedLotsFinished",
        "ItemBoundedLotNotExists"}},
  };
  const lib::auth::User user{.UserID = 7};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gpz::Item item;
    item.Id = 42;
    item.State = c.state;
    // Fresh for each case, so names asked earlier do not leak into the comparison below.
    std::vector<std::string> asked;
    auto moved = gpz::MoveState(item, c.action, user, Guards{c.hold, &asked}.Runner());
    if (c.moved_to.empty()) {
      EXPECT_THAT(moved, IsErrorWith(base::Code::kConflict, c.reason));
      // A refused move must leave the item as it was.
      EXPECT_EQ(item.State, c.state);
    } else {
      EXPECT_THAT(moved, IsOk());
      EXPECT_EQ(item.State, c.moved_to);
    }
    // Compares order and repeats as well as names, so reordering rows or guards in the table can
    // fail this even when the destination stays the same.
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(GpzMoveState, AnEventNoRowBearsFailsWithEmptyText) {
  gpz::Item item;
  item.Id = 42;
  item.State = "state_initial";
  std::vector<std::string> asked;
  // An unknown event is told apart from a refused move by its code, kInvalid in place of
  // kConflict, and by its empty text. No row matches, so no guard is asked.
  EXPECT_THAT(gpz::MoveState(item, "item-to-nowhere", lib::auth::User{.UserID = 7}, Guards{{}, &asked}.Runner()),
              IsErrorWith(base::Code::kInvalid, ""));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(item.State, "state_initial");
}

TEST(GpzItem, WritesTheElevenKeysOnly) {
  // "extra" is not a known key and is gone after writing, while known keys missing from this input
  // are written with defaults.
  auto item = gpz::ParseItem(R"({"state":"state_planned","extra":{"kept":false},"gpz_number":"П-1","form":{"a":[1,2]},)"
                             R"("form_values":{"f1":{"v":"10","l":"десять"}},"template_id":5})");
  ASSERT_THAT(item, IsOk());
  EXPECT_EQ(item->State, "state_planned");
  EXPECT_EQ(item->TemplateID, 5u);
  // ordered_json keeps the members in the order they were written; plain json sorts them by name
  // and would hide a changed order from the check below.
  const auto written = nlohmann::ordered_json::parse(gpz::MarshalItem(*item));
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("form", "lots_form", "gpz_number", "form_groups", "form_values", "template_id",
                                "gpz_pos_number", "organizer_info", "lots_form_groups", "organizer_organization_info",
                                "state"));
  EXPECT_EQ(written["form"], nlohmann::ordered_json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(written["gpz_number"], "П-1");
  // A missing form is written as null and a missing number as 0; neither key is left out.
  EXPECT_TRUE(written["lots_form"].is_null());
  EXPECT_EQ(written["gpz_pos_number"], 0);
  EXPECT_EQ(written["form_values"]["f1"]["v"], "10");
}

TEST(GpzItem, OtherShapesFail) {
  // Types are not converted: a number in quotes, a number in place of text and a negative number
  // each fail, and so do an array at the top and text that ends early.
  for (const char* meta : {R"({"template_id":"5"})", R"({"state":7})", R"({"gpz_pos_number":-1})", "[]", "{"}) {
    SCOPED_TRACE(meta);
    EXPECT_FALSE(gpz::ParseItem(meta).has_value());
  }
}

// A number means something only with its table.
TEST(ProcedureStates, NumbersTitlesAndOptions) {
  // The same number 1001 is a lot's initial state in one table and a proposal under check in the
  // other.
  EXPECT_EQ(states::LotStatesAliases().at(1001), "state_lot_initial");
  EXPECT_EQ(states::ProposalStateAliases().at(1001), "state_proposal_check");
  EXPECT_EQ(states::LotStatesColor().at("state_lot_draft"), 1u);
  // The lot draft has a colour but no name, and the loop at the end of this test makes sure it is
  // not offered as an option.
  EXPECT_FALSE(states::LotStatesNames().contains("state_lot_draft"));

  const auto procedure = states::ProcedureStatesVezedeOptions();
  const auto lot = states::LotStatesVezedeOptions();
  EXPECT_EQ(procedure.size(), 15u);
  EXPECT_EQ(lot.size(), 13u);
  std::map<std::string, std::string> by_value;
  // Indexed by alias, so the titles can be checked without relying on the order of the options.
  for (const auto& o : procedure) by_value[o.Value.get<std::string>()] = o.Name;
  EXPECT_EQ(by_value.at("state_group_finished"), "Процедура в архиве");
  EXPECT_EQ(by_value.at("state_finished_not_conducted"), "Процедура завершена (не состоялась)");
  for (const auto& o : lot) EXPECT_NE(o.Value, "state_lot_draft");
}

TEST(TenderNotice, FormIgnoresItsValues) {
  const auto& offered = lib::procedure::components::AvailableComponents();
  ASSERT_EQ(offered.size(), 1u);
  const auto& notice = offered.front();
  EXPECT_EQ(notice.Alias, "tender_notice");
  EXPECT_EQ(notice.Id, 100u);
  EXPECT_THAT(notice.States, ElementsAre("state_initial"));
  ASSERT_NE(notice.Form, nullptr);
  // The form stored with the component has no elements; the fields appear only in a form built by
  // ComponentForm.
  EXPECT_TRUE(notice.Form->Elements.empty());

  const nlohmann::json given = {{"ProcedureNumber", "77"}, {"ProcedureObject", "бумага"}};
  auto empty = notice.ComponentForm(nlohmann::json::object());
  auto filled = notice.ComponentForm(given);
  // The raw pointers are borrowed from empty and filled, which stay alive past the loop. Both
  // forms must meet the same expectations, with or without given values.
  for (const auto* form : {empty.get(), filled.get()}) {
    EXPECT_EQ(form->Title, "default");
    ASSERT_EQ(form->Elements.size(), 4u);
    std::vector<std::string> names;
    for (const auto& e : form->Elements) names.push_back(e->Name);
    EXPECT_THAT(names, ElementsAre("ProcedureNumber", "ProcedureObject", "ContractPaymentDateAndConditions",
                                   "ContractDateFinish"));
    // The first three fields stay blank even when "77" and "бумага" are given; no value and empty
    // text both count as blank.
    for (int i = 0; i < 3; ++i) {
      const auto* text = std::get_if<std::string>(&form->Elements[i]->Value);
      EXPECT_TRUE(text == nullptr || text->empty()) << form->Elements[i]->Name;
    }
    const auto* finish = std::get_if<lib::form::elements::DateTime>(&form->Elements[3]->Value);
    // The last field must hold a date even for an empty request, and it must not be the zero date.
    ASSERT_NE(finish, nullptr);
    EXPECT_FALSE(finish->IsZero());
  }
  // The alias salts the input names, so both forms post under the same names.
  EXPECT_EQ(empty->Elements[0]->HashName, filled->Elements[0]->HashName);
}

}  // namespace
