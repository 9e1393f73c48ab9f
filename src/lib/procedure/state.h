// Procedure, proposal and lot states with their aliases and display names, and
// the loader contexts that offer states by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "platform/record/record.h"

namespace lib::procedure {

struct State {
  std::uint64_t Id = 0;
  std::string Alias;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = State;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Alias), TOLM_FIELD(Name));
  }
};

struct AllStates {
  std::vector<State> ProcedureStates;
  std::vector<State> ProposalStates;
  std::vector<State> LotStates;

  // Each procedure state's Name mapped to its Id; the other lists are not used.
  meta::element::OptionsLoaderContext Context() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = AllStates;
    return record::Describe(TOLM_FIELD(ProcedureStates).NullEmpty(), TOLM_FIELD(ProposalStates).NullEmpty(),
                            TOLM_FIELD(LotStates).NullEmpty());
  }
};

// Every lot state's display name mapped to its id (13 entries).
meta::element::OptionsLoaderContext LotStates();

}  // namespace lib::procedure
