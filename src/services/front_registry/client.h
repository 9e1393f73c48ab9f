// The typed client of the front registry, through which the registry pages, their exports and
// the settings endpoints ask for pages of rows and for the registries' filter sets.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/auth/user.h"
#include "lib/registry/registry.h"
#include "lib/rpc/client.h"
#include "platform/base/error.h"
#include "services/front_registry/api.h"
#include "services/front_registry/filters2/filters2.h"

namespace services::front_registry {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc)
      : gpz_(rpc), procedure_(rpc), contracts_(rpc), demands_(rpc) {}

  // Set when the client is built; no call reads it: the page size travels with each call.
  std::uint32_t RowsLimit = 10;

  // One page of a registry; pages count from 1. filter_set is the serialized filter form.
  base::Result<lib::registry::RegistryResult> Procedure(std::string filter_set, const lib::auth::User& user,
                                                        std::uint64_t page, std::uint64_t per,
                                                        std::vector<std::string> columns, std::string widget,
                                                        nlohmann::json widget_param) const;
  base::Result<lib::registry::RegistryResult> Gpz(std::string filter_set, const lib::auth::User& user,
                                                  std::uint64_t page, std::uint64_t per,
                                                  std::vector<std::string> columns, std::string widget) const;
  base::Result<lib::registry::RegistryResult> Contracts(std::string filter_set, const lib::auth::User& user,
                                                        std::uint64_t page, std::uint64_t per,
                                                        std::vector<std::string> columns, std::string widget) const;
  // The demands registry takes no widget filter.
  base::Result<lib::registry::RegistryResult> Demands(std::string filter_set, const lib::auth::User& user,
                                                      std::uint64_t page, std::uint64_t per,
                                                      std::vector<std::string> columns) const;

  base::Result<filters2::FilterSet> GpzFilterSet() const;
  base::Result<filters2::FilterSet> ProcedureFilterSet() const;
  base::Result<filters2::FilterSet> ContractsFilterSet() const;
  base::Result<filters2::FilterSet> DemandsFilterSet() const;

 private:
  lib::rpc::client::Stub<api::Gpz> gpz_;
  lib::rpc::client::Stub<api::Procedure> procedure_;
  lib::rpc::client::Stub<api::Contracts> contracts_;
  lib::rpc::client::Stub<api::Demands> demands_;
};

}  // namespace services::front_registry
