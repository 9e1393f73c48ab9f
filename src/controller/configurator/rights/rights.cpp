#include "controller/configurator/rights/rights.h"

#include <utility>

#include "controller/configurator/rights/groups/groups.h"
#include "controller/configurator/rights/roles/roles.h"
#include "lib/crypto/url/url.h"
#include "lib/jVezede/jvezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/client/client.h"
#include "middleware/render/render.h"

namespace controller::configurator::rights {

namespace detail {

std::shared_ptr<const services::auth::User> User(const diverere::Context& c) {
  if (auto user = authentication::CurrentUser(c)) return user;
  return std::make_shared<const services::auth::User>();
}

std::uint64_t ID(const diverere::Context& c, std::string_view param) {
  return url::DecryptURLUint(c.Request.Param(param)).value_or(0);
}

void LoadFailed(diverere::Context& c, const base::Error& e) {
  render::JSON(c, jVezede::err{.Success = false, .Error = std::string(kLoadFailed), .Debug = e.Text()});
}

void ServerError(diverere::Context& c, std::string text) {
  render::HTML(c, "errors/500.html", {{"error", tmpl::Value(std::move(text))}});
}

namespace {

// "host[:port]" of an absolute address; "" when the text has no scheme.
std::string_view HostOf(std::string_view address) {
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  address.remove_prefix(scheme + 3);
  return address.substr(0, address.find_first_of("/?#"));
}

bool OtherHost(std::string_view address, std::string_view host) {
  if (address.empty()) return false;
  // An opaque origin ("null") is another site by definition.
  if (address == "null") return true;
  return HostOf(address) != host;
}

}  // namespace

bool CrossSite(const http::Request& r) {
  if (r.header.Get("Sec-Fetch-Site") == "cross-site") return true;
  const std::string host = r.header.Get("Host");
  return OtherHost(r.header.Get("Origin"), host) || OtherHost(r.header.Get("Referer"), host);
}

bool RefuseCrossSite(diverere::Context& c) {
  if (!CrossSite(c.Request.HTTP)) return false;
  auto& w = c.Writer();
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(403);
  w.Write("403 Forbidden\n");
  c.Stop();
  return true;
}

}  // namespace detail

void Routes(diverere::App& app, std::shared_ptr<const services::rights::Client> client) {
  using Fn = void (*)(diverere::Context&, const services::rights::Client&);
  auto bind = [client](Fn fn) { return [client, fn](diverere::Context& c) { fn(c, *client); }; };
  const std::string right(kEditRight);

  app.Get("/configurator/rights/", {authentication::Check(), [](diverere::Context& c) {
            render::HTML(c, "configurator/rights/index.html");
          }});
  app.Get("/configurator/rights/groups/", {authentication::Check(right), bind(groups::Index)});
  app.Get("/configurator/rights/groups/page/:page/", {authentication::Check(right), bind(groups::Index)});
  app.Form("/configurator/rights/groups/add/", {authentication::XHRCheck(right), bind(groups::Add)});
  app.Form("/configurator/rights/groups/edit/:GroupID/", {authentication::XHRCheck(right), bind(groups::Edit)});
  app.Get("/configurator/rights/groups/delete/:GroupID/", {authentication::Check(right), bind(groups::Delete)});
  app.Get("/configurator/rights/roles/", {authentication::Check(right), bind(roles::Index)});
  app.Get("/configurator/rights/roles/page/:page/", {authentication::Check(right), bind(roles::Index)});
  app.Form("/configurator/rights/roles/add/", {authentication::XHRCheck(right), bind(roles::Add)});
  app.Form("/configurator/rights/roles/edit/:RoleID/", {authentication::XHRCheck(right), bind(roles::Edit)});
  app.Get("/configurator/rights/roles/delete/:RoleID/", {authentication::Check(right), bind(roles::Delete)});
}

void Routes(diverere::App& app) { Routes(app, client::Rights); }

}  // namespace controller::configurator::rights
