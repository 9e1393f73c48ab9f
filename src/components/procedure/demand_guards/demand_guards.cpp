/*
 * Adapts the shared condition catalogue to the guard runner that demand moves call. Each question
 * becomes a fresh event context, which goes to the function found under the guard's alias. A
 * separate check compares the transition table's aliases with the catalogue.
 */
#include "components/procedure/demand_guards/demand_guards.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <utility>
#include <vector>

namespace components::procedure::demand_guards {

lib::demands::GuardRunner FromCatalogue(std::shared_ptr<const event_lib::Conditions> catalogue) {
  // The closure holds its own share of the catalogue, so the runner can outlive its maker.
  return [catalogue = std::move(catalogue)](std::string_view alias,
                                            const lib::demands::GuardQuestion& q) -> std::optional<base::Result<>> {
    auto condition = catalogue->GetByAlias(alias);
    // No answer is distinct from a refusal, which arrives as a failed result inside the optional.
    if (!condition || !condition->Func) return std::nullopt;
    event_lib::Context c;
    c.Object = "demand";
    c.ObjectId = q.demand_id;
    c.ParentObject = "demand";
    c.ParentObjectId = q.demand_id;
    if (q.event != nullptr) {
      c.EventObject = c.EventParentObject = q.event->Object;
      c.EventObjectId = c.EventParentObjectId = q.event->ObjectId;
      if (q.event->EventData)
        for (const auto& [key, value] : *q.event->EventData) c.Data[key] = value;
    }
    c.User = q.user;
    // Written after the event's data, so an event key of the same name cannot replace the demand's
    // state.
    c.Data["approval_state"] = q.approval_state;
    if (q.settings != nullptr) c.ConditionContext = *q.settings;
    return condition->Func(c);
  };
}

base::Result<> CheckAliases(const event_lib::Conditions& catalogue) {
  // Gathers the gaps first, so one failure names them all.
  std::vector<std::string> missing;
  for (const std::string& alias : lib::demands::GuardAliases())
    if (!catalogue.GetByAlias(alias)) missing.push_back(alias);
  if (missing.empty()) return {};
  return base::Fail(base::Code::kInternal, fmt::format("demand transitions name conditions the catalogue lacks: {}",
                                                       fmt::join(missing, ", ")));
}

}  // namespace components::procedure::demand_guards
