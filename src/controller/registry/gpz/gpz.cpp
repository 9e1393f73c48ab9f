/*
 * Binds Registry::kGpz to the shared list page and export, and returns their routes after those
 * that MountGpzIntegration adds to the same vector.
 */
#include "controller/registry/gpz/gpz.h"

#include <string>
#include <utility>

#include "controller/registry/mounts.h"
#include "controller/registry/export.h"
#include "middleware/authentication/authentication.h"

namespace controller::registry::gpz {

void Gpz(diverere::Context& c, const lib::auth::User& user, const Env& env) { Page(c, user, env, Registry::kGpz); }

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, std::shared_ptr<const Env> env) {
  namespace auth = middleware::authentication;
  std::vector<diverere::Route> rows;
  MountGpzIntegration(rows, deps);
  // The handlers capture the shared_ptr by value, so the Env lives as long as a route that holds
  // one. It is dereferenced on each request without a check, so `env` must not be null.
  auto handler = [env](diverere::Context& c, const lib::auth::User& user) { Gpz(c, user, *env); };
  rows.push_back(auth::Page(diverere::Methods::kForm, "/registry/gpz/", std::string(kRight), handler));
  rows.push_back(auth::Page(diverere::Methods::kForm, "/registry/gpz/page/:page/", std::string(kRight), handler));
  rows.push_back(
      auth::Page(diverere::Methods::kForm, "/registry/gpz/xls", std::string(kRight),
                 [env](diverere::Context& c, const lib::auth::User& user) { Export(c, user, *env, Registry::kGpz); }));
  return rows;
}

}  // namespace controller::registry::gpz
