// Reading the designer's loosely typed maps: numbers and flags may come as texts, texts as
// numbers, and a single value where a list is expected. Whatever does not fit its field is
// refused with the key it came under, never cut.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace services::approval::approval::weak {

// Lists of outside input hold at most this many entries unless a caller says otherwise.
inline constexpr std::size_t kMaxList = 1000;

// The member under key: the exact key first, else one equal but for letter case; none when
// absent, null, or when map is no object.
const nlohmann::json* Find(const nlohmann::json& map, std::string_view key);

base::Result<std::uint32_t> Uint(const nlohmann::json& v, std::string_view key);
base::Result<bool> Bool(const nlohmann::json& v, std::string_view key);
base::Result<std::string> Text(const nlohmann::json& v, std::string_view key);
// A value written in its default text form: a text as it is, anything else as JSON; none is "".
std::string DefaultText(const nlohmann::json* v);
base::Result<std::vector<std::string>> Texts(const nlohmann::json& v, std::string_view key, std::size_t max = kMaxList);
base::Result<std::vector<std::uint32_t>> Uints(const nlohmann::json& v, std::string_view key,
                                               std::size_t max = kMaxList);

// A member that is an object itself or a text holding one (the designer sends both).
base::Result<nlohmann::json> Object(const nlohmann::json& v, std::string_view key);

}  // namespace services::approval::approval::weak
