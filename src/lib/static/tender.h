// The procedure types of the Sberbank-AST trading platform.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lib::static_ {

// 41, 42, 43, 44, 51, 52, 55, 56, 59 in that order.
const std::vector<std::uint64_t>& TenderTypeIds();
// Type id to name ("Открытый аукцион в электронной форме" for 41).
const std::map<std::uint64_t, std::string>& TenderTypeNames();

}  // namespace lib::static_
