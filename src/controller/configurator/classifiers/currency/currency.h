// The configurator pages of currencies: the switched-on currencies, one currency's rates page
// by page, JSON dialogs to switch a currency on and to add a rate, and a link that deletes a
// rate. Lists are open to every signed-in user; changes ask for the right of the classifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::classifiers::currency {

// The right every change asks for.
inline constexpr std::string_view kEditRight = "configurator/elements";
// Rates on one page.
inline constexpr std::uint64_t kRowsLimit = 10;
inline constexpr std::string_view kBasePath = "/configurator/classifiers/currency/";
inline constexpr std::string_view kCoursesPath = "/configurator/classifiers/currency/course/";

// The messages of the dialogs.
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kBadRate = "Курс должен быть числом больше нуля";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

// A typed rate ("45,36", " 1 234.5"): blanks dropped, a decimal comma read as a point; nothing
// unless it is a finite 32-bit number above zero.
std::optional<float> ReadRate(std::string_view text);

}  // namespace controller::configurator::classifiers::currency
