// POST "/xhr/": page scripts call the browser methods of a few services with one small
// JSON envelope, always as the signed-in user, and get one JSON object back.
//
// The browser gets plain messages only: a refused envelope answers {"Error": <message>,
// "Result": null}, and a failure a service reports inside its result keeps its place there
// ({"Error": <message>} as a member of "Result") with the method's own message. What went
// wrong in detail (decoder, transport, service texts) goes to the log, never to the page.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "middleware/xhr/xhr.h"
#include "platform/record/record.h"

namespace controller::xhr {

inline constexpr std::string_view kPath = "/xhr/";

// The envelope's "Error" texts.
inline constexpr std::string_view kTooLarge = "Слишком большой запрос";
inline constexpr std::string_view kBadRequest = "Неверные данные запроса";
inline constexpr std::string_view kUnknownMethod = "Неизвестный метод";
inline constexpr std::string_view kUnavailable = "Сервис временно недоступен";
inline constexpr std::string_view kFailed = "Не удалось выполнить запрос";

// The "Error" member of a result when the user lacks the method's right.
inline constexpr std::string_view kForbidden = "Недостаточно прав для этого действия";
// The "Error" members of results when the service reports a failure.
inline constexpr std::string_view kToggleHolidayFailed = "Не удалось изменить день календаря";
inline constexpr std::string_view kRouteInitFormFailed = "Не удалось загрузить форму запуска согласования";
inline constexpr std::string_view kSetFlagFailed = "Не удалось сохранить отметку";
inline constexpr std::string_view kGetFlagFailed = "Не удалось загрузить отметки";
inline constexpr std::string_view kMassActionFailed = "Не удалось выполнить действие";

// The answer of every call.
struct Resp {
  std::string Error;                // empty on success
  nlohmann::json Result = nullptr;  // the method's result; null on failure

  template <class = void>
  static constexpr auto Fields() {
    using Self = Resp;
    return record::Describe(TOLM_FIELD(Error), TOLM_FIELD(Result));
  }
};

// The browser clients of the services whose clients exist; the other names of
// middleware::xhr::kServices answer that they are not available.
middleware::xhr::ClientMap Clients(const middleware::deps::Deps& deps, std::size_t mass_action_limit = 500);

// POST "/xhr/" for any signed-in user; bodies above deps.settings.body_limit get 413. A
// registry mass action takes at most mass_action_limit documents.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, std::size_t mass_action_limit = 500);

}  // namespace controller::xhr
