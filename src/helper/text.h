// UTF-8 text helpers shared by the number writers and the file-name code.
#pragma once

#include <string>
#include <string_view>

namespace helper {

// Lower-cases Latin, Latin-1, Greek and Cyrillic letters; every other byte,
// including invalid UTF-8, passes unchanged.
std::string ToLower(std::string_view text);

// Whether the text holds a control character: C0 (CR and LF among them), DEL or C1. An
// address written into mail headers must hold none.
bool HasControl(std::string_view text);

}  // namespace helper
