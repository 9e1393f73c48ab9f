// Random tokens over 62 letters and digits, and whole numbers for pictures.
// (In namespace lib::random: a top-level "random" would clash with random(3).)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lib::random {

inline constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// length characters of the alphabet drawn from the system's cryptographic source.
std::vector<std::uint8_t> Bytes(std::size_t length);
std::string String(std::size_t length);

// A uniform whole number from `from` to `to`, both included, from the shared
// generator seeded with the start time; `from` when `to` lies below it.
std::int64_t Int(std::int64_t from, std::int64_t to);

}  // namespace lib::random
