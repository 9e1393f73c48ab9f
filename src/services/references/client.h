// The typed client of the references service.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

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
  // The contract, closing documents and stages linked to one of them (a set).
  base::Result<request::References> GetContractFulfilmentRefs(const lib::auth::User& user, std::string_view object,
                                                              std::uint64_t id) const;

  // Reads the asking document (kind as the service names it, id) as the user; an error when
  // the user may not read it.
  using DocumentReader =
      std::function<base::Result<>(std::string_view kind, std::uint64_t id, const lib::auth::User& user)>;
  // The browser entry of "/xhr/": "Get" answers the response, or {"Error": text} when the
  // parameters do not decode, the user may not read the asking document or the call fails;
  // any other method an empty object. The request's user is always the signed-in one.
  nlohmann::json Request(const lib::auth::User& user, std::string_view method, std::string_view raw_params,
                         const DocumentReader& read) const;

 private:
  base::Result<request::GetRefsResponse> Get(request::GetRefsRequest p) const;

  lib::rpc::client::Stub<api::Api> rpc_;
};

}  // namespace services::references
