// The fixed vocabularies of the system: the business events that documents fire, with their
// labels, and the workflow conditions (guards) that state machines, task templates and
// approval routes name by alias. The events are constant data; the conditions are an object
// that start-up builds, binds the guards of the workflow conditions to, and hands out.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/business_events/guard.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"

namespace lib::auth {
struct User;
}

namespace components::event_lib {

struct Event {
  std::string Label;
  std::string Alias;
};

// Alias to event; the map has no meaningful order.
const std::map<std::string, Event, std::less<>>& Events();

// The guard context and guard live below the catalogue (lib/business_events/guard.h).
using Context = lib::business_events::Context;
using Guard = lib::business_events::Guard;

struct Condition {
  std::string Alias;
  std::string Title;  // placeholders between colons (":states:") are filled by the readers
  nlohmann::json Context = nlohmann::json::object();  // the settings; empty in the catalogue
  Guard Func;
  bool IsApproval = false;
  // The name of the guard the row runs (as the workflow conditions name it).
  std::string GuardName;
};

// {"alias": ..., "context": {...}}.
void JsonEncode(::json::Writer& w, const Condition& c);
base::Result<> JsonDecode(const nlohmann::json& j, Condition& c);

// Condition names of the outside back end to catalogue aliases.
const std::map<std::string, std::string, std::less<>>& PHPNames();

struct ApprovalCheck {
  std::vector<std::string> failures;
  bool passed = true;
};

// The 53 conditions with their guards. Start-up builds one, binds the guards and then hands
// it out for reading: the binding calls are not safe against concurrent readers. Until bound,
// a row's guard fails with "condition <alias> is not available".
class Conditions {
 public:
  Conditions();

  // The conditions in catalogue order.
  std::span<const Condition> All() const { return conditions_; }
  // A copy of the first condition with the alias, with empty settings; none for an unknown alias.
  std::optional<Condition> GetByAlias(std::string_view alias) const;
  // The conditions offered for approval routes, in catalogue order.
  std::vector<Condition> ApprovalConditions() const;

  // Binds a guard to every row that runs the named guard ("DemandItemDistributedFully" binds
  // two rows). Fails for a name no row runs.
  base::Result<> BindGuard(std::string_view guard_name, Guard guard);
  // Binds a guard to one alias.
  base::Result<> BindAlias(std::string_view alias, Guard guard);
  // The guard names that no guard has been bound to yet, in catalogue order without repeats.
  std::vector<std::string> UnboundGuards() const;

  // Runs the conditions that the outside back end names (through PHPNames) against the
  // document before its approval starts. Unknown names are skipped; every failure text is
  // collected.
  // The document's kind, id (ProcId) and approval state are read.
  base::Result<ApprovalCheck> CheckApprovalConditions(const lib::procedure::ApprovalEntity& entity,
                                                      const std::vector<std::string>& condition_names,
                                                      const lib::auth::User* user) const;

 private:
  std::vector<Condition> conditions_;
  std::vector<bool> bound_;  // per row; rows without a guard count as bound
};

}  // namespace components::event_lib
