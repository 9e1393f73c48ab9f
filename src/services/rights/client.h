// The typed client of the rights service.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/rpc/client.h"
#include "services/rights/api.h"
#include "services/rights/response.h"
#include "services/rights/types.h"

namespace services::rights {

// One member function per method of api::Api, with ids as plain arguments for reads and deletions
// and whole records for additions and updates. The functions are const and the only state is the
// stub.
class Client {
 public:
  // Shares ownership of the connection object, so several service clients can be built over the
  // same one and it lives as long as any of them.
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  base::Result<response::GroupsPaginator> GetGroups(std::uint64_t organizationID, std::uint64_t limit,
                                                    std::uint64_t currentPage) const;
  base::Result<response::RolesPaginator> GetRoles(std::uint64_t organizationID, std::uint64_t limit,
                                                  std::uint64_t currentPage) const;
  base::Result<response::AddGroupFormData> GetAddGroupFormData(std::uint64_t organizationID) const;
  base::Result<response::EditGroupFormData> GetEditGroupFormData(std::uint64_t organizationID,
                                                                 std::uint64_t groupID) const;
  base::Result<types::Role> GetRole(std::uint64_t organizationID, std::uint64_t roleID) const;
  // All parameters have the same type, so a swapped pair compiles; the order is organisation,
  // subdivision, user.
  base::Result<response::EditUserRightsFormData> GetEditUserRightsFormData(std::uint64_t organizationID,
                                                                           std::uint64_t subdivisionID,
                                                                           std::uint64_t userID) const;
  // GroupID is not read when a group is added, and the new id is not returned.
  base::Result<> AddGroup(const types::Group& group) const;
  base::Result<> UpdateGroup(const types::Group& group) const;
  base::Result<> AddRole(const types::Role& role) const;
  base::Result<> UpdateRole(const types::Role& role) const;
  // Replaces the user's groups and roles together, so both lists must be complete.
  base::Result<> UpdateUserRights(const types::UserRights& rights) const;
  base::Result<> DeleteGroup(std::uint64_t organizationID, std::uint64_t groupID, std::uint64_t changerID) const;
  base::Result<> DeleteRole(std::uint64_t organizationID, std::uint64_t roleID, std::uint64_t changerID) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::rights
