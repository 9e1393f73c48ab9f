// Text forms of stored form values, shared by the element comparisons, the
// cross links, the option loaders and the condition checks.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace lib::procedure {

// The general text form of a stored value: a text unchanged; a number (every
// JSON number counts as a floating-point one) in the shortest form that reads
// back, with an exponent below 1e-4 and from 1e6 ("1.234567e+06"); true and
// false; a list as "[a b]"; an object as "map[k:v k2:v2]". An absent value
// (null) gives the empty text, never "<nil>".
std::string GeneralText(const nlohmann::json& v);
// The same for a number the code holds itself.
std::string GeneralText(double v);

// The text without Unicode white space at both ends (U+00A0, U+2003 and the
// like count as white space).
std::string_view TrimSpace(std::string_view s);
// The text without blanks (U+0020 only) at both ends.
std::string_view TrimBlanks(std::string_view s);
// Characters of UTF-8 text; a byte that begins no valid sequence counts as one.
std::size_t RuneCount(std::string_view s);
// The byte width of the character at i (1 for an invalid byte).
std::size_t RuneWidth(std::string_view s, std::size_t i);
// The byte width of the white-space character at i; 0 when there is none.
std::size_t SpaceWidth(std::string_view s, std::size_t i);

}  // namespace lib::procedure
