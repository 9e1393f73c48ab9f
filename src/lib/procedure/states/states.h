// States of procedures, lots and proposals as the outside back end names them:
// number to alias, alias to title and alias to colour class (1 preparation,
// 2 publication and bidding, 4 examination, 5 closed; there is no class 3).
// A number means something only together with its table: 1001 is a lot state
// and a proposal state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lib::jvezede {
struct Options;
}

namespace lib::procedure::states {

using Aliases = std::map<std::int64_t, std::string>;
using Names = std::map<std::string, std::string, std::less<>>;
using Colors = std::map<std::string, std::uint64_t, std::less<>>;

// Built on first use, read-only afterwards.
const Aliases& ProcedureAliases();
// The twelve states and the three group aliases.
const Names& ProcedureStatesNames();
const Colors& ProcedureStatesColor();

const Aliases& LotStatesAliases();
const Names& LotStatesNames();
// Also "state_lot_draft", which has a colour but no number and no title.
const Colors& LotStatesColor();

const Aliases& ProposalStateAliases();
const Names& ProposalStateNames();

// One select option per entry of ProcedureStatesNames (the group aliases too) and of
// LotStatesNames: name the title, value the alias, in alias order.
std::vector<lib::jvezede::Options> ProcedureStatesVezedeOptions();
std::vector<lib::jvezede::Options> LotStatesVezedeOptions();

}  // namespace lib::procedure::states
