// The counteragent register of the signed-in user's organisation: the searchable paged list
// with the recent 1C imports, the card, the add and edit forms, deletion, the picker's
// options, and queueing imports from 1C with their logs. The user's organisation is the
// register; the user is recorded as the changer.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "controller/configurator/counteragents/exchange.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::counteragents {

inline constexpr std::string_view kBasePath = "/configurator/counteragents/";

// Right labels of the counteragent group; the import asks for a label the catalogue does
// not hold, so only administrators start one.
inline constexpr std::string_view kRight = "counteragent";
inline constexpr std::string_view kEditRight = "counteragent/edit";
inline constexpr std::string_view kDeleteRight = "counteragent/delete";
inline constexpr std::string_view kImportRight = "counteragent/import";

inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kNoRight = "Нет прав для этого действия";
inline constexpr std::string_view kImportWaits = "Задание на импорт контрагентов уже существует и ждет обработки";
inline constexpr std::string_view kImportFailed = "Ошибка";

// The routes, in their order. The exchange queues and reports 1C imports.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, std::shared_ptr<const Exchange> exchange);

}  // namespace controller::configurator::counteragents
