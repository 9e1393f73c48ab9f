/*
 * Builds the router's panic handler, which reports the failure's text and call stack to operators
 * and gives the client a fixed page that contains neither.
 */
#include "server/panic.h"

#include <nlohmann/json.hpp>

#include "lib/criticalnotify/criticalnotify.h"
#include "platform/logger/log.h"

namespace server {

namespace {

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Ошибка сервера</title></head>"
    "<body><h1>Внутренняя ошибка сервера</h1><p>Запрос не выполнен. Попробуйте позже или сообщите "
    "администратору.</p></body></html>\n";

}  // namespace

router::PanicHandler MakePanicHandler(NotifyFn notify) {
  return [notify = std::move(notify)](http::Response& w, const http::Request&, std::string_view panic) {
    std::string value(panic);
    std::string stack = lib::criticalnotify::CallStack();
    // An empty notify is allowed and skips just the monitor message; the page and the log line
    // follow either way.
    if (notify) notify(1, "Internal server error", nlohmann::json::array({value, stack}));
    w = http::Response();  // nothing has been sent yet: drop what the handler wrote
    w.Header().Set("Content-Type", "text/html");
    w.WriteHeader(500);
    w.Write(kPage);
    logger::Printf("PANIC: {} \n{}\n", value, stack);
  };
}

}  // namespace server
