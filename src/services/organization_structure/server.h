// The service "OrganizationStructure": a tree of organisations and their users, kept by the
// stored functions of the organization_structure schema. No typed client: it is reached
// only over the service protocol.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/organization_structure/messages.h"

namespace services::organization_structure {

inline constexpr std::string_view kServiceName = "OrganizationStructure";

class Server {
 public:
  explicit Server(std::function<db::Pool()> postgres) : Postgres(std::move(postgres)) {}

  base::Result<rpc::NoResult> AddHead(const messages::AddHead& p) const;
  base::Result<rpc::NoResult> AddChild(const messages::AddChild& p) const;
  base::Result<std::vector<messages::ChildOrganization>> GetChildren(const messages::GetChildren& p) const;
  base::Result<rpc::NoResult> AddUser(const messages::AddUser& p) const;
  base::Result<std::vector<messages::ChildUser>> GetChildrenUsers(const messages::GetChildrenUsers& p) const;
  base::Result<rpc::NoResult> ConfirmRequest(const messages::ConfirmRequest& p) const;
  base::Result<rpc::NoResult> CancelRequest(const messages::CancelRequest& p) const;

  std::vector<rpc::server::Method> Methods() const;

  std::function<db::Pool()> Postgres;
};

// Registers a Server under "OrganizationStructure" and serves the listener; returns only
// when serving ends.
void InitServer(std::function<db::Pool()> postgres, rpc::Listener& listener);
void InitServer(db::Pool pool, rpc::Listener& listener);

}  // namespace services::organization_structure
