// The configurator pages of an organisation's special roles (the roles people play in the work
// on documents): a paged list, JSON dialogs to add and edit a role, a delete link; and, per
// document type, the work-group rules: for each role whom it is filled with on a new document
// and whether its members are imported from the source document.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::specialroles {

inline constexpr std::string_view kRight = "configurator/specialroles";
inline constexpr std::string_view kBasePath = "/configurator/specialroles/";

inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::size_t kMaxName = 255;
inline constexpr std::size_t kMaxDescription = 512;
inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kRulesLoadFailed = "Ошибка получения данных 2";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";
inline constexpr std::string_view kImportLabel = "Импорт из документа-источника";

// The seven rows in their order, each behind the page guard of kRight.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::specialroles
