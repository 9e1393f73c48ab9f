// The application renderer every controller answers through: pages with the
// four common keys and no-cache headers, and JSON answers.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "diverere/context.h"
#include "diverere/render/render.h"
#include "platform/base/error.h"
#include "platform/template/template.h"

namespace render {

// The keys the renderer sets on every page, replacing the handler's own.
inline constexpr std::string_view kCurrentUser = "CurrentUser";
inline constexpr std::string_view kCurrentTolmVersion = "CurrentTolmVersion";
inline constexpr std::string_view kTemplateHashes = "TemplateHashes";
inline constexpr std::string_view kCurrentTime = "CurrentTime";

// Turns what the request context holds under "CurrentUser" into a template
// value; nullopt when the held type is not its own.
using UserConverter = std::function<std::optional<tmpl::Value>(const std::any&)>;

// Start-up only. A std::any holding a tmpl::Value passes as it is; an empty one,
// or one no converter knows, is the empty value.
void AddUserConverter(UserConverter converter);

// The converter for a record type the engine can read (a described record):
//   render::AddUserType<services::auth::User>();
template <class T>
void AddUserType() {
  AddUserConverter([](const std::any& a) -> std::optional<tmpl::Value> {
    if (const auto* v = std::any_cast<T>(&a)) return tmpl::Value::From(*v);
    if (const auto* p = std::any_cast<std::shared_ptr<const T>>(&a)) return *p ? tmpl::Value::From(*p) : tmpl::Value();
    return std::nullopt;
  });
}

tmpl::Value UserValue(const std::any& held);

// Adds the four common keys to the page data.
void Prepare(diverere::Context& c, tmpl::Context& data);

// Sets "Cache-Control: no-cache, no-store, must-revalidate" and "Expires: 0".
void NoCache(diverere::Context& c);

// Renders the page into the response. A missing template or a failing
// rendering is not reported: the answer is what was written (maybe nothing).
void HTML(diverere::Context& c, std::string_view name, tmpl::Context data = {});
// The page as text, without headers (documents and reports built from pages).
base::Result<std::string> HTMLString(diverere::Context& c, std::string_view name, tmpl::Context data = {});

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

}  // namespace render
