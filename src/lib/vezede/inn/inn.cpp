/*
 * Recomputes the control digits as weighted sums modulo 11, once the text is known to hold only
 * digits and to be long enough for the weights.
 */
#include "lib/vezede/inn/inn.h"

#include <array>
#include <cstddef>

namespace lib::vezede::inn {

namespace {

template <std::size_t N>
int Control(std::string_view digits, const std::array<int, N>& weights) {
  int sum = 0;
  for (std::size_t i = 0; i < N; ++i) sum += weights[i] * (digits[i] - '0');
  int c = sum % 11;
  return c == 10 ? 0 : c;
}

}  // namespace

bool Check(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto digit = [&](std::size_t i) { return text[i] - '0'; };
  if (text.size() == 10) {
    // For "1234567894" the sum over the first nine digits is 279, and 279 % 11 is 4, the tenth
    // digit.
    return Control(text, std::array{2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(9);
  }
  if (text.size() == 12) {
    // The second sum takes in the first control digit.
    return Control(text, std::array{7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(10) &&
           Control(text, std::array{3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(11);
  }
  return false;
}

}  // namespace lib::vezede::inn
