// Helpers and shared checks of the guard conditions; used only inside this folder.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"

namespace components::fsm_conditions::detail {

// The condition does not hold, or its settings or data do not allow the check.
inline std::unexpected<base::Error> Unmet(std::string text) {
  return base::Fail(base::Code::kInvalid, std::move(text));
}
// A failure of a read, wrapped into a reason; the read's code stays.
inline std::unexpected<base::Error> Wrap(std::string_view pattern, const base::Error& e) {
  return std::unexpected<base::Error>(base::Error(e.code(), fmt::format(fmt::runtime(pattern), e.Text())));
}
inline std::unexpected<base::Error> Same(const base::Error& e) { return std::unexpected<base::Error>(e); }

std::uint64_t UserId(const Context& c);
std::uint64_t OrganizationId(const Context& c);

// A settings value in its text form; a whole number is written in decimal at any size.
std::string SettingText(const nlohmann::json& v);
// A settings list as "[a b]".
std::string ListText(const nlohmann::json& list);
// The settings list under the key; none when it is missing or not a list.
const nlohmann::json* SettingList(const Context& c, std::string_view key);
// The settings text under the key; none when it is missing or not a text.
std::optional<std::string> SettingString(const Context& c, std::string_view key);
// The element texts of a list.
std::vector<std::string> Texts(const nlohmann::json& list);
// Data's value under the key; null when absent.
const nlohmann::json* DataValue(const Context& c, std::string_view key);

// Data["object"]: the document record, a map, or neither.
using Object = std::variant<std::monostate, lib::procedure::ApprovalEntity, const nlohmann::json*>;
Object ReadObject(const Context& c);

// The table and key column of a kind; none for a kind outside the fixed list.
struct Table {
  std::string_view kind;
  std::string_view table;
  std::string_view key;
};
std::optional<Table> ApprovalTable(std::string_view kind);

// Shared checks.
base::Result<bool> GpzRequiresOOS(const Deps& d, std::uint64_t position_id);
struct Distribution {
  double Quantity = 0;
  double Distributed = 0;
  double Intact = 0;
};
base::Result<std::vector<Distribution>> CurrentDistribution(const Deps& d, std::uint64_t demand_id,
                                                            std::uint64_t organization_id);
base::Result<std::uint64_t> HasSpecification(const Deps& d, std::uint64_t object_id, std::uint64_t organization_id,
                                             std::string_view kind);
struct Ref {
  std::uint64_t ObjectId = 0;
  std::string ObjectType;
};
base::Result<std::vector<Ref>> GetRefs(const Deps& d, std::uint64_t object_id, std::string_view kind);
base::Result<std::vector<std::string>> BoundedLots(const Deps& d, const Context& c);

// A yes/no query.
base::Result<bool> Exists(const Deps& d, std::string_view sql, const db::Params& params);
// The ids as an array literal.
std::string IdArray(const std::vector<std::uint64_t>& ids);
std::string TextArray(const std::vector<std::string>& texts);
// The four closed lot states.
const std::vector<std::string>& ClosedLotStates();

base::Result<Container> ReadContainer(const Deps& d, std::uint64_t id, const Context& c);

}  // namespace components::fsm_conditions::detail
