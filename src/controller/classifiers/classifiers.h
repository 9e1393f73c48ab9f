// The classifier pickers page scripts open for a field: OKPD2, OKVED2 and the nomenclature of
// the signed-in user's organisation. Each answers a search ("q"), the sections, the sections
// with chosen entries open (POST "v[]", or "v" for the nomenclature), and one node's children.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::classifiers {

inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";

// A decimal number of at most 16 bits, nothing else.
std::optional<std::uint16_t> ReadId16(std::string_view text);
// A decimal unsigned number; 0 when the text is not one.
std::uint64_t ReadId(std::string_view text);

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::classifiers
