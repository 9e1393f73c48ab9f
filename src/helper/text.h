// UTF-8 text helpers shared by the number writers and the file-name code.
#pragma once

#include <string>
#include <string_view>

namespace helper {

// Lower-cases Latin, Latin-1, Greek and Cyrillic letters; every other byte,
// including invalid UTF-8, passes unchanged.
std::string ToLower(std::string_view text);

}  // namespace helper
