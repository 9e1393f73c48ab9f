// The configurator pages of an organisation's field library: the list with its search and
// the deleted fields, JSON dialogs to add a field (of a system kind or bound to a list
// classifier) and to edit its texts, and a link that deletes a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::elements {

inline constexpr std::string_view kRight = "configurator/elements";
inline constexpr std::string_view kBasePath = "/configurator/elements/";

// The messages of the dialogs.
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";

// The texts of a field in characters: four bytes each stay within the service's bounds.
inline constexpr std::size_t kMaxTextChars = 1000;
inline constexpr std::size_t kMaxTagsChars = 256;

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::elements
