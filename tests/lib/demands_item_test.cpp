// Demands in memory: the state moves with their guards, the offered moves, the stored meta,
// the card menu and a new demand made from its type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/demands/card.h"
#include "lib/demands/item.h"
#include "lib/procedure/meta/form/form.h"
#include "platform/http/http.h"
#include "support/matchers.h"

namespace {

namespace demands = lib::demands;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// A catalogue: every alias of the table holds unless the case fails it; the approval guard
// reads the demand's approval state as the real one does. Aliases in `missing` are unknown.
struct FakeCatalogue {
  // Consulted after the missing list and the approval rule, so an entry for the approval guard
  // matters only when the demand is approved.
  std::map<std::string, std::string> fail;  // alias to its failure text
  std::vector<std::string> missing;
  // Not owned, and null when nothing is to be recorded. It holds aliases in the order they were
  // asked.
  std::vector<std::string>* asked = nullptr;

  // The runner holds its own copy of the struct, so the maps need not outlive this call, but the
  // vector behind asked does.
  demands::GuardRunner Runner() const {
    return [*this](std::string_view alias, const demands::GuardQuestion& q) -> std::optional<base::Result<>> {
      // Recorded before the missing list is checked, so an alias the catalogue does not know is
      // noted as well.
      if (asked) asked->push_back(std::string(alias));
      for (const auto& m : missing)
        if (m == alias) return std::nullopt;
      if (alias == "cnd_obj_tsk__is_approved" && q.approval_state != "approved")
        return base::Fail(base::Code::kConflict, "Документ должен быть согласован");
      if (auto it = fail.find(std::string(alias)); it != fail.end())
        return base::Fail(base::Code::kConflict, it->second);
      // A present result without an error: the guard exists and holds.
      return base::Result<>{};
    };
  }
};

// Puts a demand straight into a state, without the moves that lead there. An alias outside
// States() makes at() throw.
demands::DemandItem InState(std::string_view alias, std::string approval = "") {
  demands::DemandItem d;
  d.Id = 42;
  d.ApprovalState = std::move(approval);
  d.MetaInfo.CurrentState = demands::States().at(std::string(alias));
  return d;
}

// For a demand without lines only the "distributed full" guard holds, so consolidation is expected
// to end in state_planned, just like a fully distributed one.
const std::map<std::string, std::string> kNoLines = {{"cnd_dmnd_item_cons_intact", "intact fails"},
                                                     {"cnd_dmnd_item_distributed_part", "part fails"}};

// Every case starts from a new demand. An action that no row names gives NOTHING_TO_DO. If each
// row of the action is blocked, the reasons are joined, and if a row passes but leaves another
// state, the text says "inappropriate".
TEST(DemandMoveState, DestinationOrReasonPerStateActionAndGuards) {
  struct Case {
    const char* name;
    const char* state;
    const char* action;
    const char* approval;
    std::map<std::string, std::string> fail;
    std::vector<std::string> missing;
    std::string destination;  // empty: the move fails with `error`
    std::string error;
  };
  // In this map and the next two, exactly one of the three consolidation guards is left to hold,
  // so each map selects one destination: full leads to state_planned, partly to
  // state_distributed_partially and intact to state_excluded.
  const std::map<std::string, std::string> full = {{"cnd_dmnd_item_cons_intact", "нет"},
                                                   {"cnd_dmnd_item_distributed_part", "нет"}};
  const std::map<std::string, std::string> partly = {{"cnd_dmnd_item_cons_intact", "нет"},
                                                     {"cnd_dmnd_item_distributed_full", "нет"}};
  const std::map<std::string, std::string> intact = {{"cnd_dmnd_item_distributed_part", "нет"},
                                                     {"cnd_dmnd_item_distributed_full", "нет"}};
  // Blocks the rows that need the demand fulfilled or the event's object to match, and leaves the
  // other rows of document_changed_state open.
  const std::map<std::string, std::string> lot_event = {{"cnd_dmnd_item_fulfilled_full", "не распределено"},
                                                        {"cnd_obj_evnt__object_is_any", "не тот документ"}};
  // An unknown guard does not block a demand: with the approval guard missing from the catalogue,
  // an unapproved demand still moves to state_consolidation_required. In the case where every row
  // is blocked, three rows fail on the object type and one on the object, and equal reasons are
  // repeated rather than merged.
  const std::vector<Case> cases = {
      {"approved by button", "state_initial", "item-approved", "approved", {}, {}, "state_consolidation_required", ""},
      {"approved by event",
       "state_initial",
       "approval_finished_success_demand",
       "approved",
       {},
       {},
       "state_consolidation_required",
       ""},
      {"button without approval", "state_initial", "item-approved", "", {}, {}, "", "Документ должен быть согласован"},
      {"event without approval",
       "state_initial",
       "approval_finished_success_demand",
       "approving",
       {},
       {},
       "",
       "Документ должен быть согласован"},
      {"approved but already moved",
       "state_consolidation_required",
       "item-approved",
       "approved",
       {},
       {},
       "",
       "event item-approved inappropriate in current state state_consolidation_required"},
      {"catalogue lacks the approval guard",
       "state_initial",
       "item-approved",
       "",
       {},
       {"cnd_obj_tsk__is_approved"},
       "state_consolidation_required",
       ""},
      {"consolidated fully", "state_consolidating", "item-consolidated", "", full, {}, "state_planned", ""},
      {"consolidated partly",
       "state_consolidating",
       "item-consolidated",
       "",
       partly,
       {},
       "state_distributed_partially",
       ""},
      {"consolidated nothing", "state_consolidating", "item-consolidated", "", intact, {}, "state_excluded", ""},
      {"consolidated without lines", "state_consolidating", "item-consolidated", "", kNoLines, {}, "state_planned", ""},
      {"back from progress", "state_progress", "item-to-draft", "", {}, {}, "state_planned", ""},
      {"back from finished", "state_finished", "item-to-draft", "", {}, {}, "state_progress", ""},
      {"back from excluded", "state_excluded", "item-to-draft", "", {}, {}, "state_initial", ""},
      {"finished from planned", "state_planned", "item-to-finished", "", {}, {}, "state_finished", ""},
      {"finished from progress", "state_progress", "item-to-finished", "", {}, {}, "state_finished", ""},
      {"not actual from draft", "state_initial", "item-to-excluded", "", {}, {}, "state_not_actual", ""},
      {"consolidation starts from excluded",
       "state_excluded",
       "item-to-planned",
       "",
       {},
       {},
       "state_consolidating",
       ""},
      // Rows 11 and 12 pass but leave only "state_planned".
      {"lot event on a demand in progress",
       "state_progress",
       "document_changed_state",
       "",
       lot_event,
       {},
       "",
       "event document_changed_state inappropriate in current state state_progress"},
      {"lot event on a planned demand",
       "state_planned",
       "document_changed_state",
       "",
       lot_event,
       {},
       "state_progress",
       ""},
      {"every row blocked: reasons in row order",
       "state_planned",
       "document_changed_state",
       "",
       {{"cnd_evnt_tsk__object_type_is_any", "тип"}, {"cnd_obj_evnt__object_is_any", "объект"}},
       {},
       "",
       "тип, тип, тип, объект"},
      {"no row names the action", "state_initial", "item-unknown", "approved", {}, {}, "", "NOTHING_TO_DO"},
      {"empty action", "state_initial", "", "", {}, {}, "", "NOTHING_TO_DO"},
  };
  const lib::auth::User user{.UserID = 7, .OrganizationID = 70};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    demands::DemandItem d = InState(c.state, c.approval);
    const FakeCatalogue catalogue{.fail = c.fail, .missing = c.missing};
    // Passed by address below, so it has to live until MoveState returns.
    lib::business_events::Event event{.Object = "procedure_lot", .ObjectId = 5, .BusinessEvent = c.action};
    auto moved = d.MoveState(c.action, user, &event, catalogue.Runner());
    if (c.destination.empty()) {
      EXPECT_THAT(moved, IsError(c.error));
      EXPECT_EQ(d.StateAlias(), c.state);  // a refusal leaves the demand as it was
    } else {
      ASSERT_THAT(moved, IsOk());
      EXPECT_EQ(d.StateAlias(), c.destination);
      // Checked before the dereference on the next line, which compares the whole state record and
      // not just the alias.
      ASSERT_TRUE(d.MetaInfo.CurrentState);
      EXPECT_EQ(*d.MetaInfo.CurrentState, demands::States().at(c.destination));
    }
  }
}

// Guards of every row of the action are asked, in order, and a row stops at its first failure.
TEST(DemandMoveState, GuardsAskedPerRowUntilTheFirstFailure) {
  std::vector<std::string> asked;
  // Two guards fail: one that comes first in three of the rows, and one that comes last in the
  // fourth. The list of asked aliases then shows where each row stopped.
  FakeCatalogue catalogue{
      .fail = {{"cnd_evnt_tsk__object_type_is_any", "тип"}, {"cnd_dmnd_item_ref_gpz_in_states_any", "план"}},
      .asked = &asked};
  demands::DemandItem d = InState("state_progress");
  // The user is empty and the event null, which is enough because this catalogue decides from the
  // alias and the approval state. Three rows stop at their first guard and the fourth runs through
  // four, so seven questions are expected. The refusal of row 15 comes from its last one.
  EXPECT_THAT(d.MoveState("document_changed_state", {}, nullptr, catalogue.Runner()), IsError("тип, тип, тип, план"));
  // Row 15 has no object-type guard: all four of its guards run.
  EXPECT_THAT(asked, testing::ElementsAre("cnd_evnt_tsk__object_type_is_any", "cnd_evnt_tsk__object_type_is_any",
                                          "cnd_evnt_tsk__object_type_is_any", "cnd_obj_evnt__object_is_any",
                                          "cnd_prnt_obj_tsk__current_state_is_any", "cnd_dmnd_item_fulfilled_full",
                                          "cnd_dmnd_item_ref_gpz_in_states_any"));
}

// Checks the tables as a reader of the demand meets them: what is offered in a state, the order of
// the states and the lookup by ID.
TEST(DemandStates, OfferedMovesSortedStatesAndLookups) {
  std::vector<std::string> planned;
  // The titles must come in table order, and the moves whose titles mark them as automatic are
  // offered next to the manual ones.
  for (const auto& a : demands::CurrentActions("state_planned")) planned.push_back(a.Title);
  EXPECT_THAT(planned, testing::ElementsAre("Потребность удовлетворена", "Начало консолидации",
                                            "Осуществляется поставка", "Осуществляется поставка (авто все)",
                                            "Осуществляется поставка (авто ЕП)", "Потребность не актуальна (авто)"));
  std::vector<std::uint64_t> ids;
  for (const auto& s : demands::StatesSorted()) ids.push_back(s.ID);
  // Ascending by ID, and complete: a state added to the table has to be added here.
  EXPECT_THAT(ids, testing::ElementsAre(1, 100, 150, 200, 300, 600, 700, 800, 900));
  // Neither 0 nor 999 is the ID of a state, and both give a default-constructed record, so a
  // caller can tell by comparing with State{}.
  EXPECT_EQ(demands::GetStateById(0), demands::State{});
  EXPECT_EQ(demands::GetStateById(999), demands::State{});
  EXPECT_EQ(demands::GetStateById(700).Title, "Потребность не актуальна");
  EXPECT_EQ(demands::Actions().size(), 17u);
  EXPECT_EQ(demands::Actions()[1].Title, "Отправить на включение в план закупкок");
}

// Unmarshal reads two texts, the meta and the reader's rights, and then lists the moves of the
// stored state. Both texts have to parse for it to succeed.
TEST(DemandItemMeta, UnmarshalTakesTheReadersRightsAndOffersMoves) {
  demands::DemandItem d;
  // The stored meta carries demand_delete while the reader's rights hold demand_edit, so the
  // checks below can tell replacing from merging. The title "x" differs from the one in the state
  // table for the same reason.
  d.RawMeta = R"({"n":"2018/7","r":["demand_delete"],"cs":{"ID":300,"Title":"x","Alias":"state_planned"}})";
  d.Rights = R"(["demand_edit"])";
  ASSERT_THAT(d.Unmarshal(), IsOk());
  EXPECT_EQ(d.MetaInfo.Number, "2018/7");
  EXPECT_THAT(d.MetaInfo.Rights, testing::ElementsAre("demand_edit"));
  EXPECT_FALSE(d.HasAccess("demand_delete"));
  EXPECT_EQ(d.MetaInfo.CurrentState->Title, "x");  // the stored record is kept as it is
  // The same number of moves as CurrentActions lists for state_planned in the test above.
  EXPECT_EQ(d.Actions.size(), 6u);

  // The demand still holds six moves from the read before. A failed read must clear them,
  // otherwise moves of an earlier state would be offered.
  d.RawMeta = "{broken";
  EXPECT_THAT(d.Unmarshal(), IsErrorMatching(testing::_));
  EXPECT_TRUE(d.Actions.empty());
  // The meta is valid this time, so the error can come only from the rights.
  d.RawMeta = "{}";
  d.Rights = "not json";
  EXPECT_THAT(d.Unmarshal(), IsErrorMatching(testing::_));
  EXPECT_TRUE(d.Actions.empty());

  // Round trip: what Marshal writes reads back the same.
  demands::DemandItem moved = InState("state_progress");
  // One form value is set so that the round trip covers more than the state.
  moved.MetaInfo.FormValues["tender_object"] = {.Value = "Бумага", .Label = ""};
  ASSERT_THAT(moved.Marshal(), IsOk());
  // A new object gets only the raw text, so what is checked below must have come through it.
  demands::DemandItem back;
  back.RawMeta = moved.RawMeta;
  ASSERT_THAT(back.Unmarshal(), IsOk());
  EXPECT_EQ(back.StateAlias(), "state_progress");
  EXPECT_EQ(back.MetaInfo.FormValues.ValueOf("tender_object"), "Бумага");
}

// Checks the menu's rows against the rights, then the address of one row, then the filter that
// leaves rows out.
TEST(DemandItemMenu, RowsFollowTheReadersRights) {
  auto ids = lib::crypto::url::Scrambler::New("menu-key");
  ASSERT_TRUE(ids);
  struct Case {
    std::vector<std::string> rights;
    std::vector<std::string> values;
  };
  // Demand_edit alone already opens the view row as well, but not the tasks, the team or the event
  // log, which appear once demand_view is added. With neither of the two, only the rows of the
  // other rights are listed, and with no rights the menu is empty.
  for (const Case& c : std::vector<Case>{
           {{"demand_edit"}, {"Просмотр данных", "Редактировать"}},
           {{}, {}},
           {{"demand_view", "demand_edit"},
            {"Просмотр данных", "Редактировать", "Задачи", "Команда документа", "Журнал событий"}},
           {{"demand_approval_unblock", "demand_create_gpz"}, {"Отозвать с согласования", "Создать позицию плана"}},
       }) {
    demands::DemandItem d;
    d.Id = 15;
    d.MetaInfo.Rights = c.rights;
    std::vector<std::string> values;
    for (const auto& row : d.Menu(*ids)) values.push_back(row.at("Value"));
    EXPECT_EQ(values, c.values) << testing::PrintToString(c.rights);
  }
  demands::DemandItem d;
  d.Id = 15;
  d.MetaInfo.Rights = {"demand_edit"};
  const auto menu = d.Menu(*ids);
  // Stops the test if the row count is wrong, since menu[1] is read next.
  ASSERT_EQ(menu.size(), 2u);
  // The address carries the scrambled id, not the plain 15.
  EXPECT_EQ(menu[1].at("Href"), "/demand_item/edit/" + ids->EncryptURLUint(15) + "/");
  EXPECT_EQ(menu[1].at("submenu"), "edit");

  // A row whose page is not served is left out; the filter sees the filled address.
  d.MetaInfo.Rights = {"demand_view", "demand_edit"};
  std::vector<std::string> asked, values;
  // The filter is asked with each row's address and accepts only those under /demand_item/. Of the
  // five rows these rights give, two remain.
  for (const auto& row : d.Menu(*ids, [&](std::string_view href) {
         asked.emplace_back(href);
         return href.starts_with("/demand_item/");
       }))
    values.push_back(row.at("Value"));
  EXPECT_EQ(values, (std::vector<std::string>{"Просмотр данных", "Редактировать"}));
  // The tasks row was dropped, yet its address must have been asked about, with the scrambled id
  // already in place.
  EXPECT_THAT(asked, testing::Contains("/tasks/documenttasks/demand/" + ids->EncryptURLUint(15) + "/"));
}

// Follows each value from its source into the new demand: the type, the user, the arguments and
// the defaults of the type's form.
TEST(DemandCreateItem, NewDemandFromItsType) {
  demands::Template type;
  type.TemplateID = 3;
  type.Name = "Закупка бумаги";
  // Each field covers one rule: a default that replaces the given subject, one that must not
  // replace the creation time, an empty one that is ignored, and one whose label differs from its
  // value.
  type.RawMeta = R"({"f": {
      "tender_object": {"o": 1, "dv": {"v": "Из шаблона", "l": ""}},
      "date_procedure_create": {"o": 2, "dv": {"v": "01.01.2000 00:00", "l": ""}},
      "amount": {"o": 3, "dv": {"v": "", "l": ""}},
      "kind": {"o": 4, "dv": {"v": "2", "l": "Товар"}}}})";
  ASSERT_THAT(type.Unmarshal(), IsOk());
  // All the ids differ, so a value copied into the wrong field would show.
  const lib::auth::User user{.UserID = 7, .OrganizationID = 70, .SubdivisionID = 700, .SubdivisionName = "Склад"};
  const auto d =
      demands::CreateItem(type, user, "Бумага", 11, {.Text = "2018/7", .Seq = 7}, std::chrono::system_clock::now());
  EXPECT_EQ(d.Id, 0u);
  EXPECT_EQ(d.TemplateId, 3u);
  EXPECT_EQ(d.GroupID, 11u);
  EXPECT_EQ(d.OrganizationId, 70u);
  EXPECT_EQ(d.SubdivisionId, 700u);
  EXPECT_EQ(d.UserId, 7u);
  // The number comes in two parts: Seq becomes the position number, and Text is kept as the number
  // that is displayed.
  EXPECT_EQ(d.PosNumber, 7u);
  EXPECT_EQ(d.MetaInfo.Number, "2018/7");
  EXPECT_EQ(d.MetaInfo.TypeName, "Закупка бумаги");
  EXPECT_EQ(d.MetaInfo.SubdivisionName, "Склад");
  EXPECT_EQ(d.StateAlias(), "state_initial");
  // The type's default replaces the subject; the creation time is never replaced.
  EXPECT_EQ(d.MetaInfo.FormValues.ValueOf("tender_object"), "Из шаблона");
  EXPECT_NE(d.MetaInfo.FormValues.ValueOf("date_procedure_create"), "01.01.2000 00:00");
  // The time depends on when the test runs, so only its shape is checked: day, month, year, hours
  // and minutes.
  EXPECT_THAT(d.MetaInfo.FormValues.ValueOf("date_procedure_create").get<std::string>(),
              testing::MatchesRegex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}"));
  EXPECT_FALSE(d.MetaInfo.FormValues.contains("amount"));  // an empty default is no default
  EXPECT_EQ(d.MetaInfo.FormValues.at("kind").Label, "Товар");
  // The form is copied whole, so amount keeps its field although it has no value.
  EXPECT_EQ(d.MetaInfo.Form.size(), 4u);
}

// A demand whose form has a required sum (kind 15), an editable text and a text shown but
// not editable in its state.
demands::DemandItem CardDemand() {
  // The fields refer to state_initial by name in Visibility and Access, so the demand has to be in
  // that state for them to be shown and editable.
  demands::DemandItem d = InState("state_initial");
  // Every field is visible in the state. Whether it can be edited depends only on Access, which is
  // left empty for a field that is just shown.
  auto field = [](const char* name, lib::procedure::meta::element::Type type, bool editable, bool required) {
    lib::procedure::meta::element::Element e;
    e.Name = name;
    e.Label = std::string("Поле ") + name;
    e.Type = type;
    return demands::FormElement{
        .Element = e,
        .Order = 1,
        .Visibility = {"state_initial"},
        .Access = editable ? std::vector<std::string>{"state_initial"} : std::vector<std::string>{},
        .Required = required};
  };
  d.MetaInfo.Form = {{"sum", field("sum", 15, true, true)},
                     {"note", field("note", 2, true, false)},
                     {"fixed", field("fixed", 2, false, false)}};
  // Both texts start with a value, so a change, or the lack of one, can be seen after parsing.
  d.MetaInfo.FormValues["fixed"] = {.Value = "как было", .Label = ""};
  d.MetaInfo.FormValues["note"] = {.Value = "старое", .Label = ""};
  return d;
}

http::Request Post(std::string body) {
  http::Request r;
  r.method = "POST";
  // Declares the body as form data, the encoding in which the card test builds it.
  r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::move(body);
  return r;
}

// The kind-15 reader keeps only digits, points and a minus; a posted text with anything else
// is refused as no number rather than read as the digits it holds (or as empty).
TEST(DemandCard, PostedCardChecksNumbersFirstAndReadsOnlyEditableFields) {
  const demands::render::User user{.UserID = 7, .OrganizationID = 70, .SessionID = "s-1"};
  // Posted fields go under a name hashed from the session and the alias, so the post must be built
  // with the same SessionID that ParseCard gets from the user.
  auto name = [&](const char* alias) { return lib::procedure::meta::form::Hash(user.SessionID, alias); };
  struct Case {
    std::string sum;
    std::string error;  // empty: valid
  };
  for (const Case& c : std::vector<Case>{{"1.2.3", "Значение должно быть числом"},
                                         {"abc", "Значение должно быть числом"},
                                         {"12abc", "Значение должно быть числом"},
                                         {"", "Поле не должно быть пустым"},
                                         {"12.50", ""},
                                         {"1 250,50", ""},
                                         {"-3", ""}}) {
    SCOPED_TRACE(c.sum);
    demands::DemandItem d = CardDemand();
    // A copy taken before parsing, because ParseCard writes into the demand; MetaDiff needs the
    // old values to compare with.
    const auto before = d.MetaInfo.FormValues;
    std::string sum;
    // Form encoding writes a space as "+", so "1 250,50" is sent as "1+250,50". The other
    // characters used in these cases are sent unchanged.
    for (const char ch : c.sum) sum += ch == ' ' ? std::string("+") : std::string(1, ch);
    // The fixed field is posted with a new value although the state does not allow editing it, as
    // a hand-made request could do.
    const std::string body = name("sum") + "=" + sum + "&" + name("note") + "=new&" + name("fixed") + "=changed";
    auto parsed = demands::ParseCard(d, Post(body), user, nullptr, nullptr);
    if (c.error.empty())
      EXPECT_THAT(parsed, IsOk());
    else
      EXPECT_THAT(parsed, IsError(c.error));
    // A field shown but not editable is neither read nor listed as changed.
    EXPECT_EQ(d.MetaInfo.FormValues.ValueOf("fixed"), "как было");
    EXPECT_EQ(d.MetaInfo.FormValues.ValueOf("note"), "new");  // read even when the post is not valid
    std::vector<std::string> changed;
    // Each change becomes one line of label, old value and new value. The sum may be among them in
    // some cases, so the check asks for the note's line and not for an exact list.
    for (const auto& row : demands::MetaDiff(d, before))
      changed.push_back(row.Label + ": " + row.LastValue + " -> " + row.CurrentValue);
    std::ranges::sort(changed);
    EXPECT_THAT(changed, testing::Contains("Поле note: старое -> new"));
    for (const auto& row : changed) EXPECT_THAT(row, testing::Not(testing::HasSubstr("fixed")));
  }
}

}  // namespace
