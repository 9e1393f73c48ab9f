#include "middleware/render/render.h"

#include <utility>

#include "middleware/authentication/authentication.h"
#include "platform/logger/log.h"
#include "platform/tmpl/gotime.h"

namespace middleware::render {
namespace {

void Put(tmpl::Context& data, std::string_view key, tmpl::Value v) {
  data.insert_or_assign(std::string(key), std::move(v));
}

const diverere::render::TemplateSet* Templates(const diverere::Context& c) {
  return c.Site() != nullptr ? c.Site()->templates.get() : nullptr;
}

}  // namespace

void Prepare(diverere::Context& c, tmpl::Context& data) {
  auto user = middleware::authentication::CurrentUser(c);
  Put(data, kCurrentUser, user ? tmpl::Value::From(user) : tmpl::Value());
  if (const auto* site = c.Site()) {
    for (const auto& [key, value] : site->globals) Put(data, key, value);
  } else {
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
  return {500, "errors/500.html"};
}

void Error(diverere::Context& c, const base::Error& e) {
  const ErrorAnswer answer = ErrorFor(e.code());
  tmpl::Context data{{"error", tmpl::Value(e.Text())}};
  Report500(answer.page, data);
  Prepare(c, data);
  NoCache(c);
  c.WriteHeader(answer.status);
  (void)diverere::render::HTML(c.Writer(), Templates(c), answer.page, data);
}

base::Result<std::string> HTMLString(diverere::Context& c, std::string_view name, tmpl::Context data) {
  Report500(name, data);
  Prepare(c, data);
  return diverere::render::HTMLString(Templates(c), name, data);
}

}  // namespace middleware::render
