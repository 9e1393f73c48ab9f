/*
 * Builds the rows of the contracts registry, where the list and its numbered pages share one
 * handler, the xls export has its own, and all three ask for the same right. The portal rows
 * handed in by the caller are mounted after them.
 */
#include "controller/registry/contracts/contracts.h"

#include <string>
#include <utility>

#include "controller/registry/mounts.h"
#include "controller/registry/export.h"
#include "middleware/authentication/authentication.h"

namespace controller::registry::contracts {

void Contracts(diverere::Context& c, const lib::auth::User& user, const Env& env) {
  Page(c, user, env, Registry::kContracts);
}

std::vector<diverere::Route> Route(const middleware::deps::Deps&, std::shared_ptr<const Env> env, Routes portal) {
  namespace auth = middleware::authentication;
  std::vector<diverere::Route> rows;
  // Capturing env by value keeps a shared_ptr in the handler, so Env lives as long as the rows do.
  auto handler = [env](diverere::Context& c, const lib::auth::User& user) { Contracts(c, user, *env); };
  rows.push_back(auth::Page(diverere::Methods::kForm, "/registry/contracts/", std::string(kRight), handler));
  rows.push_back(auth::Page(diverere::Methods::kForm, "/registry/contracts/page/:page/", std::string(kRight), handler));
  rows.push_back(auth::Page(
      diverere::Methods::kForm, "/registry/contracts/xls/", std::string(kRight),
      [env](diverere::Context& c, const lib::auth::User& user) { Export(c, user, *env, Registry::kContracts); }));
  MountContractsIntegration(rows, std::move(portal));
  return rows;
}

}  // namespace controller::registry::contracts
