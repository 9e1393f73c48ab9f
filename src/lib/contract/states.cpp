/*
 * Builds the state table and the two move tables, answers queries over them and carries a contract
 * along a move. The tables are function-local statics that are read and never changed, so the
 * spans and pointers into them stay valid. A move goes from Contract::MoveState through ActionSet
 * to MoveAlong, which picks edges by event name, asks their guards, lets the state machine match
 * the current state and only then writes CurrentState. CheckGuards uses the same lookup to find,
 * ahead of any move, the aliases that MoveAlong would have to refuse.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "lib/contract/contract.h"
#include "lib/contract/states.h"
#include "platform/fsm/fsm.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace lib::contract {

namespace {

// These aliases are the keys handed to GuardLookup and are compared as plain text. One the lookup
// does not know makes CheckGuards fail and refuses each edge that names it.
constexpr std::string_view kApproved = "cnd_obj_tsk__is_approved";
constexpr std::string_view kContainersApproved = "cnd_prnt_obj_tsk__doc_container_is_approved";
constexpr std::string_view kTaskType = "cnd_tsk_evnt__tsk_type_is_any";
constexpr std::string_view kFinalDoc = "cnd_obj_tsk__last_ff_doc_exists";

// The three events below serve as both the name and the OnEvent of their edges. That keeps those
// edges out of CurrentActions, which takes only edges whose OnEvent is kManualMove.
constexpr std::string_view kApprovalEvent = "approval_finished_success_contract";
constexpr std::string_view kTaskComplete = "task_complete";
constexpr std::string_view kStepComplete = "contract_fulfilment_step_complete";
constexpr std::string_view kBack = "Вернуть на предыдущую стадию";

std::map<std::string, ContractState, std::less<>> BuildStates() {
  std::map<std::string, ContractState, std::less<>> m;
  for (ContractState s : {
           // The values are positional: ID, Title, Alias, Group, Ideal. Three neighbours are
           // strings, so a swapped pair or a reordered struct would still compile. The aliases
           // must also match the sources and destinations in BuildActions, since MoveAlong looks
           // the destination up here.
           ContractState{1, "Проект", "state_initial", "state_group_initial", true},
           ContractState{10, "Подписание и публикация", "state_contract_initial", "state_group_initial", true},
           ContractState{100, "Исполнение", "state_contract_progress", "state_group_progress", true},
           ContractState{200, "Закрытие и публикация исполнения", "state_contract_closing", "state_group_progress",
                         true},
           ContractState{300, "Не заключен", "state_contract_not_actual", "state_group_finished", false},
           ContractState{400, "Расторгнут", "state_contract_canceled", "state_group_finished", false},
           ContractState{500, "Заключен", "state_contract_signed", "state_group_finished", false},
           ContractState{900, "Закрыт (заключен)", "state_contract_finished", "state_group_finished", true},
       })
    m.emplace(s.Alias, s);
  return m;
}

// A condition without parameters carries an empty JSON object rather than null.
ActionCondition Cond(std::string_view alias, nlohmann::json context = nlohmann::json::object()) {
  return ActionCondition{.Alias = std::string(alias), .Context = std::move(context)};
}

// Every edge leaves one state.
ContractAction Edge(std::string_view title, std::string_view on_event, std::string_view name, std::string_view src,
                    std::string_view dst, std::vector<ActionCondition> conditions = {}) {
  // Src is a list in the shared transition type although one state is filled in here, so readers
  // search it instead of comparing with a single value.
  return ContractAction{.Title = std::string(title),
                        .Event = {.Name = std::string(name), .Src = {std::string(src)}, .Dst = std::string(dst)},
                        .OnEvent = std::string(on_event),
                        .Conditions = std::move(conditions)};
}

// The OnEvent value marks the move as one to list for a user. MoveAlong picks edges by name and
// reads OnEvent only for its log line.
ContractAction Manual(std::string_view title, std::string_view name, std::string_view src, std::string_view dst,
                      std::vector<ActionCondition> conditions = {}) {
  return Edge(title, kManualMove, name, src, dst, std::move(conditions));
}

std::map<std::string, std::vector<ContractAction>, std::less<>> BuildActions() {
  using J = nlohmann::json;
  // A lambda, so that each set gets its own vector. J{15} in braces is a one-element array, which
  // makes the second context {"container_type": [15]}, a list and not a bare number.
  const auto to_sign = [] {
    return std::vector<ActionCondition>{Cond(kApproved), Cond(kContainersApproved, J{{"container_type", J{15}}})};
  };
  std::map<std::string, std::vector<ContractAction>, std::less<>> sets;
  // Row order is kept: CurrentActions lists moves in it and GuardAliases reports aliases in it.
  // The six "contract-back" rows share one name and differ in their source, so the current state
  // decides which of them is taken. A new row with that name needs a source that none of the
  // others has.
  sets.emplace(
      "default",
      std::vector<ContractAction>{
          Edge("", kApprovalEvent, kApprovalEvent, "state_initial", "state_contract_initial", {Cond(kApproved)}),
          Manual("Перевести в подписание и публикацию", "contract-to-sign", "state_initial", "state_contract_initial",
                 to_sign()),
          Manual("Перевести в исполнение", "contract-sign", "state_contract_initial", "state_contract_progress"),
          Edge("Перевести в исполнение (по закрытию Здч30-Д)", kTaskComplete, kTaskComplete, "state_contract_initial",
               "state_contract_progress", {Cond(kTaskType, J{{"task_type", J{32}}})}),
          Manual("Перевести в закрытие и публикацию исполнения", "contract-closing", "state_contract_progress",
                 "state_contract_closing", {Cond(kFinalDoc)}),
          Edge("", kStepComplete, kStepComplete, "state_contract_progress", "state_contract_closing"),
          Manual("Закрыть", "contract-close", "state_contract_closing", "state_contract_finished", {Cond(kFinalDoc)}),
          Manual("Расторгнуть", "contract-cancel", "state_contract_progress", "state_contract_canceled"),
          Manual("Не заключать", "contract-not-actual", "state_initial", "state_contract_not_actual"),
          Manual(kBack, "contract-back", "state_contract_canceled", "state_contract_progress"),
          Manual(kBack, "contract-back", "state_contract_not_actual", "state_initial"),
          Manual(kBack, "contract-back", "state_contract_finished", "state_contract_closing"),
          Manual(kBack, "contract-back", "state_contract_closing", "state_contract_progress"),
          Manual(kBack, "contract-back", "state_contract_progress", "state_contract_initial"),
          Manual(kBack, "contract-back", "state_contract_initial", "state_initial"),
      });
  // A shorter path: "contract-close" leads from state_contract_initial straight to
  // state_contract_finished, so the way back from there skips the progress and closing states too.
  sets.emplace("ds", std::vector<ContractAction>{
                         Edge("", kApprovalEvent, kApprovalEvent, "state_initial", "state_contract_initial"),
                         Manual("Перевести в подписание и публикацию", "contract-to-sign", "state_initial",
                                "state_contract_initial", to_sign()),
                         Manual("Заключен", "contract-close", "state_contract_initial", "state_contract_finished"),
                         Manual("Не заключать", "contract-not-actual", "state_initial", "state_contract_not_actual"),
                         Manual(kBack, "contract-back", "state_contract_finished", "state_contract_initial"),
                         Manual(kBack, "contract-back", "state_contract_not_actual", "state_initial"),
                         Manual(kBack, "contract-back", "state_contract_initial", "state_initial"),
                     });
  return sets;
}

// For the log, for example "contract-sign state_contract_initial -> state_contract_progress
// (contract_event_manual)".
std::string Describe(const ContractAction& a) {
  return fmt::format("{} {} -> {} ({})", a.Event.Name, fmt::join(a.Event.Src, ","), a.Event.Dst, a.OnEvent);
}

// The context a guard is asked in, made anew for every guard: the event's data map receives
// the contract's approval state.
lib::business_events::Context GuardContext(const Contract& c, const lib::auth::User& user,
                                           const lib::business_events::Event& event, const ActionCondition& cond) {
  lib::business_events::Context ctx;
  // Object and parent are both the contract itself, while the Event fields name whatever raised
  // the event, which may be a different object.
  ctx.ObjectId = ctx.ParentObjectId = c.ContractId;
  ctx.Object = ctx.ParentObject = "contract";
  ctx.EventObjectId = ctx.EventParentObjectId = event.ObjectId;
  ctx.EventObject = ctx.EventParentObject = event.Object;
  // Only the address is kept, so the context must not outlive the caller's user.
  ctx.User = &user;
  if (event.EventData)
    for (const auto& [key, value] : *event.EventData) ctx.Data[key] = value;
  // Written after the event's data is copied, so the contract's own approval state wins over an
  // event key of the same name.
  ctx.Data["approval_state"] = c.ApprovalState;
  ctx.ConditionContext = cond.Context;
  return ctx;
}

}  // namespace

const std::map<std::string, ContractState, std::less<>>& ContractStates() {
  static const auto states = BuildStates();
  return states;
}

const std::map<std::string, std::vector<ContractAction>, std::less<>>& Actions() {
  static const auto sets = BuildActions();
  return sets;
}

// The span views the static table and copies nothing. An unknown name yields an empty span, which
// MoveAlong answers with kNothingToDo.
std::span<const ContractAction> ActionSet(std::string_view name) {
  const auto it = Actions().find(name);
  if (it == Actions().end()) return {};
  return it->second;
}

std::vector<ContractState> ContractStatesSorted() {
  std::vector<ContractState> out;
  out.reserve(ContractStates().size());
  for (const auto& [alias, s] : ContractStates()) out.push_back(s);
  // The map iterates by alias, which would put state_contract_canceled (400) first, hence the sort
  // by ID.
  std::ranges::sort(out, {}, &ContractState::ID);
  return out;
}

ContractState GetStateById(std::uint64_t id) {
  for (const auto& [alias, s] : ContractStates())
    if (s.ID == id) return s;
  // No state in the table has ID 0, so a zero ID tells the caller that nothing was found.
  return {};
}

std::map<std::string, std::uint64_t> ContractStatesOptionsLoader() {
  std::map<std::string, std::uint64_t> out;
  // The result is keyed and therefore ordered by title, not by ID. If two states shared a title,
  // the one with the higher ID would remain, because it is assigned later.
  for (const ContractState& s : ContractStatesSorted()) out[s.Title] = s.ID;
  return out;
}

std::vector<lib::jvezede::Options> ContractStatesVezedeOptions() {
  std::vector<lib::jvezede::Options> out;
  for (const ContractState& s : ContractStatesSorted()) out.push_back({.Name = s.Title, .Value = s.Alias});
  return out;
}

std::vector<ContractState> UsedStatesSorted(std::string_view action_set) {
  const auto set = Actions().find(action_set);
  if (set == Actions().end()) return {};
  std::vector<ContractState> out;
  for (const ContractState& s : ContractStatesSorted()) {
    // The initial state counts as reached even if no move leads back to it. For "ds" the result is
    // the states with IDs 1, 10, 300 and 900.
    const bool reached = s.Alias == kStateInitial || std::ranges::any_of(set->second, [&](const ContractAction& a) {
                           return a.Event.Dst == s.Alias;
                         });
    if (reached) out.push_back(s);
  }
  return out;
}

std::vector<std::string> GuardAliases() {
  std::vector<std::string> out;
  for (const auto& [name, set] : Actions())
    for (const ContractAction& a : set)
      for (const ActionCondition& c : a.Conditions)
        if (std::ranges::find(out, c.Alias) == out.end()) out.push_back(c.Alias);
  return out;
}

base::Result<> CheckGuards(const GuardLookup& guards) {
  std::vector<std::string> missing;
  // An empty lookup counts every alias as missing, since calling an empty std::function would
  // throw. The loop does not stop at the first gap, so one failure lists them all.
  for (const std::string& alias : GuardAliases())
    if (!guards || !guards(alias)) missing.push_back(alias);
  if (missing.empty()) return {};
  return base::Fail(base::Code::kInternal,
                    fmt::format("contract moves name conditions the catalogue lacks: {}", fmt::join(missing, ", ")));
}

// A contract without a state gives an empty alias, which is no edge's source, so CurrentActions
// adds nothing for it.
std::string Contract::StateAlias() const { return MetaInfo.CurrentState ? MetaInfo.CurrentState->Alias : ""; }

std::string Contract::ActionsTypeOrDefault() const {
  return MetaInfo.ActionsType.empty() ? std::string(kDefaultActions) : MetaInfo.ActionsType;
}

// Appends to the member Actions, which hides the free function of that name here, and keeps what
// is already in it. Guards are not asked, so a listed move can still be refused by MoveState. In
// state_contract_progress the "default" set gives "contract-closing", "contract-cancel" and
// "contract-back", in that order.
void Contract::CurrentActions() {
  const std::string state = StateAlias();
  for (const ContractAction& a : ActionSet(ActionsTypeOrDefault())) {
    if (a.OnEvent != kManualMove) continue;
    if (std::ranges::find(a.Event.Src, state) == a.Event.Src.end()) continue;
    // Name and source together identify a move, because "contract-back" repeats under several
    // sources. This check makes a second call in the same state add nothing.
    const bool listed = std::ranges::any_of(Actions, [&](const ContractAction& have) {
      return have.Event.Name == a.Event.Name && have.Event.Src == a.Event.Src;
    });
    if (!listed) Actions.push_back(a);
  }
}

std::vector<ContractState> Contract::UsedContractStatesSorted() const {
  return UsedStatesSorted(ActionsTypeOrDefault());
}

base::Result<> Contract::MoveState(std::string_view event_name, const lib::auth::User& user,
                                   const lib::business_events::Event& event, const GuardLookup& guards) {
  return MoveAlong(*this, ActionSet(ActionsTypeOrDefault()), event_name, user, event, guards);
}

// The contract is changed only on the last step, so each failure leaves it as it was. No edge of
// that name gives kInvalid. Guards that refuse every such edge give kConflict with their texts
// joined, and so does a move the state machine does not accept.
base::Result<> MoveAlong(Contract& c, std::span<const ContractAction> edges, std::string_view event_name,
                         const lib::auth::User& user, const lib::business_events::Event& event,
                         const GuardLookup& guards) {
  bool named = false;
  std::vector<fsm::EventDesc> passing;
  std::vector<std::string> failures;
  for (const ContractAction& edge : edges) {
    // The source state is not compared here; the machine does that later. Guards are therefore
    // asked even for edges that do not start at the current state, and if all refuse, the caller
    // gets their texts and not a message about the state.
    if (edge.Event.Name != event_name) continue;
    named = true;
    logger::Stdout("Trying transition " + Describe(edge));
    bool held = true;
    for (const ActionCondition& cond : edge.Conditions) {
      logger::Stdout("Trying condition " + cond.Alias);
      // A guard the catalogue lacks refuses its edge: an unguarded move is never taken.
      std::optional<lib::business_events::Guard> guard = guards ? guards(cond.Alias) : std::nullopt;
      base::Result<> verdict =
          guard ? (*guard)(GuardContext(c, user, event, cond))
                : base::Fail(base::Code::kInternal, fmt::format("condition {} is not available", cond.Alias));
      if (verdict) continue;
      logger::Stdout(verdict.error().Text());
      failures.push_back(verdict.error().Text());
      held = false;
      // The first refusal settles the edge, so its later conditions are not asked and each edge
      // adds at most one text to the failures.
      break;
    }
    if (held) passing.push_back({edge.Event.Name, edge.Event.Src, edge.Event.Dst});
  }
  if (!named) return base::Fail(base::Code::kInvalid, std::string(kNothingToDo));
  // One passing edge is enough to go on; the refusals of the other edges then remain only in the
  // log.
  if (passing.empty()) return base::Fail(base::Code::kConflict, fmt::format("{}", fmt::join(failures, ", ")));
  // Set by the callback below and read after Fire. It points into the static state table, so it
  // stays valid.
  const ContractState* destination = nullptr;
  fsm::Machine machine(c.StateAlias(), std::move(passing),
                       {.leave_state = [&](const fsm::Move& m) -> base::Result<fsm::Verdict> {
                         const auto it = ContractStates().find(m.destination);
                         // An alias without a record stops the move before it happens, so
                         // CurrentState never receives a state the table does not have.
                         if (it == ContractStates().end())
                           return base::Fail(base::Code::kInternal, "unknown state " + m.destination);
                         destination = &it->second;
                         return fsm::Verdict::kGo;
                       }});
  auto fired = machine.Fire(event_name);
  if (!fired) return base::Fail(base::Code::kConflict, fired.error().Text());
  // Fire succeeded but the callback never chose a state, so there is nothing to move to and the
  // move counts as cancelled.
  if (destination == nullptr) return base::Fail(base::Code::kConflict, std::string(fsm::kCanceled));
  // The whole record is copied, not just the alias. This changes the object in memory; nothing is
  // stored here.
  c.MetaInfo.CurrentState = *destination;
  return {};
}

}  // namespace lib::contract
