// The configurator's demand pages: demand groups (a paged list, add and edit dialogs, the
// rights page of roles to users and units), demand types with their three-page wizard and
// the push of a type's form into its demands, and the dialogs of the type's library fields.
// Everything is read and written through the services within the signed-in user's
// organisation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::demands {

inline constexpr std::string_view kGroupsRight = "configurator/demands";
inline constexpr std::string_view kTypesRight = "configurator/demanditems";
inline constexpr std::string_view kBasePath = "/configurator/demands/";

// Rows per page of the group list: the default, and the most one request may ask for.
inline constexpr std::uint64_t kDefaultRows = 10;
inline constexpr std::uint64_t kMaxRows = 1000;
// A group's name in characters.
inline constexpr std::size_t kMaxNameChars = 500;

inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";
inline constexpr std::string_view kWrongForm = "Wrong form data";
inline constexpr std::string_view kWrongId = "Wrong form data, invalid user or subdivision id";
inline constexpr std::string_view kUnknownPeriod = "Нет такого периода планирования";
inline constexpr std::string_view kForeignUser = "Пользователь не найден в организации";
inline constexpr std::string_view kForeignSubdivision = "Подразделение не найдено в организации";
inline constexpr std::string_view kTabMissing = "Tab doesn't exist";
inline constexpr std::string_view kNewName = "Новый тип потребности";

// "l" as rows per page: absent, not a number or below 1 reads as 10, above 1,000 as 1,000.
std::uint64_t RowsPerPage(std::string_view l);

// The group rows, then the type rows with the library-field dialogs, in their order.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::demands
