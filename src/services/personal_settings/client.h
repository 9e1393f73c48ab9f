// The typed client of the personal-settings service, and its browser entry for "/xhr/".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/auth/user.h"
#include "lib/rpc/client.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/personal_settings/api.h"
#include "services/personal_settings/response.h"

namespace services::personal_settings {

class Client {
 public:
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc) : rpc_(std::move(rpc)) {}

  // The user's flags of an object kind; a failure is logged and put into Error.
  response::FlagsResult GetFlags(const lib::auth::User& user, std::string_view object) const;

  // The browser methods: the raw parameters of the page, always for the signed-in user.
  response::SetResult SetFlag(const lib::auth::User& user, std::string_view raw_params) const;
  response::FlagsResult GetFlag(const lib::auth::User& user, std::string_view raw_params) const;
  // The browser entry: "SetFlag" and "GetFlag"; any other name logs "Method not found " and
  // answers an empty object.
  nlohmann::json Request(const lib::auth::User& user, std::string_view method, std::string_view raw_params) const;

  base::Result<std::vector<std::string>> RegistrySettings(const lib::auth::User& user, std::string entity) const;
  base::Result<response::RSResponse> SaveRegistrySettings(const lib::auth::User& user, std::string entity,
                                                          std::vector<std::string> settings) const;

  base::Result<> SaveUserFilters(std::string form, const lib::auth::User& user, std::string entity) const;
  base::Result<std::vector<response::UserFilterList>> UserFilterList(const lib::auth::User& user,
                                                                     std::string entity) const;
  base::Result<front_registry::filters2::FilterValues> UserFilter(std::uint64_t id, const lib::auth::User& user) const;
  base::Result<> DeleteUserFilter(std::uint64_t id, const lib::auth::User& user) const;

  // Empty lists on failure, which is logged.
  std::vector<response::Widget> GetWidgetList(const lib::auth::User& user) const;
  std::vector<response::Widget> GetWidgets(const lib::auth::User& user) const;
  base::Result<> SaveWidgetRights(const lib::auth::User& user, std::uint64_t target_user,
                                  std::vector<std::uint64_t> widget_ids) const;
  base::Result<response::RenderedWidget> Widget(const lib::auth::User& user, std::uint64_t widget_id,
                                                std::uint64_t filter_id, std::uint64_t organization_id) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
};

// "NOT_AUTHORISED" for a request without a signed-in user.
base::Result<> IsUserLoggedIn(const lib::auth::User& user);

}  // namespace services::personal_settings
