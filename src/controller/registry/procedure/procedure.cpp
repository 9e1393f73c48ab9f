/*
 * Puts together the routes of the procedure registry: the mounted integration rows first, then the
 * list, its numbered pages and the xls export. The handlers keep the Env alive through a shared
 * pointer.
 */
#include "controller/registry/procedure/procedure.h"

#include <string>
#include <utility>

#include "controller/registry/mounts.h"
#include "controller/registry/export.h"
#include "middleware/authentication/authentication.h"

namespace controller::registry::procedure {

void Procedure(diverere::Context& c, const lib::auth::User& user, const Env& env) {
  Page(c, user, env, Registry::kProcedure);
}

std::vector<diverere::Route> Route(const middleware::deps::Deps&, std::shared_ptr<const Env> env, Routes portal,
                                   Routes trading_platform) {
  namespace auth = middleware::authentication;
  std::vector<diverere::Route> rows;
  MountProcedureIntegration(rows, std::move(portal));
  MountProcedureTradingPlatform(rows, std::move(trading_platform));
  // Captures env by value because the handler runs after Route has returned; a reference would
  // dangle. The list and its numbered pages use the same handler.
  auto handler = [env](diverere::Context& c, const lib::auth::User& user) { Procedure(c, user, *env); };
  rows.push_back(auth::Page(diverere::Methods::kForm, "/registry/procedure/", std::string(kRight), handler));
  rows.push_back(auth::Page(diverere::Methods::kForm, "/registry/procedure/page/:page/", std::string(kRight), handler));
  // Asks for the same right as the list, so whoever may see the registry may export it.
  rows.push_back(auth::Page(
      diverere::Methods::kForm, "/registry/procedure/xls", std::string(kRight),
      [env](diverere::Context& c, const lib::auth::User& user) { Export(c, user, *env, Registry::kProcedure); }));
  return rows;
}

}  // namespace controller::registry::procedure
