/*
 * Turns plain arguments into the params records of the rights service and sends them through the
 * stub rpc_. The method type given to Call fixes both the record that goes out and the answer that
 * comes back, so the two cannot drift apart from api.h. What Call returns is handed on unchanged,
 * failures included. Nothing is checked or cached here.
 */
#include "services/rights/client.h"

#include "services/rights/request.h"

namespace services::rights {

namespace {

// Builds the params of either paged method. P is named by the caller because it cannot be deduced
// from three integers; it has to offer the OrganizationID and Limiter members of request::Page.
template <class P>
P Page(std::uint64_t organizationID, std::uint64_t limit, std::uint64_t currentPage) {
  // Filled member by member because P inherits these fields, and a designated initializer cannot
  // name a member of a base class.
  P p;
  p.OrganizationID = organizationID;
  p.Limiter = lib::paginator::Limiter{.RowsLimit = limit, .Current = currentPage};
  return p;
}

}  // namespace

base::Result<response::GroupsPaginator> Client::GetGroups(std::uint64_t organizationID, std::uint64_t limit,
                                                          std::uint64_t currentPage) const {
  return rpc_.Call<api::GetGroups>(Page<request::GetGroups>(organizationID, limit, currentPage));
}

base::Result<response::RolesPaginator> Client::GetRoles(std::uint64_t organizationID, std::uint64_t limit,
                                                        std::uint64_t currentPage) const {
  return rpc_.Call<api::GetRoles>(Page<request::GetRoles>(organizationID, limit, currentPage));
}

base::Result<response::AddGroupFormData> Client::GetAddGroupFormData(std::uint64_t organizationID) const {
  return rpc_.Call<api::GetAddGroupFormData>(request::GetAddGroupFormData{.OrganizationID = organizationID});
}

base::Result<response::EditGroupFormData> Client::GetEditGroupFormData(std::uint64_t organizationID,
                                                                       std::uint64_t groupID) const {
  return rpc_.Call<api::GetEditGroupFormData>(
      request::GetEditGroupFormData{.OrganizationID = organizationID, .GroupID = groupID});
}

base::Result<types::Role> Client::GetRole(std::uint64_t organizationID, std::uint64_t roleID) const {
  return rpc_.Call<api::GetRole>(request::GetRole{.OrganizationID = organizationID, .RoleID = roleID});
}

base::Result<response::EditUserRightsFormData> Client::GetEditUserRightsFormData(std::uint64_t organizationID,
                                                                                 std::uint64_t subdivisionID,
                                                                                 std::uint64_t userID) const {
  // The inner braces initialise the base UserKey, where the ids stand in the order user,
  // organisation, subdivision. The parameters above come in another order, and since all three are
  // plain integers only the field names keep them from being mixed up.
  return rpc_.Call<api::GetEditUserRightsFormData>(request::GetEditUserRightsFormData{
      {.UserID = userID, .OrganizationID = organizationID, .SubdivisionID = subdivisionID}});
}

// The add and update calls pass the caller's record whole, so the organisation, the changer and,
// for an update, the id of the changed object have to be set in it beforehand.
base::Result<> Client::AddGroup(const types::Group& group) const { return rpc_.Call<api::AddGroup>(group); }
base::Result<> Client::UpdateGroup(const types::Group& group) const { return rpc_.Call<api::UpdateGroup>(group); }
base::Result<> Client::AddRole(const types::Role& role) const { return rpc_.Call<api::AddRole>(role); }
base::Result<> Client::UpdateRole(const types::Role& role) const { return rpc_.Call<api::UpdateRole>(role); }
base::Result<> Client::UpdateUserRights(const types::UserRights& rights) const {
  return rpc_.Call<api::UpdateUserRights>(rights);
}

// The params record counts as valid only when all three ids are nonzero, the changer's included.
base::Result<> Client::DeleteGroup(std::uint64_t organizationID, std::uint64_t groupID, std::uint64_t changerID) const {
  return rpc_.Call<api::DeleteGroup>(
      request::DeleteGroup{.OrganizationID = organizationID, .GroupID = groupID, .ChangerID = changerID});
}

base::Result<> Client::DeleteRole(std::uint64_t organizationID, std::uint64_t roleID, std::uint64_t changerID) const {
  return rpc_.Call<api::DeleteRole>(
      request::DeleteRole{.OrganizationID = organizationID, .RoleID = roleID, .ChangerID = changerID});
}

}  // namespace services::rights
