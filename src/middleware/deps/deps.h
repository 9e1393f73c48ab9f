// The dependencies of the web application, built once at start-up and handed explicitly to
// route registration, the middlewares and the controllers. Nothing here is reachable any
// other way, so a test builds its own record instead of setting and resetting globals.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "diverere/render/render.h"
#include "components/fsm_conditions/deps.h"
#include "components/workgroup/workgroup.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/discovery.h"
#include "lib/files/fetch.h"
#include "lib/files/writer.h"
#include "lib/mail_links/token.h"
#include "lib/net/ip/ip.h"
#include "lib/procedure/entity.h"
#include "lib/rpc/client.h"
#include "lib/vezede/vezede.h"
#include "platform/db/db.h"
#include "services/accesslogs/client.h"
#include "services/auth/client.h"
#include "lib/auth/user.h"
#include "lib/backend/envelope.h"
#include "lib/business_events/business_events.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "services/approval_object/client.h"
#include "services/calendar/client.h"
#include "services/commission/client.h"
#include "services/configurator/client.h"
#include "services/contract/client.h"
#include "services/report/client.h"
#include "services/counteragent/client.h"
#include "services/currency/client.h"
#include "services/demands/client.h"
#include "services/docx/client.h"
#include "services/elements/client.h"
#include "services/gpz/client/client.h"
#include "services/integration/bridge/client.h"
#include "services/integration/client.h"
#include "services/passport/client.h"
#include "services/password/client.h"
#include "services/front_registry/client.h"
#include "services/personal_settings/client.h"
#include "services/personal_tasks/client.h"
#include "services/procedure/client.h"
#include "services/references/client.h"
#include "services/rights/client.h"
#include "services/specification/client.h"
#include "services/storage/client.h"
#include "services/subdivisions/client.h"
#include "services/users/client.h"
#include "services/users_classifiers/client.h"

namespace lib::business_events {
class DelayedExecutor;
}
namespace middleware::log {
class AccessLog;
}
namespace lib::procedure::meta::form::options_loaders {
struct Hooks;
}
namespace lib::form {
struct Hooks;
}
namespace components::event_lib {
class Conditions;
}
namespace components::personal_tasks::tasks2 {
class Engine;
}
namespace components::widgets {
class Widgets;
}
namespace components::integration {
class Sender;
class Polls;
}  // namespace components::integration

namespace middleware::deps {

// A document kind's client: the document for a user and a move of it by a business event.
class ObjectClient {
 public:
  virtual ~ObjectClient() = default;
  // The document as the approval pages and guards read it; with exactly one true flag the
  // rights are not computed.
  virtual base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                                 std::initializer_list<bool> flags = {}) const = 0;
  // Moves the document by the business event `e` holds; anything else is refused.
  virtual base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const = 0;
};

// The demands client as a document client.
class DemandObjects : public ObjectClient {
 public:
  explicit DemandObjects(std::shared_ptr<const services::demands::Client> demands) : demands_(std::move(demands)) {}
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const override;
  base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const override;

 private:
  std::shared_ptr<const services::demands::Client> demands_;
};

// The contracts client as the document client of contracts, their stages and closing documents.
class ContractObjects : public ObjectClient {
 public:
  explicit ContractObjects(std::shared_ptr<const services::contract::Client> contracts)
      : contracts_(std::move(contracts)) {}
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const override {
    return contracts_->GetObject(id, user_id, flags);
  }
  base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const override {
    return contracts_->MoveObjectState(e, id);
  }

 private:
  std::shared_ptr<const services::contract::Client> contracts_;
};

// An outside back end's client as a document client: any client with GetObject and
// MoveObjectState of these shapes.
template <class C>
class BackendObjects : public ObjectClient {
 public:
  explicit BackendObjects(std::shared_ptr<const C> client) : client_(std::move(client)) {}
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const override {
    return client_->GetObject(id, user_id, flags);
  }
  base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const override {
    return client_->MoveObjectState(e, id);
  }

 private:
  std::shared_ptr<const C> client_;
};

// The typed service clients.
struct Clients {
  std::shared_ptr<const services::auth::Client> auth;
  std::shared_ptr<const services::accesslogs::Client> access_logs;
  std::shared_ptr<const services::approval_object::Client> approval_object;  // the registry's ApprovalObject
  std::shared_ptr<const services::calendar::Client> calendar;
  // Null when start-up has no id scrambler to give it.
  std::shared_ptr<const services::commission::Client> commission;
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::contract::Client> contract;
  std::shared_ptr<const services::counteragent::Client> counteragent;
  std::shared_ptr<const services::currency::Client> currency;
  std::shared_ptr<const services::demands::Client> demands;
  // The registry's Docx: the document builder, and the back end's report rendering.
  std::shared_ptr<const services::docx::Client> docx;
  std::shared_ptr<const services::elements::Client> elements;
  std::shared_ptr<const services::front_registry::Client> front_registry;  // FrontRegistry
  std::shared_ptr<const services::integration::Client> integration;
  std::shared_ptr<const services::password::Client> password;
  std::shared_ptr<const services::passport::Client> passport;
  std::shared_ptr<const services::personal_settings::Client> personal_settings;
  std::shared_ptr<const services::personal_tasks::Client> personal_tasks;
  std::shared_ptr<const services::references::Client> refs;  // "Refs"
  std::shared_ptr<const services::report::Client> reports;
  std::shared_ptr<const services::rights::Client> rights;
  std::shared_ptr<const services::specification::Client> specification;
  std::shared_ptr<const services::storage::Client> storage;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  std::shared_ptr<const services::users::Client> users;
  std::shared_ptr<const services::users_classifiers::Client> users_classifiers;
  // The outside back end's clients; null when start-up has no id scrambler to give them.
  std::shared_ptr<const services::gpz::client::Client> gpz;
  std::shared_ptr<const services::procedure::Client> procedure;
  std::shared_ptr<const services::procedure::LotClient> procedure_lot;
  std::shared_ptr<const services::procedure::ProposalClient> procedure_proposal;
  // The integration bridge's one client ("Bridge"); its tokens come from GetSubdivisionToken.
  std::shared_ptr<const services::integration::bridge::Client> bridge;
  // From a document kind's entity name to its document client; a kind that is not in the
  // map has no client.
  std::map<std::string, std::shared_ptr<ObjectClient>> document_entity_clients;
};

// The secrets some clients carry: the application key sent with sign-in and the cookie-hash key.
struct Keys {
  std::string app_key;
  std::string cookie_hash_key;
  std::optional<lib::crypto::url::Scrambler> ids;  // the configurator client scrambles template ids
  // The storage client writes new files with it; null: storing files answers an error.
  std::shared_ptr<const lib::files::Writer> files;
  // The document that owns a container, for the route-start form; unset: not known.
  components::fsm_conditions::TopParentReader top_parent;
};

// How the outside back end is reached: the virtual hosts of its two families of methods
// (general.gpz-backend-host, general.procedure-backend-host) and the time limits and answer cap.
struct Backend {
  std::string gpz_host;
  std::string procedure_host;
  std::string docx_host;  // general.docx-backend-host: the report documents' virtual host
  lib::backend::HttpOptions http = lib::backend::DefaultHttpOptions();
  // The integration bridge's limits (general.bridge-timeout, general.bridge-answer-limit).
  services::integration::bridge::Options bridge;
};

// Every client on the locator; a client that cannot be built (a missing key) is an error.
// The clients only remember the locator's addresses, so they may be built before the
// services start.
// The back-end clients keep a reference to the locator, which must outlive them.
base::Result<Clients> BuildClients(const lib::discovery::Locator& locator, const Keys& keys,
                                   const lib::rpc::client::Options& options = {}, const Backend& backend = {});

// The settings pages read.
struct Settings {
  std::string public_url;  // the address users open; links in mails start with it
  // What goes before a stored file's link (general.storage-scheme).
  std::string storage_scheme = "https";
  // The largest body of a route without a limit of its own (general.http-body-limit); the
  // server refuses more before reading, and the JSON call routes also check it to answer in
  // their own reply form.
  std::size_t body_limit = 1u << 20;
  // Matches a classifier or nomenclature search answers at most (general.classifier-search-limit).
  std::size_t classifier_search_limit = 200;
  // Users a user select field or the replacement list offers at most (general.user-options-limit).
  std::size_t user_options_limit = 10'000;
  // Registry view states kept at most, one per session and registry (general.registry-view-states).
  std::size_t registry_view_states = 200'000;
  // Registry spreadsheet exports: rows read per chunk (general.registry-export-chunk) and
  // exports running at once (general.registry-export-slots); the workbooks are written in the
  // upload folder (general.http-upload-dir). The plan form's template
  // (general.xlsx-template-file).
  std::size_t registry_export_chunk = 2000;
  std::size_t registry_export_slots = 2;
  std::string upload_dir = "/tmp";
  std::string xlsx_template = "/home/deploy/tmpl.xlsx";
  // The JSON a configuration export may hold, bytes (general.export-max-size).
  std::size_t export_max_size = std::size_t{64} << 20;
  // The field library's input-name salt (general.elements-salt): a default value entered in an
  // input the library rendered is read back under it.
  std::string elements_salt;
};

struct Deps {
  Clients clients;
  std::optional<db::Pool> pool;
  Settings settings;
  // The page templates and the values every page carries.
  std::shared_ptr<const diverere::render::Site> site;
  // The rights check of the catalogue the guards and pages ask.
  lib::auth::AccessCheckerFunc rights = nullptr;
  // Scrambles ids in URLs: guards, controllers and the template filters.
  lib::crypto::url::Scrambler ids;
  // The mappers and input names forms are bound with; start-up's is server::NewBinder(),
  // the default knows the basic types only and keeps names unchanged.
  lib::vezede::Binder binder;
  // Whose "X-Real-Ip" is believed.
  lib::net::ip::TrustedProxies proxies;
  // Null: requests are not logged.
  std::shared_ptr<middleware::log::AccessLog> access_log;
  // Start-up's locator, which outlives the application; null: "/bridge/" relays nowhere.
  const lib::discovery::Locator* locator = nullptr;
  // The service hooks of configurable form option loaders; null: all unset.
  std::shared_ptr<const lib::procedure::meta::form::options_loaders::Hooks> loader_hooks;
  // The typed forms' classifier and users-by-role sources; null: their defaults.
  std::shared_ptr<const lib::form::Hooks> form_hooks;
  // The "business-events" firer pages announce document changes with; none: not announced.
  std::optional<lib::business_events::Firer> firer;
  // The "commission-session-events" firer of commission sessions and criteria scoring; none:
  // not announced.
  std::optional<lib::business_events::Firer> commission_firer;
  // The operators' notices of conditions they must see; null: only the log hears of them.
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier;
  // The workflow conditions with their guards bound; null: pages that check them fail.
  std::shared_ptr<const components::event_lib::Conditions> conditions;
  // The documents' work groups; null: pages that read them answer unavailable.
  std::shared_ptr<const components::workgroup::Store> work_groups;
  // The task engine; null: pages that read tasks or templates answer unavailable.
  std::shared_ptr<const components::personal_tasks::tasks2::Engine> tasks;
  // The dashboard counters; null: the pages that show them answer unavailable.
  std::shared_ptr<const components::widgets::Widgets> widgets;
  // Signs and checks the decision links of approval mails; null: no such links (no key).
  std::shared_ptr<const lib::mail_links::Signer> mail_links;
  // The integration message log's sender and status polls; null: the pages that send or
  // refresh answer unavailable.
  std::shared_ptr<components::integration::Sender> integration_sender;
  std::shared_ptr<const components::integration::Polls> integration_polls;
  // The shared background executor (null: background work runs in the request), and how
  // platform proposals' files are fetched on it.
  std::shared_ptr<lib::business_events::DelayedExecutor> background;
  lib::files::FetchOptions platform_files;
};

}  // namespace middleware::deps
