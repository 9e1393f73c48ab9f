// The configurator pages of form groups, the named and ordered sections configurable forms
// sort their fields into: the list, and JSON dialogs to add a group and to rename or reorder
// one. Groups belong to the whole system, so the list is open to every signed-in user and
// changes ask for the field library's right.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::form_groups {

inline constexpr std::string_view kRight = "configurator/elements";
inline constexpr std::string_view kBasePath = "/configurator/elements/formgroups/";

inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
// A group's name in characters; the service takes four bytes for each.
inline constexpr std::size_t kMaxNameChars = 255;
inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::form_groups
