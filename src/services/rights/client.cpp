#include "services/rights/client.h"

#include "services/ask.h"
#include "services/rights/request.h"

namespace services::rights {

namespace {

template <class P>
P Page(std::uint64_t organizationID, std::uint64_t limit, std::uint64_t currentPage) {
  P p;
  p.OrganizationID = organizationID;
  p.Limiter = paginator::Limiter{.RowsLimit = limit, .Current = currentPage};
  return p;
}

}  // namespace

base::Result<response::GroupsPaginator> Client::GetGroups(std::uint64_t organizationID, std::uint64_t limit,
                                                          std::uint64_t currentPage) const {
  return Ask<response::GroupsPaginator>(*rpc_, "Rights.GetGroups",
                                        Page<request::GetGroups>(organizationID, limit, currentPage));
}

base::Result<response::RolesPaginator> Client::GetRoles(std::uint64_t organizationID, std::uint64_t limit,
                                                        std::uint64_t currentPage) const {
  return Ask<response::RolesPaginator>(*rpc_, "Rights.GetRoles",
                                       Page<request::GetRoles>(organizationID, limit, currentPage));
}

base::Result<response::AddGroupFormData> Client::GetAddGroupFormData(std::uint64_t organizationID) const {
  return Ask<response::AddGroupFormData>(*rpc_, "Rights.GetAddGroupFormData",
                                         request::GetAddGroupFormData{.OrganizationID = organizationID});
}

base::Result<response::EditGroupFormData> Client::GetEditGroupFormData(std::uint64_t organizationID,
                                                                       std::uint64_t groupID) const {
  return Ask<response::EditGroupFormData>(
      *rpc_, "Rights.GetEditGroupFormData",
      request::GetEditGroupFormData{.OrganizationID = organizationID, .GroupID = groupID});
}

base::Result<types::Role> Client::GetRole(std::uint64_t organizationID, std::uint64_t roleID) const {
  return Ask<types::Role>(*rpc_, "Rights.GetRole", request::GetRole{.OrganizationID = organizationID, .RoleID = roleID});
}

base::Result<response::EditUserRightsFormData> Client::GetEditUserRightsFormData(std::uint64_t organizationID,
                                                                                 std::uint64_t subdivisionID,
                                                                                 std::uint64_t userID) const {
  return Ask<response::EditUserRightsFormData>(
      *rpc_, "Rights.GetEditUserRightsFormData",
      request::GetEditUserRightsFormData{.UserID = userID, .OrganizationID = organizationID,
                                         .SubdivisionID = subdivisionID});
}

base::Result<> Client::AddGroup(const types::Group& group) const { return rpc_->Send("Rights.AddGroup", group); }
base::Result<> Client::UpdateGroup(const types::Group& group) const { return rpc_->Send("Rights.UpdateGroup", group); }
base::Result<> Client::AddRole(const types::Role& role) const { return rpc_->Send("Rights.AddRole", role); }
base::Result<> Client::UpdateRole(const types::Role& role) const { return rpc_->Send("Rights.UpdateRole", role); }
base::Result<> Client::UpdateUserRights(const types::UserRights& rights) const {
  return rpc_->Send("Rights.UpdateUserRights", rights);
}

base::Result<> Client::DeleteGroup(std::uint64_t organizationID, std::uint64_t groupID, std::uint64_t changerID) const {
  return rpc_->Send("Rights.DeleteGroup",
                    request::DeleteGroup{.OrganizationID = organizationID, .GroupID = groupID, .ChangerID = changerID});
}

base::Result<> Client::DeleteRole(std::uint64_t organizationID, std::uint64_t roleID, std::uint64_t changerID) const {
  return rpc_->Send("Rights.DeleteRole",
                    request::DeleteRole{.OrganizationID = organizationID, .RoleID = roleID, .ChangerID = changerID});
}

}  // namespace services::rights
