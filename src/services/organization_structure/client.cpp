/*
 * Forwards each method of the organisation-structure client to the RPC stub, picking the remote
 * method by its api type. The adding calls hand over the caller's struct unchanged, while the
 * calls about one organisation first wrap the bare id in the request type they need. IsValid is
 * not called here, and errors reach the caller through the returned base::Result.
 */
#include "services/organization_structure/client.h"

namespace services::organization_structure {

namespace {

// P cannot be deduced from the id, so each call names it; for example Key<request::GetChildren>(7)
// gives a GetChildren with OrganizationID 7.
template <class P>
P Key(std::uint64_t organization_id) {
  P p;
  p.OrganizationID = organization_id;
  return p;
}

}  // namespace

base::Result<> Client::AddHead(const request::AddHead& head) const { return rpc_.Call<api::AddHead>(head); }

base::Result<> Client::AddChild(const request::AddChild& child) const { return rpc_.Call<api::AddChild>(child); }

base::Result<std::vector<response::ChildOrganization>> Client::GetChildren(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetChildren>(Key<request::GetChildren>(organization_id));
}

base::Result<> Client::AddUser(const request::AddUser& user) const { return rpc_.Call<api::AddUser>(user); }

base::Result<std::vector<response::ChildUser>> Client::GetChildrenUsers(std::uint64_t organization_id) const {
  return rpc_.Call<api::GetChildrenUsers>(Key<request::GetChildrenUsers>(organization_id));
}

base::Result<> Client::ConfirmRequest(std::uint64_t organization_id) const {
  return rpc_.Call<api::ConfirmRequest>(Key<request::ConfirmRequest>(organization_id));
}

base::Result<> Client::CancelRequest(std::uint64_t organization_id) const {
  return rpc_.Call<api::CancelRequest>(Key<request::CancelRequest>(organization_id));
}

}  // namespace services::organization_structure
