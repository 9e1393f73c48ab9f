// The typed client of the references service.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/auth/user.h"
#include "lib/rpc/client.h"
#include "services/references/api.h"

namespace services::references {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The documents linked to the asking one, for the user's organisation.
  base::Result<request::GetRefsResponse> GetProcedureRefs(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<request::GetRefsResponse> GetLotRefs(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<request::GetRefsResponse> GetGpzRefs(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<request::GetRefsResponse> GetContractRefs(const lib::auth::User& user, std::uint64_t id) const;
  base::Result<request::GetRefsResponse> GetDemandRefs(const lib::auth::User& user, std::uint64_t id) const;

 private:
  base::Result<request::GetRefsResponse> Get(request::GetRefsRequest p) const;

  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::references
