#include "controller/configurator/rights/rights.h"

#include <utility>

#include "controller/configurator/rights/groups/groups.h"
#include "controller/configurator/rights/roles/roles.h"
#include "controller/configurator/handlers/handlers.h"
#include "lib/jvezede/jvezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::configurator::rights {

namespace detail {

std::uint64_t Pages::ID(const diverere::Context& c, std::string_view param) const {
  return ids.DecryptURLUint(c.Request.Param(param)).value_or(0);
}

void LoadFailed(diverere::Context& c, const base::Error& e) {
  middleware::render::JSON(
      c, lib::jvezede::ErrorReply{
             .Success = false, .Error = std::string(kLoadFailed), .Debug = middleware::render::Public(c, e).Text()});
}

}  // namespace detail

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const detail::Pages&);
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{deps.clients.rights, deps.ids, deps.binder});
  auto bind = handlers::Bind(pages);
  const std::string right(kEditRight);
  auto page = [&](Methods m, std::string pattern, Fn fn) {
    return middleware::authentication::Page(m, std::move(pattern), right, bind(fn));
  };
  auto form = [&](std::string pattern, Fn fn) {
    return middleware::authentication::JSON(Methods::kForm, std::move(pattern), right, bind(fn));
  };

  return {
      middleware::authentication::SignedIn(Methods::kGet, "/configurator/rights/",
                                           [](diverere::Context& c, const lib::auth::User&) {
                                             middleware::render::HTML(c, "configurator/rights/index.html");
                                           }),
      page(Methods::kGet, "/configurator/rights/groups/", groups::Index),
      page(Methods::kGet, "/configurator/rights/groups/page/:page/", groups::Index),
      form("/configurator/rights/groups/add/", groups::Add),
      form("/configurator/rights/groups/edit/:GroupID/", groups::Edit),
      page(Methods::kGet, "/configurator/rights/groups/delete/:GroupID/", groups::Delete).OneClick(),
      page(Methods::kGet, "/configurator/rights/roles/", roles::Index),
      page(Methods::kGet, "/configurator/rights/roles/page/:page/", roles::Index),
      form("/configurator/rights/roles/add/", roles::Add),
      form("/configurator/rights/roles/edit/:RoleID/", roles::Edit),
      page(Methods::kGet, "/configurator/rights/roles/delete/:RoleID/", roles::Delete).OneClick(),
  };
}

}  // namespace controller::configurator::rights
