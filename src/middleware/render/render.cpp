/*
 * Turns handler data and failures into page answers. A page passes through Prepare, which lays the
 * common keys over the handler's data, and is then rendered from the site's templates. A failure
 * first gets a status and page from ErrorFor and a text filtered by ForUsers and Public, then
 * takes the same path through ErrorPage. Refusal differs from Error in letting a refusal's own
 * sentence through.
 */
#include "middleware/render/render.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "middleware/authentication/authentication.h"
#include "lib/rights/rights.h"
#include "lib/rpc/protocol.h"
#include "platform/http/http.h"
#include "platform/logger/log.h"
#include "platform/tmpl/gotime.h"

namespace middleware::render {
namespace {

void Put(tmpl::Context& data, std::string_view key, tmpl::Value v) {
  data.insert_or_assign(std::string(key), std::move(v));
}

// The right labels the user holds, so that menus offer only what the user may open.
std::vector<std::string> HeldLabels(const lib::auth::User& user) {
  return lib::rights::HeldLabels(
      [&](std::string_view label) { return user.HasAccess(lib::rights::AccessChecker, label); });
}

const diverere::render::TemplateSet* Templates(const diverere::Context& c) {
  return c.Site() != nullptr ? c.Site()->templates.get() : nullptr;
}

}  // namespace

void Prepare(diverere::Context& c, tmpl::Context& data) {
  auto user = middleware::authentication::CurrentUser(c);
  Put(data, kCurrentUser, user ? tmpl::Value::From(user) : tmpl::Value());
  // Without a user the rights are an empty list, not an empty value, so a template's "in
  // CurrentRights" test still has a list to search.
  Put(data, kCurrentRights,
      user ? tmpl::Value::From(HeldLabels(*user)) : tmpl::Value::From(std::vector<std::string>{}));
  if (const auto* site = c.Site()) {
    // Order matters: a global with the key of the user or the rights replaces them, while the
    // time, put last, replaces a global of its name.
    for (const auto& [key, value] : site->globals) Put(data, key, value);
  } else {
    // Without a site both keys are still set, so a value the handler put under them does not reach
    // the page.
    Put(data, kCurrentTolmVersion, tmpl::Value(std::string()));
    Put(data, kTemplateHashes, tmpl::Value());
  }
  Put(data, kCurrentTime, tmpl::Value(tmpl::LocalNow()));
}

void NoCache(diverere::Context& c) {
  c.Header().Set("Cache-Control", "no-cache, no-store, must-revalidate");
  c.Header().Set("Expires", "0");
}

namespace {

// The longest wire text; "INVALID_VERIFICATION_CODE" is the longest the system has.
constexpr std::size_t kMaxWireText = 64;

// Goes by the page name, not the status. Callers run it before Prepare, so the logged data holds
// the handler's keys without the user, rights and globals.
void Report500(std::string_view name, const tmpl::Context& data) {
  if (name == "errors/500.html")
    logger::Stdout("Server returned a 500 error, details: " + tmpl::Value::Ref(data).String());
}

}  // namespace

void HTML(diverere::Context& c, std::string_view name, tmpl::Context data) {
  Report500(name, data);
  Prepare(c, data);
  NoCache(c);
  (void)diverere::render::HTML(c.Writer(), Templates(c), name, data);
}

ErrorAnswer ErrorFor(base::Code code) {
  switch (code) {
    case base::Code::kNotFound:
      return {404, "errors/404.html"};
    case base::Code::kInvalid:
      return {400, "errors/500.html"};
    case base::Code::kForbidden:
      return {403, "errors/403.html"};
    case base::Code::kConflict:
      return {409, "errors/500.html"};
    case base::Code::kUnavailable:
      return {503, "errors/500.html"};
    case base::Code::kInternal:
      break;
  }
  // Reached by kInternal and by a value outside the enumerators. The switch has no default label,
  // so a compiler that warns of unhandled enumerators can point out a newly added code.
  return {500, "errors/500.html"};
}

bool ForUsers(const base::Error& e) {
  switch (e.code()) {
    case base::Code::kInternal:
    case base::Code::kUnavailable:
      return false;
    case base::Code::kNotFound:
    case base::Code::kInvalid:
    case base::Code::kForbidden:
    case base::Code::kConflict:
      break;
  }
  const std::string& text = e.Text();
  // The empty test also protects text[0] below. A text of exactly 64 bytes still passes.
  if (text.empty() || text.size() > kMaxWireText) return false;
  for (const char ch : text)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  // Digits and underscores may follow but not lead: "USED_PASSWORD" passes, "404_PAGE" fails here,
  // and "Not found" already failed in the loop at its first lower-case letter.
  return text[0] >= 'A' && text[0] <= 'Z';
}

// Use the view only while e lives: for a wire text it views the error's own text, otherwise a
// constant.
std::string_view PublicText(const base::Error& e) {
  if (ForUsers(e)) return e.Text();
  switch (e.code()) {
    case base::Code::kNotFound:
      return kNotFoundText;
    case base::Code::kInvalid:
      return kInvalidText;
    case base::Code::kForbidden:
      return kForbiddenText;
    case base::Code::kConflict:
      return kConflictText;
    case base::Code::kUnavailable:
      return kUnavailableText;
    case base::Code::kInternal:
      break;
  }
  return kInternalText;
}

// Call it once per failure. A plain message it returns does not pass ForUsers, so handing the
// result in again would log a second line.
base::Error Public(const diverere::Context& c, const base::Error& e) {
  if (ForUsers(e)) return base::Error(e.code(), e.Text());
  // The raw address without its query: no decoded line breaks, no tokens of the query.
  const std::string_view target = c.Request.HTTP.target;
  // "/orders?id=5" is logged as "/orders"; without a '?', find gives npos and substr keeps the
  // whole target.
  logger::Printf("{} {}: {}: {}", c.Request.HTTP.method, target.substr(0, target.find('?')), base::CodeName(e.code()),
                 e.Text());
  return base::Error(e.code(), std::string(PublicText(e)));
}

std::string Reason(const diverere::Context& c, const base::Error& e) {
  const bool fault = e.code() == base::Code::kInternal || e.code() == base::Code::kUnavailable;
  // Returning std::string copies the text out before the temporary error from Public is destroyed.
  if (fault || lib::rpc::IsProtocolRefusal(e.Text())) return Public(c, e).Text();
  return e.Text();
}

namespace {

// The error page of the answer with the text shown.
void ErrorPage(diverere::Context& c, const ErrorAnswer& answer, std::string shown) {
  // A handler may have begun its answer before it failed. Nothing is sent before the chain
  // ends, so the error page replaces it, with its status; the headers (cookies) stay.
  if (c.Writer().HeaderWritten()) {
    // Must be a copy taken before the reset, because assigning a new Response discards the headers
    // along with the old body and status.
    const http::Headers kept = c.Header();
    c.Writer() = http::Response();
    c.Header() = kept;
  }
  // The page tells its status: a service that is away is no fault of the server.
  tmpl::Context data{{"error", tmpl::Value(std::move(shown))}, {"status", tmpl::Value(answer.status)}};
  Report500(answer.page, data);
  Prepare(c, data);
  // Follows the restoring of the headers, so these two values replace any the handler had set.
  NoCache(c);
  c.WriteHeader(answer.status);
  (void)diverere::render::HTML(c.Writer(), Templates(c), answer.page, data);
}

}  // namespace

// For example, kNotFound with the text "row 7 missing" answers 404 on errors/404.html showing
// kNotFoundText, and the original text goes to the log.
void Error(diverere::Context& c, const base::Error& e) { ErrorPage(c, ErrorFor(e.code()), Public(c, e).Text()); }

void Refusal(diverere::Context& c, const base::Error& e) {
  const bool fault = e.code() == base::Code::kInternal || e.code() == base::Code::kUnavailable;
  // Wire words leave here too, so a forbidden one still gets errors/403.html.
  if (fault || ForUsers(e) || lib::rpc::IsProtocolRefusal(e.Text())) return Error(c, e);
  // Keeps the status but not the page of ErrorFor: kForbidden with a plain sentence answers 403 on
  // errors/500.html. Public is not called, so the text is shown unchanged.
  ErrorPage(c, {ErrorFor(e.code()).status, "errors/500.html"}, e.Text());
}

// Sets no headers, since the text is returned and not written to the response. Unlike in HTML, a
// rendering failure reaches the caller.
base::Result<std::string> HTMLString(diverere::Context& c, std::string_view name, tmpl::Context data) {
  Report500(name, data);
  Prepare(c, data);
  return diverere::render::HTMLString(Templates(c), name, data);
}

}  // namespace middleware::render
