// Positions of the procurement plan: their five states, the table of moves between them, the
// position record as its meta stores it, and the move of one position by that table. The
// tables are read-only data; the guards are named here and run by the caller's runner.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/business_events/transition.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace lib::auth {
struct User;
}

namespace lib::gpz {

struct State {
  std::uint64_t ID = 0;
  std::string Title;
  std::string Alias;

  friend bool operator==(const State&, const State&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = State;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Title), TOLM_FIELD(Alias));
  }
};

// The state-machine event of a row, as every document's transition table has it.
using Transition = lib::business_events::Transition;

// One row of the transition table. OnEvent names the business event the row stands for; the
// moves match rows by event name only. Conditions are guard names, all of which must hold, in
// order; they are not part of the row's JSON.
struct Action {
  std::string Title;
  Transition Event;
  std::string OnEvent;
  std::vector<std::string> Conditions;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Action;
    return record::Describe(TOLM_FIELD(Title), TOLM_FIELD(Event), TOLM_FIELD(OnEvent));
  }
};

inline constexpr std::string_view kObject = "gpz_item";

// Alias to state: exactly the five states.
const std::map<std::string, State, std::less<>>& States();
// The thirteen rows, in order.
std::span<const Action> Actions();
// The state with the number; the zero state when there is none.
State GetStateById(std::uint64_t id);
// The five states by ascending number.
std::vector<State> StatesSorted();
// Title to number, for the selects of configurable forms.
lib::procedure::meta::element::OptionsLoaderContext StatesOptionsLoader();
// By ascending number: name the title, value the alias.
std::vector<lib::jvezede::Options> StatesVezedeOptions();
// The guard names the rows use, each once, in row order.
std::vector<std::string> GuardNames();

// The position as its meta_info stores it; the raw members pass through unchanged. Id and
// ApprovalState come from the row and are not written.
struct Item {
  nlohmann::json Form;
  nlohmann::json LotsForm;
  nlohmann::json GpzNumber;
  nlohmann::json FormGroups;
  lib::procedure::EntityValues FormValues;
  std::uint64_t TemplateID = 0;
  std::uint64_t GpzPosNumber = 0;
  nlohmann::json OrganizerInfo;
  nlohmann::json LotsFormGroups;
  nlohmann::json OrganizerOrganizationInfo;
  std::string State;  // alias of the current state

  std::uint64_t Id = 0;
  std::string ApprovalState;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Item;
    return record::Describe(
        TOLM_FIELD(Form).Json("form"), TOLM_FIELD(LotsForm).Json("lots_form"), TOLM_FIELD(GpzNumber).Json("gpz_number"),
        TOLM_FIELD(FormGroups).Json("form_groups"), TOLM_FIELD(FormValues).Json("form_values"),
        TOLM_FIELD(TemplateID).Json("template_id"), TOLM_FIELD(GpzPosNumber).Json("gpz_pos_number"),
        TOLM_FIELD(OrganizerInfo).Json("organizer_info"), TOLM_FIELD(LotsFormGroups).Json("lots_form_groups"),
        TOLM_FIELD(OrganizerOrganizationInfo).Json("organizer_organization_info"), TOLM_FIELD(State).Json("state"));
  }
};

// The meta text into a record; a text of another shape fails with the decoding error.
base::Result<Item> ParseItem(std::string_view meta);
// The eleven keys in their order; an absent raw member is written as null.
std::string MarshalItem(const Item& item);

// What a guard is asked about a position.
struct GuardQuestion {
  std::uint64_t item_id = 0;
  std::string_view approval_state;
  const lib::auth::User* user = nullptr;
};
// Runs the named guard: nothing when it holds, else the reason.
using GuardRunner = std::function<base::Result<>(std::string_view name, const GuardQuestion&)>;

// Moves the position by the rows of the event name whose guards all hold, setting its State.
// No passing row: the failed guards' texts joined by ", " (empty when no row bears the
// name). A passing row but no move from the current state: the state machine's refusal.
base::Result<> MoveState(Item& item, std::string_view action, const lib::auth::User& user, const GuardRunner& guards);

}  // namespace lib::gpz
