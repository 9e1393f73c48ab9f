#include "services/organization_structure/server.h"

#include "lib/sql/scan.h"
#include "services/serve.h"

namespace services::organization_structure {

// The writing calls bind by parameter name, the reading calls by position.
base::Result<rpc::NoResult> Server::AddHead(const messages::AddHead& p) const {
  return sqlscan::Done(Postgres().Exec(
      "SELECT organization_structure.add_head(organization_id => $1, organization_name => $2,"
      " organization_full_name => $3)",
      db::Args(p.OrganizationID, p.OrganizationName, p.OrganizationFullName)));
}

base::Result<rpc::NoResult> Server::AddChild(const messages::AddChild& p) const {
  return sqlscan::Done(Postgres().Exec(
      "SELECT organization_structure.add_child(parent_id => $1, organization_id => $2, organization_name => $3,"
      " organization_full_name => $4, organization_type => $5)",
      db::Args(p.HeadOrganizationID, p.OrganizationID, p.OrganizationName, p.OrganizationFullName,
               p.OrganizationType)));
}

base::Result<std::vector<messages::ChildOrganization>> Server::GetChildren(const messages::GetChildren& p) const {
  return sqlscan::All<messages::ChildOrganization>(Postgres().Exec(
      "SELECT organization_id, parent_id, organization_name, organization_full_name, organization_type,"
      " organization_status, level FROM organization_structure.get_children($1)",
      db::Args(p.OrganizationID)));
}

base::Result<rpc::NoResult> Server::AddUser(const messages::AddUser& p) const {
  return sqlscan::Done(Postgres().Exec(
      "SELECT organization_structure.add_user(user_id => $1, organization_id => $2, user_firstname => $3,"
      " user_lastname => $4, user_middlename => $5)",
      db::Args(p.UserID, p.OrganizationID, p.UserFirstname, p.UserLastname, p.UserMiddlename)));
}

base::Result<std::vector<messages::ChildUser>> Server::GetChildrenUsers(const messages::GetChildrenUsers& p) const {
  return sqlscan::All<messages::ChildUser>(Postgres().Exec(
      "SELECT user_id, user_firstname, user_lastname, user_middlename, organization_id, parent_id, organization_name,"
      " organization_full_name, organization_type, organization_status, level"
      " FROM organization_structure.get_children_users($1)",
      db::Args(p.OrganizationID)));
}

base::Result<rpc::NoResult> Server::ConfirmRequest(const messages::ConfirmRequest& p) const {
  return sqlscan::Done(Postgres().Exec("SELECT organization_structure.confirm_request(organization_id => $1)",
                                       db::Args(p.OrganizationID)));
}

base::Result<rpc::NoResult> Server::CancelRequest(const messages::CancelRequest& p) const {
  return sqlscan::Done(Postgres().Exec("SELECT organization_structure.cancel_request(organization_id => $1)",
                                       db::Args(p.OrganizationID)));
}

std::vector<rpc::server::Method> Server::Methods() const {
  using rpc::server::Bind;
  return {
      Bind("AddChild", *this, &Server::AddChild),
      Bind("AddHead", *this, &Server::AddHead),
      Bind("AddUser", *this, &Server::AddUser),
      Bind("CancelRequest", *this, &Server::CancelRequest),
      Bind("ConfirmRequest", *this, &Server::ConfirmRequest),
      Bind("GetChildren", *this, &Server::GetChildren),
      Bind("GetChildrenUsers", *this, &Server::GetChildrenUsers),
  };
}

void InitServer(std::function<db::Pool()> postgres, rpc::Listener& listener) {
  Server service(std::move(postgres));
  Serve(kServiceName, service, listener);
}

void InitServer(db::Pool pool, rpc::Listener& listener) {
  InitServer([pool]() { return pool; }, listener);
}

}  // namespace services::organization_structure
