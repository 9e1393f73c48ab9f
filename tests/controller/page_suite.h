// Pages over the real auth service and the services they call, as start-up mounts them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "controller/pages.h"
#include "services/auth_fixture.h"
#include "services/configurator/server.h"
#include "support/service.h"

namespace controllertest {

class PageSuite : public authtest::AuthSuite {
 protected:
  // Starts another service beside auth; its RPC client, or null when it could not start.
  static std::shared_ptr<lib::rpc::client::Client> AddService(const std::string& name,
                                                              testsupport::Loopback::ServeFn serve) {
    if (!Services() || !Services()->Serve(name, std::move(serve))) return nullptr;
    return Services()->Rpc(name);
  }

  // The configurator service over the suite's pool and the pages' scrambler.
  static std::shared_ptr<lib::rpc::client::Client> AddConfigurator() {
    return AddService("configurator", [](lib::rpc::Listener& l) {
      services::configurator::InitServer({.pool = Pool(), .ids = Ids()}, l, {});
    });
  }

  // The first column of the first row, "" when there is none; a failed statement fails the test.
  static std::string One(std::string_view sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Text());
    if (!rows || rows->Empty()) return "";
    return std::string((*rows)[0][0].value_or("NULL"));
  }

  // A rights role of the organisation holding these route rights ("{5000,14000}").
  static std::uint64_t AddRouteRole(std::string_view rights) {
    const auto id =
        One("INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'r', $2::bigint[])"
            " RETURNING role_id",
            db::Args(Organisation().org, rights));
    return id.empty() ? 0 : std::stoull(id);
  }

  // A user of the organisation's department with one rights role, the test password and, unless
  // 0, one document role.
  static std::uint64_t AddRoleUser(const std::string& login, std::uint64_t route_role, std::uint64_t document_role,
                                   std::string_view last_name = "Фамилия") {
    const auto org = Organisation().org;
    const auto found =
        One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
            " user_lastname, is_admin, user_roles, user_groups, timezone_id) VALUES ($1, $2, $3, $3 || '@example.org',"
            " 'Имя', $5, false, ARRAY[$4::bigint], '{}', 3) RETURNING user_id",
            db::Args(org, Organisation().dept, login, route_role, last_name));
    if (found.empty()) return 0;
    const std::uint64_t id = std::stoull(found);
    One("SELECT auth.set_password($1, $2, 0)::text", db::Args(id, authtest::kPassword));
    if (document_role != 0)
      One("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, ARRAY[$3::bigint])"
          " RETURNING 1",
          db::Args(id, org, document_role));
    return id;
  }
};

}  // namespace controllertest
