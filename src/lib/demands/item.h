// One demand (purchase request) with its stored meta, its states and the moves between them,
// the right aliases of demands and the demand card's side menu.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "lib/business_events/transition.h"
#include "lib/crypto/url/url.h"
#include "lib/demands/demands.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace lib::demands {

// One demand state.
struct State {
  std::uint64_t ID = 0;
  std::string Title;
  std::string Alias;
  std::string Group;
  bool Ideal = false;

  friend bool operator==(const State&, const State&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = State;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Title), TOLM_FIELD(Alias), TOLM_FIELD(Group), TOLM_FIELD(Ideal));
  }
};

// The rows of the demand-line transition table.
using ActionCondition = lib::business_events::ActionCondition;
using Transition = lib::business_events::Transition;
using Action = lib::business_events::Action;

inline constexpr std::string_view kInitial = "state_initial";
inline constexpr std::string_view kNothingToDo = "NOTHING_TO_DO";

// Alias to state, read-only.
const std::map<std::string, State, std::less<>>& States();
// The states by ascending ID.
std::vector<State> StatesSorted();
// The state with the ID; the empty state when there is none.
State GetStateById(std::uint64_t id);
// The seventeen transition rows, in order.
std::span<const Action> Actions();
// The guard aliases the rows name, each once, in row order.
std::vector<std::string> GuardAliases();

// The demand's meta as stored.
struct ItemMeta {
  std::string Number;
  DFS Form;
  std::vector<std::string> Rights;
  std::string TypeName;
  std::optional<lib::auth::User> Creator;
  std::string SubdivisionName;
  lib::procedure::EntityValues FormValues;
  std::optional<State> CurrentState;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ItemMeta;
    return record::Describe(TOLM_FIELD(Number).Json("n"), TOLM_FIELD(Form).Json("f"), TOLM_FIELD(Rights).Json("r"),
                            TOLM_FIELD(TypeName).Json("tn"), TOLM_FIELD(Creator).Json("uc"),
                            TOLM_FIELD(SubdivisionName).Json("sn"), TOLM_FIELD(FormValues).Json("form_values"),
                            TOLM_FIELD(CurrentState).Json("cs"));
  }
};

// What a guard of a transition row is asked: the demand, the event that asks for the move,
// the acting user and the row's settings for the guard.
struct GuardQuestion {
  std::uint64_t demand_id = 0;
  std::string approval_state;
  const lib::business_events::Event* event = nullptr;  // null: no event
  const lib::auth::User* user = nullptr;
  const nlohmann::json* settings = nullptr;
};
// Runs the guard of the alias: nothing when it holds, else the reason; no value when the
// catalogue lacks the alias (the guard then counts as held).
using GuardRunner = std::function<std::optional<base::Result<>>(std::string_view alias, const GuardQuestion&)>;

// One demand.
struct DemandItem {
  std::uint64_t Id = 0;
  std::uint64_t TemplateId = 0;
  std::uint64_t GroupID = 0;
  std::uint64_t OrganizationId = 0;
  std::uint64_t SubdivisionId = 0;
  std::uint64_t UserId = 0;
  std::string RawMeta;
  bool Deleted = false;
  std::string Rights;  // JSON list of the reader's right aliases
  std::uint64_t PosNumber = 0;
  std::string ApprovalState;
  std::uint64_t ApprovalId = 0;
  std::vector<Action> Actions;
  ItemMeta MetaInfo;

  static constexpr std::string_view kTypeName = "demands.DemandItem";

  // RawMeta and Rights into MetaInfo, then the offered moves; on failure what was decoded stays.
  base::Result<> Unmarshal();
  // MetaInfo as JSON into RawMeta; on failure RawMeta keeps its text.
  base::Result<> Marshal();
  bool HasAccess(std::string_view right) const;
  // The current state's alias; empty when the meta holds none.
  std::string StateAlias() const;
  // Moves the demand in memory by the action; the failure text is the reason.
  base::Result<> MoveState(std::string_view action, const lib::auth::User& user,
                           const lib::business_events::Event* event, const GuardRunner& guards);
  // The card's side menu for the reader's rights: {"Href", "Value", "submenu"} per row. With
  // `shown`, a row whose address it refuses (a page not served yet) is left out.
  std::vector<std::map<std::string, std::string>> Menu(
      const lib::crypto::url::Scrambler& ids, const std::function<bool(std::string_view href)>& shown = nullptr) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DemandItem;
    return record::Describe(
        TOLM_FIELD(Id).Db("id"), TOLM_FIELD(TemplateId).Db("template_id"), TOLM_FIELD(GroupID).Db("group_id"),
        TOLM_FIELD(OrganizationId).Db("organization_id"), TOLM_FIELD(SubdivisionId).Db("subdivision_id"),
        TOLM_FIELD(UserId).Db("user_id"), TOLM_FIELD(RawMeta).Db("meta_info"), TOLM_FIELD(Deleted),
        TOLM_FIELD(Rights).Db("current_rights"), TOLM_FIELD(PosNumber).Db("pos_number"),
        TOLM_FIELD(ApprovalState).Db("current_approval_state"), TOLM_FIELD(ApprovalId).Db("last_approval_id"),
        TOLM_FIELD(Actions).NullEmpty(), TOLM_FIELD(MetaInfo));
  }
};

// The transition rows whose sources hold the state, in table order.
std::vector<Action> CurrentActions(std::string_view state_alias);

// A number taken for a new demand.
struct Number {
  std::string Text;
  std::uint64_t Seq = 0;
};

// A new demand of the type, in "state_initial", made in memory: the subject under
// "tender_object", the creation time under "date_procedure_create", then the type's defaults.
DemandItem CreateItem(const Template& type, const lib::auth::User& user, std::string_view subject,
                      std::uint64_t group_id, const Number& number, std::chrono::system_clock::time_point now);

struct RightRow {
  std::string_view Label;
  std::string_view Alias;
};
// The 26 right aliases of demands with their labels, in order.
std::span<const RightRow> Rights();

}  // namespace lib::demands
