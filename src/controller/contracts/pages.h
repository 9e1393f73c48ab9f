// What the contract pages work with besides the request and its user.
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
#include "controller/contracts/contracts.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"
#include "lib/contract/contract.h"
#include "lib/crypto/url/url.h"
#include "lib/files/file.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/references/xrefs.h"
#include "services/configurator/client.h"
#include "services/contract/client.h"
#include "services/counteragent/client.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"
#include "services/users_classifiers/client.h"

namespace controller::contracts::detail {

inline constexpr std::string_view kObject = "contract";

struct Pages {
  std::shared_ptr<const services::contract::Client> contracts;
  std::shared_ptr<const services::configurator::Client> configurator;     // contract types and form groups
  std::shared_ptr<const services::storage::Client> storage;               // null: no files shown
  std::shared_ptr<const services::procedure::Client> procedures;          // null: no contract from a lot
  std::shared_ptr<const services::counteragent::Client> counteragents;    // null: posted as they are
  std::shared_ptr<const services::users_classifiers::Client> list_items;  // null: posted as they are
  lib::crypto::url::Scrambler ids;
  lib::procedure::meta::form::LoaderHooks loader_hooks;
  std::shared_ptr<components::event_log::Store> log;  // null: nothing logged
  std::optional<lib::business_events::Firer> firer;   // none: nothing announced
  WorkGroups work_groups;

  // A scrambled id of the path; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view name) const;
  // The contract of ":contractId" with the user's rights on it.
  base::Result<lib::contract::Contract> Load(const diverere::Context& c, const lib::auth::User& user) const;
  lib::contract::FormEnv Env(const lib::auth::User& user) const;
  // The form groups; none when they cannot be read.
  std::vector<lib::procedure::meta::form::Group> Groups() const;
  // The contract's own files; none when they cannot be read.
  lib::files::FilesList Files(std::uint64_t id) const;
  // An entry of the contract's event log; a failure is only printed.
  void Log(const lib::auth::User& user, std::string_view type, std::uint64_t id, std::string_view comment,
           const std::vector<std::string>& tags, const components::event_log::Rows& rows = {}) const;
  // A business event about the contract; a failure is only printed.
  void Fire(const lib::auth::User& user, std::uint64_t id, std::string_view event,
            std::map<std::string, nlohmann::json> data) const;
};

// The reference block of the contract's pages.
lib::references::XRefs Refs(const lib::contract::Contract& c);

// GET and POST "/contract/add/" and "/contract/add/:procedureId/:lotId".
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p);

}  // namespace controller::contracts::detail
