// Texts the portal and trading-platform pages share.
#pragma once

#include <string_view>

namespace controller::registry::integration {

// The tag of the portal pages' event-log entries.
inline constexpr std::string_view kPortalLogTag = "ИнтеграцияЕИС";
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
// The finding that stands for a mapper's failure.
inline constexpr std::string_view kMapFailed = "Ошибки при сборке данных";

}  // namespace controller::registry::integration
