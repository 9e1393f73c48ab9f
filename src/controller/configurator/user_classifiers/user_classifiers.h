// The configurator pages of an organisation's list classifiers: the list with its search
// and the deleted ones, JSON dialogs to create and edit a classifier, its attributes (list,
// add, change, remove, apply) and its items (a paged grid with a search, adding and
// changing an item through the classifier's applied form), and links that delete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::user_classifiers {

inline constexpr std::string_view kRight = "configurator/elements";
inline constexpr std::string_view kBasePath = "/configurator/classifiers/";

inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kDescriptionTooLong = "должно быть от 0 до 255";
inline constexpr std::string_view kAttributeTwice = "Это поле уже есть среди атрибутов справочника";
inline constexpr std::string_view kNotNumber = "Значение должно быть числом";
// A name in characters: four bytes each stay within the service's bound.
inline constexpr std::size_t kMaxNameChars = 250;
// One value of an item.
inline constexpr std::size_t kMaxItemValueChars = 1000;
inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::user_classifiers
