// The service "OrganizationStructure": a tree of organisations and their users, kept by the
// stored functions of the organization_structure schema. No page or service calls it yet,
// so its typed client (client.h) is not among the web application's clients.
#pragma once

#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/organization_structure/api.h"
#include "services/organization_structure/request.h"
#include "services/organization_structure/response.h"

namespace services::organization_structure {

class Server {
 public:
  explicit Server(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<lib::rpc::NoResult> AddHead(const request::AddHead& p) const;
  base::Result<lib::rpc::NoResult> AddChild(const request::AddChild& p) const;
  base::Result<std::vector<response::ChildOrganization>> GetChildren(const request::GetChildren& p) const;
  base::Result<lib::rpc::NoResult> AddUser(const request::AddUser& p) const;
  base::Result<std::vector<response::ChildUser>> GetChildrenUsers(const request::GetChildrenUsers& p) const;
  base::Result<lib::rpc::NoResult> ConfirmRequest(const request::ConfirmRequest& p) const;
  base::Result<lib::rpc::NoResult> CancelRequest(const request::CancelRequest& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
};

// Registers a Server under "OrganizationStructure" and serves the listener; returns only
// when serving ends.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::organization_structure
