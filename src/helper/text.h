// UTF-8 text helpers shared by the number writers and the file-name code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace helper {

// Lower-cases Latin, Latin-1, Greek and Cyrillic letters; every other byte,
// including invalid UTF-8, passes unchanged.
std::string ToLower(std::string_view text);

// Whether the text holds a control character: C0 (CR and LF among them), DEL or C1. An
// address written into mail headers must hold none.
bool HasControl(std::string_view text);

// Reads exactly `n` decimal digits of the text from position `at` (the fixed-width parts of a
// date or time); false, leaving `out` as it was, when the text is shorter or holds another byte.
bool FixedDigits(std::string_view text, std::size_t at, std::size_t n, int& out);

// Percent-encodes every byte but ASCII letters, digits, "-._~" and the bytes of `keep`, so a
// value placed in a URL path or query carries exactly what it held and nothing more.
std::string PercentEncode(std::string_view value, std::string_view keep = {});

}  // namespace helper
