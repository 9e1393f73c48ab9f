// The typed client of the organisation-structure service.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lib/rpc/client.h"
#include "services/organization_structure/api.h"
#include "services/organization_structure/request.h"
#include "services/organization_structure/response.h"

namespace services::organization_structure {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  base::Result<> AddHead(const request::AddHead& head) const;
  base::Result<> AddChild(const request::AddChild& child) const;
  // The organisations below the given one, at every level.
  base::Result<std::vector<response::ChildOrganization>> GetChildren(std::uint64_t organization_id) const;
  base::Result<> AddUser(const request::AddUser& user) const;
  // The users of the organisations below the given one.
  base::Result<std::vector<response::ChildUser>> GetChildrenUsers(std::uint64_t organization_id) const;
  // Settle an organisation's request to join.
  base::Result<> ConfirmRequest(std::uint64_t organization_id) const;
  base::Result<> CancelRequest(std::uint64_t organization_id) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::organization_structure
