// What the demand pages work with besides the request and its user.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/demands/demands.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/meta/render/render.h"
#include "services/configurator/client.h"
#include "services/counteragent/client.h"
#include "services/demands/client.h"
#include "services/storage/client.h"
#include "services/users_classifiers/client.h"

namespace controller::demands::detail {

struct Pages {
  std::shared_ptr<const services::demands::Client> demands;
  std::shared_ptr<const services::configurator::Client> configurator;  // demand types and the user's roles
  std::shared_ptr<const services::storage::Client> storage;
  std::shared_ptr<const services::counteragent::Client> counteragents;    // null: posted as they are
  std::shared_ptr<const services::users_classifiers::Client> list_items;  // null: posted as they are
  lib::crypto::url::Scrambler ids;
  lib::procedure::meta::form::LoaderHooks loader_hooks;
  std::shared_ptr<components::event_log::Store> log;  // null: nothing logged
  std::optional<lib::business_events::Firer> firer;   // none: nothing announced

  // The demand id of the path; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c) const;
  lib::procedure::meta::render::User CardUser(const lib::auth::User& user) const;
  lib::procedure::meta::render::CounteragentReader Counteragents() const;
  lib::procedure::meta::render::ListItemReader ListItems() const;
  // An entry of the demand's event log; a failure is only printed.
  void Log(const lib::auth::User& user, std::string_view type, std::uint64_t id, std::string_view comment,
           const std::vector<std::string>& tags, const components::event_log::Rows& rows = {}) const;
  // A business event about the demand; a failure is only printed.
  void Fire(const lib::auth::User& user, std::uint64_t id, std::string_view event,
            std::map<std::string, nlohmann::json> data) const;
};

// The new-demand form of the add page over the offered types and groups.
lib::procedure::meta::form::Form NewDemandForm(std::string_view salt, const std::map<std::string, std::uint64_t>& types,
                                               const std::map<std::string, std::uint64_t>& groups,
                                               lib::procedure::meta::form::LoaderHooks hooks);

// GET and POST "/demand_item/add/".
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p);

}  // namespace controller::demands::detail
