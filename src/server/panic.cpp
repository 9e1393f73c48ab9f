#include "server/panic.h"

#include <execinfo.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "platform/log/log.h"

namespace server {

namespace {

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Ошибка сервера</title></head>"
    "<body><h1>Внутренняя ошибка сервера</h1><p>Запрос не выполнен. Попробуйте позже или сообщите "
    "администратору.</p></body></html>\n";

// The stack of the task that failed, as the handler sees it.
std::string StackText() {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> names(backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 1; i < n && names; ++i) {
    out += names.get()[i];
    out += '\n';
  }
  return out;
}

}  // namespace

router::PanicHandler MakePanicHandler(NotifyFn notify) {
  return [notify = std::move(notify)](http::Response& w, const http::Request&, std::string_view panic) {
    std::string value(panic);
    std::string stack = StackText();
    if (notify) notify(1, "Internal server error", nlohmann::json::array({value, stack}));
    w = http::Response();  // nothing has been sent yet: drop what the handler wrote
    w.Header().Set("Content-Type", "text/html");
    w.WriteHeader(500);
    w.Write(kPage);
    logger::Printf("PANIC: {} \n{}\n", value, stack);
  };
}

}  // namespace server
