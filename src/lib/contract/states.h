// The contract's eight states and the two sets of moves between them ("default" for main
// contracts, "ds" for supplementary agreements), with the guards each move names.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/business_events/guard.h"
#include "lib/business_events/transition.h"
#include "lib/jvezede/jvezede.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace lib::contract {

struct ContractState {
  std::uint64_t ID = 0;
  std::string Title;
  std::string Alias;
  std::string Group;
  bool Ideal = false;

  friend bool operator==(const ContractState&, const ContractState&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContractState;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Title), TOLM_FIELD(Alias), TOLM_FIELD(Group), TOLM_FIELD(Ideal));
  }
};

// The rows of the contract transition tables: a manual move has OnEvent "contract_event_manual".
using ActionCondition = lib::business_events::ActionCondition;
using ContractEvent = lib::business_events::Transition;
using ContractAction = lib::business_events::Action;

inline constexpr std::string_view kStateInitial = "state_initial";
inline constexpr std::string_view kManualMove = "contract_event_manual";
inline constexpr std::string_view kDefaultActions = "default";
inline constexpr std::string_view kNothingToDo = "NOTHING_TO_DO";

// Alias to state; built once, only read.
const std::map<std::string, ContractState, std::less<>>& ContractStates();
// Set name ("default", "ds") to its moves in order; built once, only read.
const std::map<std::string, std::vector<ContractAction>, std::less<>>& Actions();
// The moves of the set; empty for a name that is no set.
std::span<const ContractAction> ActionSet(std::string_view name);

// All states by ascending ID.
std::vector<ContractState> ContractStatesSorted();
// The state with the ID; an empty record when none has it.
ContractState GetStateById(std::uint64_t id);
// Title to ID, the options of a configurable select of states.
std::map<std::string, std::uint64_t> ContractStatesOptionsLoader();
// One option per state by ascending ID: "n" the title, "v" the alias.
std::vector<lib::jvezede::Options> ContractStatesVezedeOptions();
// The states the set reaches ("state_initial" and every destination), by ascending ID; empty
// for a name that is no set.
std::vector<ContractState> UsedStatesSorted(std::string_view action_set);

// The guard of an alias in the condition catalogue; none when the catalogue lacks it.
using GuardLookup = std::function<std::optional<lib::business_events::Guard>(std::string_view alias)>;

// Looks guards up in the catalogue start-up builds.
template <class Catalogue>
GuardLookup FromCatalogue(std::shared_ptr<const Catalogue> catalogue) {
  return [catalogue = std::move(catalogue)](std::string_view alias) -> std::optional<lib::business_events::Guard> {
    auto row = catalogue->GetByAlias(alias);
    if (!row || !row->Func) return std::nullopt;
    return std::move(row->Func);
  };
}

// Every guard alias of both sets, each once, in table order.
std::vector<std::string> GuardAliases();
// Fails, naming them, when the catalogue lacks any guard alias of the two sets: such a move
// could never be taken, and start-up stops rather than serve it.
base::Result<> CheckGuards(const GuardLookup& guards);

}  // namespace lib::contract
