// Numbers written the Russian way: digit groups split by spaces, a decimal
// comma, and sums of money or counts in words.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "helper/decimal.h"
#include "platform/base/error.h"

namespace helper {

// The texts joined without separator, read as a decimal number and written
// with up to six decimals ("1 234 567,5"), rounded half away from zero on the
// decimal digits themselves; texts that are no finite number (beyond a double)
// come back joined by single spaces.
std::string FormatNumber(std::span<const std::string> texts);
std::string FormatNumber(std::string_view text);
std::string FormatNumber(const Decimal& d);

// As FormatNumber with two decimals kept unless both are zero ("1 234,50",
// "1 000", "2,68" for 2.675); infinities and NaN come out as "+Inf", "-Inf",
// "NaN".
std::string FormatPrice(std::span<const std::string> texts);
std::string FormatPrice(std::string_view text);
std::string FormatPrice(const Decimal& d);

// An amount in words with the unit words of the currency code (643, 840), or a
// count in words for the modes -1 (masculine), -2 (feminine), -3 (neuter) and
// -4 (minutes). The empty text for 0.
base::Result<std::string> NumInWords(double fSum, int currency);

// Half away from zero.
double Round(double f);
double RoundPrecision(double f, int prec);

}  // namespace helper
