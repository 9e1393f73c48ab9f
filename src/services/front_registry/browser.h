// The front registry's browser entry of "/xhr/": page scripts start registry mass actions
// through it, always as the session's user.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/registry/massactions/massactions.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace services::approval_object {
class Client;
}

namespace services::front_registry {

// What a page script asks a mass action for; keys match in any letter case.
struct MassActionRequest {
  std::string Action;
  std::vector<std::uint64_t> Ids;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MassActionRequest;
    return record::Describe(TOLM_FIELD(Action), TOLM_FIELD(Ids));
  }
};

// The answer of RunMassAction: always a result, the failure's text in Error.
struct MassActionAnswer {
  lib::registry::massactions::MassActionResult Result;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MassActionAnswer;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Error));
  }
};

// The routes of the mass actions, read from the approval runtime.
class ApprovalRoutes final : public lib::registry::massactions::RouteSource {
 public:
  explicit ApprovalRoutes(std::shared_ptr<const approval_object::Client> client) : client_(std::move(client)) {}
  base::Result<std::map<std::string, std::uint64_t>> ListRoutes(const lib::auth::User& user,
                                                                std::string_view kind) const override;
  base::Result<std::vector<std::string>> StageKinds(std::uint64_t route_id,
                                                    std::uint64_t organization_id) const override;

 private:
  std::shared_ptr<const approval_object::Client> client_;
};

// Only "RunMassAction" is reachable; any other name, the registry's page calls included, logs
// "Method not found " and answers an empty object.
nlohmann::json Request(const lib::registry::massactions::Env& env, std::string_view method,
                       std::string_view raw_params);
// The mass action the request names, run for the ids it gives.
MassActionAnswer RunMassAction(const lib::registry::massactions::Env& env, std::string_view raw_params);

}  // namespace services::front_registry
