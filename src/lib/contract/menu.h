// The right labels a user may hold on one contract, as the type designer offers them.
#pragma once

#include <span>
#include <string_view>

namespace lib::contract {

struct RightRow {
  std::string_view Label;
  std::string_view Alias;
};

// The 32 labels, in the designer's order.
std::span<const RightRow> Rights();

}  // namespace lib::contract
