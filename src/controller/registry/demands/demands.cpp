/*
 * Binds the demands registry's routes to the page and export code shared by the registries, with
 * Registry::kDemands choosing the registry. Route builds three rows, all with kRight: two share
 * one page handler and the third downloads the rows.
 */
#include "controller/registry/demands/demands.h"

#include <string>
#include <utility>

#include "controller/registry/export.h"
#include "middleware/authentication/authentication.h"

namespace controller::registry::demands {

void Demands(diverere::Context& c, const lib::auth::User& user, const Env& env) {
  Page(c, user, env, Registry::kDemands);
}

std::vector<diverere::Route> Route(const middleware::deps::Deps& /*deps*/, std::shared_ptr<const Env> env) {
  namespace auth = middleware::authentication;
  std::vector<diverere::Route> rows;
  // env is captured by value, so the handlers keep the Env alive after Route returns.
  auto handler = [env](diverere::Context& c, const lib::auth::User& user) { Demands(c, user, *env); };
  rows.push_back(auth::Page(diverere::Methods::kForm, "/registry/demands/", std::string(kRight), handler));
  rows.push_back(auth::Page(diverere::Methods::kForm, "/registry/demands/page/:page/", std::string(kRight), handler));
  rows.push_back(auth::Page(
      diverere::Methods::kForm, "/registry/demands/xls/", std::string(kRight),
      [env](diverere::Context& c, const lib::auth::User& user) { Export(c, user, *env, Registry::kDemands); }));
  return rows;
}

}  // namespace controller::registry::demands
