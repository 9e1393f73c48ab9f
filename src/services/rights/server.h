// The service "Rights": an organisation's roles and rights groups and the assignment of
// groups and roles to users.
#pragma once

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/rights/api.h"
#include "services/rights/request.h"
#include "services/rights/response.h"
#include "services/rights/types.h"

namespace services::rights {

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<response::GroupsPaginator> GetGroups(const request::GetGroups& p) const;
  base::Result<response::RolesPaginator> GetRoles(const request::GetRoles& p) const;
  base::Result<response::AddGroupFormData> GetAddGroupFormData(const request::GetAddGroupFormData& p) const;
  base::Result<response::EditGroupFormData> GetEditGroupFormData(const request::GetEditGroupFormData& p) const;
  base::Result<types::Role> GetRole(const request::GetRole& p) const;
  base::Result<lib::rpc::NoResult> AddGroup(const types::Group& p) const;
  base::Result<lib::rpc::NoResult> UpdateGroup(const types::Group& p) const;
  base::Result<lib::rpc::NoResult> DeleteGroup(const request::DeleteGroup& p) const;
  base::Result<lib::rpc::NoResult> AddRole(const types::Role& p) const;
  base::Result<lib::rpc::NoResult> UpdateRole(const types::Role& p) const;
  base::Result<lib::rpc::NoResult> DeleteRole(const request::DeleteRole& p) const;
  base::Result<response::EditUserRightsFormData> GetEditUserRightsFormData(
      const request::GetEditUserRightsFormData& p) const;
  base::Result<lib::rpc::NoResult> UpdateUserRights(const types::UserRights& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::rights
