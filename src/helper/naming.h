// Word forms of a currency or of a count mode, as the sum-in-words writer needs them.
#pragma once

#include <array>
#include <string>

#include "platform/base/error.h"

namespace helper {

// Each list is indexed by the form rule: 0 for one, 1 for two to four, 2 for five and more.
struct Nc {
  std::array<std::string, 3> Full;  // major unit, capitalised ("Рубль"); empty in count modes
  std::array<std::string, 3> Unit;  // minor unit ("Копейка"); empty in count modes
  std::array<std::string, 2> MF;    // one and two in the gender of the minor unit or the mode
};

// Count modes: masculine, feminine, neuter, minutes.
inline constexpr int kCountMasculine = -1;
inline constexpr int kCountFeminine = -2;
inline constexpr int kCountNeuter = -3;
inline constexpr int kCountMinutes = -4;

// The word forms of a numeric currency code (643, 840, ...; 933 and 974 both name the
// Belarusian ruble) or a count mode (-1 to -4);
// "Не найдена валюта" for any other code.
base::Result<Nc> Naming(int code);

}  // namespace helper
