// The service "Rights": an organisation's roles and rights groups and the assignment of
// groups and roles to users.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/rights/request.h"
#include "services/rights/response.h"
#include "services/rights/types.h"

namespace services::rights {

inline constexpr std::string_view kServiceName = "Rights";

class Server {
 public:
  explicit Server(std::function<db::Pool()> postgres) : Postgres(std::move(postgres)) {}

  base::Result<response::GroupsPaginator> GetGroups(const request::GetGroups& p) const;
  base::Result<response::RolesPaginator> GetRoles(const request::GetRoles& p) const;
  base::Result<response::AddGroupFormData> GetAddGroupFormData(const request::GetAddGroupFormData& p) const;
  base::Result<response::EditGroupFormData> GetEditGroupFormData(const request::GetEditGroupFormData& p) const;
  base::Result<types::Role> GetRole(const request::GetRole& p) const;
  base::Result<rpc::NoResult> AddGroup(const types::Group& p) const;
  base::Result<rpc::NoResult> UpdateGroup(const types::Group& p) const;
  base::Result<rpc::NoResult> DeleteGroup(const request::DeleteGroup& p) const;
  base::Result<rpc::NoResult> AddRole(const types::Role& p) const;
  base::Result<rpc::NoResult> UpdateRole(const types::Role& p) const;
  base::Result<rpc::NoResult> DeleteRole(const request::DeleteRole& p) const;
  base::Result<response::EditUserRightsFormData> GetEditUserRightsFormData(
      const request::GetEditUserRightsFormData& p) const;
  base::Result<rpc::NoResult> UpdateUserRights(const types::UserRights& p) const;

  std::vector<rpc::server::Method> Methods() const;

  std::function<db::Pool()> Postgres;
};

// Registers a Server under "Rights" and serves the listener; returns only when serving ends.
void InitServer(std::function<db::Pool()> postgres, rpc::Listener& listener);
void InitServer(db::Pool pool, rpc::Listener& listener);

}  // namespace services::rights
