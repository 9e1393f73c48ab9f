/*
 * Answers each method of the organisation-structure service with one SELECT on a stored function
 * of the organization_structure schema. The writing calls turn the outcome into NoResult through
 * lib::sql::Done, and the reading calls collect the rows into response structs through
 * lib::sql::All. How the tree is kept is decided in those database functions, so this code holds
 * no state beyond the pool. Methods ties the api types to the members, and InitServer builds the
 * Server and hands it to Serve.
 */
#include "services/organization_structure/server.h"

#include "lib/sql/scan.h"
#include "services/serve.h"

namespace services::organization_structure {

// The writing calls bind by parameter name, the reading calls by position.
base::Result<lib::rpc::NoResult> Server::AddHead(const request::AddHead& p) const {
  // The values travel as bound arguments, apart from the SQL text, so a quote in a name cannot
  // alter the statement. The order inside db::Args must follow $1 to $3.
  return lib::sql::Done(
      Db().Exec("SELECT organization_structure.add_head(organization_id => $1, organization_name => $2,"
                " organization_full_name => $3)",
                db::Args(p.OrganizationID, p.OrganizationName, p.OrganizationFullName)));
}

base::Result<lib::rpc::NoResult> Server::AddChild(const request::AddChild& p) const {
  // The first two arguments are both 64-bit ids, so swapping them would compile and put the parent
  // under the child. Head 1 with organisation 2 must become parent_id 1 and organization_id 2.
  return lib::sql::Done(Db().Exec(
      "SELECT organization_structure.add_child(parent_id => $1, organization_id => $2, organization_name => $3,"
      " organization_full_name => $4, organization_type => $5)",
      db::Args(p.HeadOrganizationID, p.OrganizationID, p.OrganizationName, p.OrganizationFullName,
               p.OrganizationType)));
}

base::Result<std::vector<response::ChildOrganization>> Server::GetChildren(const request::GetChildren& p) const {
  // The columns are named one by one to follow the fields of ChildOrganization; a field added
  // there needs its column here too.
  return lib::sql::All<response::ChildOrganization>(
      Db().Exec("SELECT organization_id, parent_id, organization_name, organization_full_name, organization_type,"
                " organization_status, level FROM organization_structure.get_children($1)",
                db::Args(p.OrganizationID)));
}

base::Result<lib::rpc::NoResult> Server::AddUser(const request::AddUser& p) const {
  return lib::sql::Done(
      Db().Exec("SELECT organization_structure.add_user(user_id => $1, organization_id => $2, user_firstname => $3,"
                " user_lastname => $4, user_middlename => $5)",
                db::Args(p.UserID, p.OrganizationID, p.UserFirstname, p.UserLastname, p.UserMiddlename)));
}

base::Result<std::vector<response::ChildUser>> Server::GetChildrenUsers(const request::GetChildrenUsers& p) const {
  // The same holds for ChildUser: parent_id supplies HeadOrganizationID, and user and organisation
  // columns come side by side in each row.
  return lib::sql::All<response::ChildUser>(Db().Exec(
      "SELECT user_id, user_firstname, user_lastname, user_middlename, organization_id, parent_id, organization_name,"
      " organization_full_name, organization_type, organization_status, level"
      " FROM organization_structure.get_children_users($1)",
      db::Args(p.OrganizationID)));
}

base::Result<lib::rpc::NoResult> Server::ConfirmRequest(const request::ConfirmRequest& p) const {
  return lib::sql::Done(
      Db().Exec("SELECT organization_structure.confirm_request(organization_id => $1)", db::Args(p.OrganizationID)));
}

base::Result<lib::rpc::NoResult> Server::CancelRequest(const request::CancelRequest& p) const {
  return lib::sql::Done(
      Db().Exec("SELECT organization_structure.cancel_request(organization_id => $1)", db::Args(p.OrganizationID)));
}

// Pairs each api type with the member that answers it. The entries are in alphabetical order,
// which differs from the order in Api, so compare the two by name when adding a method.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::AddChild>(*this, &Server::AddChild),
      Bind<api::AddHead>(*this, &Server::AddHead),
      Bind<api::AddUser>(*this, &Server::AddUser),
      Bind<api::CancelRequest>(*this, &Server::CancelRequest),
      Bind<api::ConfirmRequest>(*this, &Server::ConfirmRequest),
      Bind<api::GetChildren>(*this, &Server::GetChildren),
      Bind<api::GetChildrenUsers>(*this, &Server::GetChildrenUsers),
  };
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The service lives in this stack frame, which is enough because Serve does not return before
  // serving ends.
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::organization_structure
