/*
 * Keeps the states and transition rows of a plan position as static tables built on first use, and
 * moves a position along them. Rows and states share the "state_" aliases, so an item's State, a
 * row's source and a map key compare as plain text. MoveState selects rows by event name, puts
 * their conditions to the caller's guards and gives the passing rows to a state machine, which
 * then decides by the current state. The item in memory changes only when all of that succeeds;
 * nothing here stores it.
 */
#include "lib/gpz/gpz.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "lib/auth/user.h"
#include "platform/fsm/fsm.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::gpz {

namespace {

constexpr std::string_view kManual = "demand_item_event_manual";

// Guard names reach the caller's runner exactly as spelled here, so a changed spelling must be
// matched by the runner.
constexpr std::string_view kApproved = "ItemApproved";
constexpr std::string_view kRequiresOOS = "GpzItemRequiresOOS";
constexpr std::string_view kNotRequiresOOS = "GpzItemNotRequiresOOS";
constexpr std::string_view kPublished = "ItemPublishedOOS";
constexpr std::string_view kLotExists = "ItemBoundedLotExists";
constexpr std::string_view kLotNotExists = "ItemBoundedLotNotExists";
constexpr std::string_view kLotsFinished = "ItemBoundedLotsFinished";
constexpr std::string_view kContractFinished = "ItemBoundedContractFinished";

// Takes short state names and adds the prefix itself: source "initial" becomes "state_initial".
// Passing an already prefixed name would yield an alias that no state has.
Action Row(std::string_view title, std::string_view event, std::vector<std::string> sources, std::string_view dst,
           std::string_view trigger, std::vector<std::string_view> conditions = {}) {
  for (auto& s : sources) s = "state_" + s;
  Action a{.Title = std::string(title),
           .Event = {.Name = std::string(event), .Src = std::move(sources), .Dst = "state_" + std::string(dst)},
           .OnEvent = std::string(trigger),
           .Conditions = {}};
  for (auto c : conditions) a.Conditions.emplace_back(c);
  return a;
}

// Conditions inside one row must all hold, while rows with the same event and source are
// alternatives. From "initial", for instance, "item-to-planned" passes either with approval,
// required OOS and publication, or with approval and OOS not required. Such alternatives lead to
// the same destination, so it does not matter which one passes. Row order sets the order of
// failure texts and of GuardNames.
std::vector<Action> BuildActions() {
  constexpr std::string_view kToPlanned = "Перевести в статус Ожидается реализация";
  constexpr std::string_view kToProgress = "Перевести в статус Реализация плана";
  constexpr std::string_view kBackToPlanned = "Вернуть в статус Ожидается реализация";
  constexpr std::string_view kFinished = "План выполнен";
  return {
      Row("", "item-approved-auto", {"initial"}, "planned", "approval_finished_success_gpz_item",
          {kApproved, kNotRequiresOOS}),
      Row("", "item-published-auto", {"initial"}, "planned", "document_published_oos", {kApproved, kRequiresOOS}),
      Row(kToPlanned, "item-to-planned", {"initial"}, "planned", kManual, {kApproved, kRequiresOOS, kPublished}),
      Row(kToPlanned, "item-to-planned", {"initial"}, "planned", kManual, {kApproved, kNotRequiresOOS}),
      Row("Позиция плана не актуальна", "item-to-irrelevant", {"initial"}, "irrelevant", kManual),
      Row("Вернуть в статус Проект", "item-to-draft", {"irrelevant", "planned"}, "initial", kManual),
      Row(kToProgress, "item-to-progress", {"planned"}, "progress", "lot_created_by_gpz", {kLotExists}),
      Row(kToProgress, "item-to-progress", {"planned"}, "progress", kManual, {kLotExists}),
      Row(kBackToPlanned, "item-to-planned", {"progress"}, "planned", kManual, {kLotNotExists}),
      Row(kBackToPlanned, "item-to-planned", {"progress"}, "planned", kManual, {kLotsFinished}),
      Row(kFinished, "item-to-finished", {"progress"}, "finished", "contract_created_by_proposal",
          {kLotsFinished, kContractFinished}),
      Row(kFinished, "item-to-finished", {"progress"}, "finished", kManual, {kLotsFinished, kLotNotExists}),
      Row("Вернуть в статус Реализация плана", "item-to-progress", {"finished"}, "progress", kManual, {kLotNotExists}),
  };
}

}  // namespace

const std::map<std::string, State, std::less<>>& States() {
  static const auto states = [] {
    // The map is ordered by alias, so "state_finished" comes before "state_initial" although their
    // numbers are 990 and 1. Code that needs numeric order goes through StatesSorted.
    std::map<std::string, State, std::less<>> m;
    for (State s : {
             State{.ID = 1, .Title = "Проект", .Alias = "state_initial"},
             State{.ID = 200, .Title = "Ожидается реализация плана", .Alias = "state_planned"},
             State{.ID = 400, .Title = "Реализация плана", .Alias = "state_progress"},
             State{.ID = 900, .Title = "План не актуален", .Alias = "state_irrelevant"},
             State{.ID = 990, .Title = "План выполнен", .Alias = "state_finished"},
         })
      m.emplace(s.Alias, s);
    return m;
  }();
  return states;
}

std::span<const Action> Actions() {
  static const std::vector<Action> actions = BuildActions();
  return actions;
}

State GetStateById(std::uint64_t id) {
  for (const auto& [alias, s] : States())
    if (s.ID == id) return s;
  // No state uses number 0, so callers can tell this result from a real state by its ID.
  return {};
}

std::vector<State> StatesSorted() {
  std::vector<State> out;
  for (const auto& [alias, s] : States()) out.push_back(s);
  std::ranges::sort(out, {}, &State::ID);
  return out;
}

lib::procedure::meta::element::OptionsLoaderContext StatesOptionsLoader() {
  lib::procedure::meta::element::OptionsLoaderContext out;
  // Titles serve as keys here, so two states with equal titles would collapse into one option.
  for (const auto& [alias, s] : States()) out[s.Title] = s.ID;
  return out;
}

std::vector<lib::jvezede::Options> StatesVezedeOptions() {
  std::vector<lib::jvezede::Options> out;
  for (const State& s : StatesSorted()) out.push_back({.Name = s.Title, .Value = s.Alias});
  return out;
}

std::vector<std::string> GuardNames() {
  std::vector<std::string> out;
  for (const Action& a : Actions())
    for (const std::string& c : a.Conditions)
      if (std::ranges::find(out, c) == out.end()) out.push_back(c);
  return out;
}

// Id and ApprovalState are not among the decoded fields and stay 0 and empty. The caller has to
// fill them before MoveState, which passes both to the guards.
base::Result<Item> ParseItem(std::string_view meta) {
  Item item;
  if (auto read = record::Unmarshal(meta, item); !read) return std::unexpected(read.error());
  return item;
}

std::string MarshalItem(const Item& item) { return record::MarshalString(item); }

base::Result<> MoveState(Item& item, std::string_view action, const lib::auth::User& user, const GuardRunner& guards) {
  std::vector<fsm::EventDesc> passing;
  std::vector<std::string> failures;
  // The question only borrows the approval text and the user, so a guard must not keep it beyond
  // its call.
  const GuardQuestion q{.item_id = item.Id, .approval_state = item.ApprovalState, .user = &user};
  bool named = false;
  for (const Action& row : Actions()) {
    // The current state is not checked here: guards also run for rows that start elsewhere, and
    // OnEvent plays no part in the choice. "item-to-planned" therefore tries four rows, two from
    // "initial" and two from "progress".
    if (row.Event.Name != action) continue;
    named = true;
    bool held = true;
    for (const std::string& name : row.Conditions) {
      base::Result<> verdict =
          guards ? guards(name, q) : base::Result<>(base::Fail(base::Code::kInternal, "no guards for " + name));
      if (verdict) continue;
      logger::Print(verdict.error().Text());
      failures.push_back(verdict.error().Text());
      held = false;
      // The first failed guard settles the row, so each row adds at most one text to failures and
      // its later guards are not asked.
      break;
    }
    if (held) passing.push_back({row.Event.Name, row.Event.Src, row.Event.Dst});
  }
  if (passing.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : ", ") + f;
    // An unknown event name gives kInvalid with an empty text; a known one whose rows all failed
    // gives kConflict with the reasons.
    return base::Fail(named ? base::Code::kConflict : base::Code::kInvalid, joined);
  }
  std::string destination;
  fsm::Machine machine(
      item.State, std::move(passing),
      {.before_event = [](const fsm::Move&) -> base::Result<fsm::Verdict> { return fsm::Verdict::kGo; },
       .leave_state = [&](const fsm::Move& m) -> base::Result<fsm::Verdict> {
         // The hook only notes the target. Writing item.State here would change the item before
         // Fire has reported its result.
         destination = m.destination;
         logger::Print("New state " + m.destination);
         return fsm::Verdict::kGo;
       }});
  // A passing row may start from another state. If a planned item has no lot, "item-to-progress"
  // can still pass through its "finished" row, and the refusal then comes from the machine instead
  // of the guard.
  auto fired = machine.Fire(action);
  if (!fired) {
    logger::Print(fired.error().Text());
    return base::Fail(base::Code::kConflict, fired.error().Text());
  }
  // An empty destination means leave_state never ran, so there is no new state to store.
  if (destination.empty()) return base::Fail(base::Code::kConflict, std::string(fsm::kCanceled));
  item.State = std::move(destination);
  return {};
}

}  // namespace lib::gpz
