#pragma once

#include <string_view>

namespace version {

// The version text shown on pages and in the start-up line.
inline constexpr std::string_view kVersion = "1.2.7";

}  // namespace version
