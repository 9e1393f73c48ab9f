// The application renderer every controller answers through: pages with the
// common keys and no-cache headers, and JSON answers.
#pragma once

#include <string>
#include <string_view>

#include "diverere/context.h"
#include "diverere/render/render.h"
#include "platform/base/error.h"
#include "platform/tmpl/template.h"

namespace middleware::render {

// The keys the renderer sets on every page, replacing the handler's own.
inline constexpr std::string_view kCurrentUser = "CurrentUser";
inline constexpr std::string_view kCurrentTolmVersion = "CurrentTolmVersion";
inline constexpr std::string_view kTemplateHashes = "TemplateHashes";
inline constexpr std::string_view kCurrentTime = "CurrentTime";
// The right labels the signed-in user holds ({% if "demands/edit" in CurrentRights %}).
inline constexpr std::string_view kCurrentRights = "CurrentRights";

// Adds the common keys to the page data: the signed-in user (empty without the session
// middleware) with the right labels the user holds, the application's page values
// (version, asset hashes) and the time.
void Prepare(diverere::Context& c, tmpl::Context& data);

// Sets "Cache-Control: no-cache, no-store, must-revalidate" and "Expires: 0".
void NoCache(diverere::Context& c);

// Renders the page of the application's templates into the response. A missing template
// or a failing rendering is not reported: the answer is what was written (maybe nothing).
void HTML(diverere::Context& c, std::string_view name, tmpl::Context data = {});
// The page as text, without headers (documents and reports built from pages).
base::Result<std::string> HTMLString(diverere::Context& c, std::string_view name, tmpl::Context data = {});

// What a page answers for a failure of a code: the status and the error page.
struct ErrorAnswer {
  int status;
  std::string_view page;
  bool operator==(const ErrorAnswer&) const = default;
};

// The one mapping of codes: kNotFound 404, kInvalid 400, kForbidden 403, kConflict 409,
// kUnavailable 503, kInternal 500. Not found and forbidden have pages of their own; the
// others show the failure's public text (PublicText) and the status ("status") on
// "errors/500.html".
ErrorAnswer ErrorFor(base::Code code);

// The plain messages pages show in place of a text that is for the log only.
inline constexpr std::string_view kInternalText = "Внутренняя ошибка";
inline constexpr std::string_view kUnavailableText = "Сервис временно недоступен";
inline constexpr std::string_view kInvalidText = "Неверные данные запроса";
inline constexpr std::string_view kConflictText = "Действие невозможно при текущем состоянии данных";
inline constexpr std::string_view kNotFoundText = "Не найдено";
inline constexpr std::string_view kForbiddenText = "Доступ запрещён";

// Whether a page may show the failure's text as it is: a failure the user can act on (not
// found, invalid, forbidden, conflict) that carries one of the system's wire texts, an
// upper-case word such as "USED_PASSWORD" that pages translate. Outages and faults, and any
// other text (addresses, database and protocol messages, type names) are not shown.
bool ForUsers(const base::Error& e);
// What a page shows of the failure: its text when ForUsers, else the plain message of its code.
std::string_view PublicText(const base::Error& e);
// The failure as a page or a form answer may carry it: the same code with its public text.
// A text it hides goes to the log with the request's method and path.
base::Error Public(const diverere::Context& c, const base::Error& e);

// What a person reads of a failure: a refusal's own text (a guard's "Документ должен быть
// согласован", a service's reason); a fault, an outage or a refusal of the service protocol,
// which names types and methods, only by its public text, the text itself going to the log.
std::string Reason(const diverere::Context& c, const base::Error& e);

// Answers the failure with its status and page; the page shows the public text only.
void Error(diverere::Context& c, const base::Error& e);
// Answers a refusal with its status on "errors/500.html" showing its own text (Reason), so the
// person learns what to do ("Неверный квартал: 0"); the system's wire words, faults and
// outages as Error answers them.
void Refusal(diverere::Context& c, const base::Error& e);

// JSON answers with the no-cache headers; encoding errors are dropped.
template <class T>
void JSON(diverere::Context& c, const T& value) {
  NoCache(c);
  (void)diverere::render::JSON(c.Writer(), value);
}

template <class T>
void JSONString(diverere::Context& c, const T& value) {
  NoCache(c);
  (void)diverere::render::JSONString(c.Writer(), value);
}

}  // namespace middleware::render
