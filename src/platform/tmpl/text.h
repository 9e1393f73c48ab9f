// UTF-8 and number helpers shared by the engine and its filters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tmpl::text {

// Decodes the character at s[i] and advances i; an invalid byte counts as one U+FFFD.
char32_t DecodeRune(std::string_view s, std::size_t& i);
void AppendRune(std::string& out, char32_t r);
// Writes the UTF-8 bytes of r (at most 4) to out; their count.
std::size_t EncodeRune(char32_t r, char* out);
std::size_t RuneCount(std::string_view s);
// Byte offset of character n (s.size() when there are fewer).
std::size_t RuneOffset(std::string_view s, std::size_t n);

// Case mapping for ASCII, Latin-1 and Cyrillic letters; others are kept.
char32_t ToUpper(char32_t r);
char32_t ToLower(char32_t r);
std::string Upper(std::string_view s);
std::string Lower(std::string_view s);
bool IsSpace(char32_t r);
bool IsLetterOrDigit(char32_t r);

// Go's strconv.FormatFloat(f, 'f', -1, 64): shortest text, never an exponent.
std::string FloatText(double v);
// Go's strconv.ParseFloat of the whole text; false when it does not parse.
bool ParseFloat(std::string_view s, double& out);
// A float turned into an integer without undefined behaviour: NaN gives 0, out of range saturates.
std::int64_t Truncate(double v);

}  // namespace tmpl::text
