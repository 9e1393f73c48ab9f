#include "middleware/render/render.h"

#include <utility>
#include <vector>

#include "middleware/version/version.h"
#include "platform/log/log.h"
#include "platform/template/gotime.h"

namespace render {
namespace {

// Written at start-up only.
std::vector<UserConverter>& Converters() {
  static std::vector<UserConverter> list;
  return list;
}

void Put(tmpl::Context& data, std::string_view key, tmpl::Value v) { data.insert_or_assign(std::string(key), std::move(v)); }

}  // namespace

void AddUserConverter(UserConverter converter) { Converters().push_back(std::move(converter)); }

tmpl::Value UserValue(const std::any& held) {
  if (!held.has_value()) return {};
  if (const auto* v = std::any_cast<tmpl::Value>(&held)) return *v;
  for (const auto& convert : Converters())
    if (auto v = convert(held)) return std::move(*v);
  return {};
}

void Prepare(diverere::Context& c, tmpl::Context& data) {
  Put(data, kCurrentUser, UserValue(c.Get(std::string(kCurrentUser))));
  Put(data, kCurrentTolmVersion, tmpl::Value(std::string(version::Version())));
  Put(data, kTemplateHashes, tmpl::Value::Ref(version::TemplateHashes()));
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
  (void)diverere::render::HTML(c.Writer(), name, data);
}

base::Result<std::string> HTMLString(diverere::Context& c, std::string_view name, tmpl::Context data) {
  Report500(name, data);
  Prepare(c, data);
  return diverere::render::HTMLString(name, data);
}

}  // namespace render
