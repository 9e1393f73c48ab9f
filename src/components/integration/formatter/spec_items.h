// Item lists of outgoing messages built from a document's specification lines: one row per
// line, keyed by the field names of the schema's item node. A line field reaches a row only
// when its key for the builder's kind (the "purchase_plan_row", "contract_item" and
// "sb_position_item" keys of lib::specification::ListItem) is a field of that node. On a
// failure the rows completed before it come back with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "components/integration/formatter/values.h"
#include "lib/auth/user.h"
#include "lib/procedure/values.h"

namespace components::integration::formatter {

// Aliases of the closing-document form read by SpecClDocItems.
inline constexpr std::string_view kClosedLinesAlias = "nKexfuihlfLkUtthzExp";
inline constexpr std::string_view kClDocTypeAlias = "b7tdRrDbN6gWM1zgvFB6";
inline constexpr std::string_view kClDocNameAlias = "YbJHYaxRHjIzccmi8Oue";
inline constexpr std::string_view kClDocNumberAlias = "5qK9DVCXEelMRl75uX2k";
inline constexpr std::string_view kClDocDateAlias = "QLTlyB4pMIGZvCDHRxr1";

// The lines are read for the user, who must be of the context's organisation.
// "Row" rows of a plan position ("gpz").
Partial<List> SpecItems(std::uint64_t owner_id, std::string_view entity, const Schema& s, const lib::auth::User& user,
                        const Context& ctx);
// SpecItems of each owner, in the order given, their lines read together.
std::vector<Partial<List>> SpecItemsOf(const std::vector<std::uint64_t>& owner_ids, std::string_view entity,
                                       const Schema& s, const lib::auth::User& user, const Context& ctx);
// "LotItem" rows of a lot ("procedure_lot").
Partial<List> SpecLotItems(std::uint64_t owner_id, std::string_view entity, const Schema& s,
                           const lib::auth::User& user, const Context& ctx);
// "ContractItem" rows of a contract ("contract").
Partial<List> SpecContractItems(std::uint64_t owner_id, std::string_view entity, const Schema& s,
                                const lib::auth::User& user, const Context& ctx);
// "Position" rows of a lot for the trading platform, numbered from 1 in "OrdNum" with the
// line's id in "ExtSrcCode".
Partial<List> SpecItemsPositions(std::uint64_t owner_id, std::string_view entity, const Schema& s,
                                 const lib::auth::User& user, const Context& ctx);
// One row per specification line that the closing document's line list names, with the
// document's type, name, number and date.
Partial<List> SpecClDocItems(std::uint64_t owner_id, std::string_view entity, const lib::auth::User& user,
                             const lib::procedure::EntityValues& values, const Context& ctx);

}  // namespace components::integration::formatter
