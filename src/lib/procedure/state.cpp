/*
 * Builds maps from display name to state id; a name that occurs twice keeps the later id.
 */
#include "lib/procedure/state.h"

#include "lib/procedure/states/states.h"

namespace lib::procedure {

meta::element::OptionsLoaderContext AllStates::Context() const {
  meta::element::OptionsLoaderContext out;
  for (const State& s : ProcedureStates) out[s.Name] = s.Id;
  return out;
}

meta::element::OptionsLoaderContext LotStates() {
  meta::element::OptionsLoaderContext out;
  const auto& names = states::LotStatesNames();
  // Joins two tables through the alias: 1001 gives "state_lot_initial", which gives "Проект лота",
  // stored with 1001.
  for (const auto& [id, alias] : states::LotStatesAliases()) {
    auto name = names.find(alias);
    if (name != names.end() && id >= 0) out[name->second] = static_cast<std::uint64_t>(id);
  }
  return out;
}

}  // namespace lib::procedure
