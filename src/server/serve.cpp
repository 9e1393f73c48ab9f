/*
 * Starts the server process: StartUp builds everything the server needs into one Handles value,
 * and Serve adds the integration workers, the web application and the background threads, then
 * listens. The order in StartUp matters, since each part is built from earlier ones:
 * configuration, pool, event and file handles, service clients, shared dependencies, workflow
 * guards, services, page templates. Nearly every fault on the way goes to logger::Fatal, so a
 * wrong setting shows at start and not during a request. The hook builders turn service clients
 * into callbacks for forms and leave a callback unset when its client is absent.
 */
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diverere/app.h"
#include "components/event_log/event_log.h"
#include "components/fsm_conditions/conditions.h"
#include "components/nomenclature/hooks.h"
#include "components/okpd2/okpd2.h"
#include "diverere/render/render.h"
#include "lib/crypto/url/url.h"
#include "lib/form/form.h"
#include "lib/mail_links/token.h"
#include "middleware/render/render.h"
#include "server/filters/filters.h"
#include "server/integration.h"
#include "services/integration/bridge/client.h"
#include "server/vezede/vezede.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "lib/net/ip/ip.h"
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"
#include "lib/rights/rights.h"
#include "middleware/deps/deps.h"
#include "middleware/deps/readers.h"
#include "middleware/log/log.h"
#include "lib/auth/user.h"
#include "lib/contract/states.h"
#include "services/configurator/client.h"
#include "services/users_classifiers/readers.h"
#include "middleware/version/version.h"
#include "platform/db/db.h"
#include "platform/logger/log.h"
#include "server/config.h"
#include "server/diagnostics.h"
#include "server/integration_runner.h"
#include "server/main.h"
#include "server/panic.h"
#include "server/startup.h"
#include "server/tasks.h"
#include "server/widgets.h"
#include "server/watchdog.h"

namespace server {

namespace {

// An unset CONFIG becomes an empty string, because building a std::string from a null pointer is
// undefined. The loader then reports the bad path in its own words.
const char* ConfigPath() {
  const char* path = std::getenv("CONFIG");
  return path ? path : "";
}

// Unwraps a start-up result or stops with its error text. The dereference after the check relies
// on Fatal not returning. The result is taken by value so that move-only values can be moved out.
template <class T>
T OrDie(base::Result<T> r) {
  if (!r) logger::Fatal(r.error().Text());
  return std::move(*r);
}

}  // namespace

// The typed forms list the users holding a role through the configurator.
std::shared_ptr<const lib::form::Hooks> FormHooks(std::shared_ptr<const services::configurator::Client> configurator,
                                                  const db::Pool& pool) {
  // Without a configurator the role loader stays unset, but the classifier hooks are still added.
  // The lambda holds its own shared pointer, so the client lives as long as the hooks do.
  lib::form::Hooks hooks;
  if (configurator)
    hooks.UsersWithRoleOptionsLoader = [configurator](std::uint64_t organization, std::uint64_t role) {
      return configurator->UsersWithRoleOptionLoader(organization, role);
    };
  return std::make_shared<const lib::form::Hooks>(components::nomenclature::WithClassifiers(std::move(hooks), pool));
}

// Most groups of hooks are set only when their client exists, so a caller has to expect an unset
// one. The lambdas copy the client handles and not the reference to clients, which StartUp moves
// away soon after this returns.
std::shared_ptr<const lib::procedure::meta::form::options_loaders::Hooks> LoaderHooks(
    const middleware::deps::Clients& clients) {
  auto hooks = std::make_shared<lib::procedure::meta::form::options_loaders::Hooks>();
  if (clients.users)
    hooks->GetUsersLabels = [users = clients.users](std::uint64_t id) { return users->GetElementLabels(id); };
  if (clients.subdivisions) {
    hooks->ListSubdivisions = [s = clients.subdivisions](std::uint64_t organization) {
      std::vector<lib::procedure::meta::element::Options> out;
      auto units = s->GetSubdivisions(organization);
      if (!units) return out;  // an unreadable list offers no choice, as an unset hook does
      out.reserve(units->size());
      // Levels count from 1 while the option's depth counts from 0: level 1 becomes 0 and level 3
      // becomes 2. The test keeps a level of 0 at 0, where a plain subtraction would wrap to 255
      // in the 8-bit field.
      for (const auto& u : *units)
        out.push_back(
            {u.Name, std::to_string(u.SubdivisionID), static_cast<std::uint8_t>(u.Level > 0 ? u.Level - 1 : 0)});
      return out;
    };
    hooks->GetSubdivisionLabels = [s = clients.subdivisions](std::uint64_t organization, std::uint64_t unit) {
      return s->GetSubdivisionLabels(organization, unit);
    };
    // Documents keep this map, so it is the one without the unit's bridge token.
    hooks->GetSubdivisionInfo = [s = clients.subdivisions](std::uint64_t organization, std::uint64_t unit) {
      // Held in a local so that both iterators come from the same map; calling the loader twice
      // would pair the ends of two different ones.
      const auto info = s->InfoLoader(organization, unit);
      return lib::procedure::meta::element::InfoMap(info.begin(), info.end());
    };
  }
  if (clients.counteragent)
    hooks->CounteragentsGetLabels = [c = clients.counteragent](std::uint64_t organization,
                                                               const std::vector<std::string>& ids) {
      return c->CounteragentsGetLabels(organization, ids);
    };
  services::users_classifiers::FillLoaderHooks(*hooks, clients.users_classifiers);
  // The specification service expects a full user, so one is built from the two ids the form layer
  // knows; the other fields keep their defaults.
  if (clients.specification)
    hooks->SpecificationItems = [s = clients.specification](
                                    const lib::procedure::meta::form::options_loaders::SpecificationUser& asking,
                                    std::string_view entity, std::uint64_t id)
        -> base::Result<std::vector<lib::procedure::meta::form::options_loaders::SpecificationLine>> {
      lib::auth::User user;
      user.UserID = asking.UserID;
      user.OrganizationID = asking.OrganizationID;
      auto lines = s->SpecListContract(user, entity, id);
      // Unlike the subdivision list above, this hook returns a Result, so the caller can tell a
      // failed read from a specification without lines.
      if (!lines) return std::unexpected(lines.error());
      std::vector<lib::procedure::meta::form::options_loaders::SpecificationLine> out;
      out.reserve(lines->size());
      for (const auto& line : *lines) out.push_back({line.ID, line.StockListLabel, line.Quantity.TextV(), line.OKEI});
      return out;
    };
  FillIntegrationLoaders(*hooks, clients.integration);
  if (clients.procedure)
    hooks->GetLots = [p = clients.procedure](std::uint64_t procedure, std::uint64_t user) {
      return p->GetLotList(procedure, user);
    };
  return hooks;
}

// Lies outside the unnamed namespace, so code that needs only the configuration can load it
// without the rest of StartUp.
Config LoadConfigOrDie() {
  auto config = LoadConfig(ConfigPath());
  if (!config) logger::Fatal(config.error().Text());
  return std::move(*config);
}

// Returns only when every step has succeeded. Parts that are referred to later are stored in the
// returned Handles, which the caller must keep for as long as the dependencies are in use.
Handles StartUp() {
  Handles h;
  h.config_path = ConfigPath();
  h.config = LoadConfigOrDie();
  // A reference into the local h, valid only inside this function. Serve takes a new one from the
  // value it receives.
  const Config& config = h.config;
  // A missing id key or proxy list is a configuration fault: refuse before touching anything.
  auto ids = OrDie(lib::crypto::url::Scrambler::FromGeneral(config.general));
  auto proxies = OrDie(
      lib::net::ip::TrustedProxies::Parse(config.General("trusted-proxies", lib::net::ip::kDefaultTrustedProxies)));
  h.pool = OpenPoolOrDie(config);
  // The provider reads the configuration file itself, which is why the path is kept in h beside
  // the parsed configuration.
  auto provider = lib::discovery::resource::Provider::FromConfigFile(h.config_path);
  if (!provider) logger::Fatal(provider.error().Text());
  h.provider = *provider;
  // Before anything that may report a critical failure.
  h.notifier = lib::criticalnotify::Notifier::FromProvider(*h.provider);
  // One executor is shared by both firers here and later by the background work of the
  // dependencies. The firers differ only in the queue they write to.
  h.events_executor = std::make_shared<lib::business_events::DelayedExecutor>();
  h.firer = lib::business_events::Firer::New(h.provider->RedisMQ("business-events"), h.events_executor);
  h.commission_firer =
      lib::business_events::Firer::New(h.provider->RedisMQ("commission-session-events"), h.events_executor);
  h.event_log.emplace(*h.pool);
  h.work_groups = std::make_shared<const components::workgroup::Store>(
      components::workgroup::Store::Handles{.pool = *h.pool, .firer = h.firer, .log = h.event_log});
  // The dependencies keep just a raw pointer to the locator, so h has to go on owning it.
  h.locator = lib::discovery::InitLocator();
  // The bridge's address joins the locator before any client is built on it.
  if (auto bridge = config.General("integration-bridge"); !bridge.empty()) {
    h.locator->Add("bridge", bridge);
  } else {
    // A missing bridge is only warned about, unlike the other checks around it: the server also
    // starts without that integration.
    logger::Print("WARNING! Bridge address not found, check general:integration-bridge settings in config.yml");
  }
  // Stored files: the folder, the admitted types and the link secret are required.
  auto files = lib::files::Settings::Load(std::getenv("STORAGE_DIR"), config.general);
  // Checked by hand and not through OrDie because files is used again below, for the writer and
  // for the types admitted in fetched files.
  if (!files) logger::Fatal(files.error().Text());
  h.files = *files;
  h.links = OrDie(lib::files::Links::New(config.General("link-secret")));
  h.files_writer = std::make_shared<const lib::files::Writer>(*files);
  // Built before the clients, since they receive a parent lookup over this store. The workflow
  // guards read containers and parents through the same store.
  h.documents = std::make_shared<const components::procedure::documents::Store>(*h.pool, h.firer);
  // Whatever is passed here must be finished already: the locator with its bridge address, the id
  // scrambler, the file writer, the document store and the notifier. The nested OrDie calls stop
  // start-up on bad HTTP or bridge settings before any client is built.
  auto clients = OrDie(middleware::deps::BuildClients(*h.locator,
                                                      {config.General("app-key"), config.General("cookie-hash-key"),
                                                       ids, h.files_writer, middleware::deps::TopParents(h.documents)},
                                                      {.notifier = h.notifier},
                                                      {.gpz_host = config.General("gpz-backend-host"),
                                                       .procedure_host = config.General("procedure-backend-host"),
                                                       .docx_host = config.General("docx-backend-host"),
                                                       .http = OrDie(config.BackendHttp()),
                                                       .bridge = OrDie(config.Bridge())}));
  // Takes a copy of proxies, which is moved into the dependencies further down; the move has to
  // stay last.
  auto access_log =
      std::make_shared<middleware::log::AccessLog>(middleware::log::ClientSink(clients.access_logs), proxies);
  // Both hook sets must be made before clients is moved into the dependencies. After that the
  // local is spent, and later code reads h.deps->clients instead.
  auto loader_hooks = LoaderHooks(clients);
  auto form_hooks = FormHooks(clients.configurator, *h.pool);
  // Settings wrapped in OrDie are checked at this point, so a bad limit or state list ends
  // start-up. The site is left null because templates are parsed only near the end; nothing in
  // between may render a page.
  h.deps.emplace(middleware::deps::Deps{
      .clients = std::move(clients),
      .pool = h.pool,
      .settings = {.public_url = config.General("public-url", "http://localhost:8080"),
                   .storage_scheme = config.General("storage-scheme", "https"),
                   .body_limit = OrDie(config.HttpOptions()).body_limit,
                   .classifier_search_limit =
                       OrDie(components::okpd2::SearchLimit(config.General("classifier-search-limit"))),
                   .user_options_limit = OrDie(config.UserOptionsLimit()),
                   .registry_view_states = OrDie(config.RegistryViewStates()),
                   .registry_export_chunk = OrDie(config.RegistryExports()).first,
                   .registry_export_slots = OrDie(config.RegistryExports()).second,
                   .upload_dir = OrDie(config.HttpOptions()).upload_dir,
                   .xlsx_template = config.General("xlsx-template-file", "/home/deploy/tmpl.xlsx"),
                   .export_max_size = OrDie(config.ExportMaxSize()),
                   .elements_salt = OrDie(config.ElementsSalt())},
      .site = nullptr,
      .rights = lib::rights::AccessChecker,
      .ids = ids,
      .binder = NewBinder(),
      .proxies = std::move(proxies),
      .access_log = std::move(access_log),
      .locator = h.locator.get(),
      .loader_hooks = std::move(loader_hooks),
      .form_hooks = std::move(form_hooks),
      .firer = h.firer,
      .commission_firer = h.commission_firer,
      .notifier = h.notifier,
      .work_groups = h.work_groups,
  });
  // Taken platform proposals' files are fetched on the shared background executor.
  h.deps->background = h.events_executor;
  // Passes on the types admitted for stored files, so a fetched file is held to the same list.
  h.deps->platform_files = OrDie(lib::files::FetchOptions::FromGeneral(config.general, files->allowed_types));
  // Decision links of approval mails: a key shorter than the minimum stops start-up.
  if (auto signer = OrDie(
          lib::mail_links::Signer::New(config.General("mail-link-key"),
                                       OrDie(lib::mail_links::ParseLifetime(config.General("mail-link-lifetime")))));
      signer)
    h.deps->mail_links = std::make_shared<const lib::mail_links::Signer>(std::move(*signer));
  // Every workflow condition row runs its guard before a request is served; the approval
  // runtime judges stage conditions with the same catalogue.
  h.conditions = std::make_shared<components::event_lib::Conditions>();
  // Translates a field definition into the small form the guards use and passes a lookup error on.
  // It copies the client handle out of h.deps, so it does not depend on h staying in place.
  auto fields = [elements = h.deps->clients.elements](
                    std::string_view alias,
                    std::uint64_t organization) -> base::Result<components::fsm_conditions::FieldRef> {
    auto f = elements->GetFieldByAlias(alias, organization);
    if (!f) return std::unexpected(f.error());
    return components::fsm_conditions::FieldRef{.Type = f->Type, .Name = f->Name, .Label = f->Label};
  };
  // Stays changeable while the readers below are filled in, then moves into a shared const object,
  // so all guards see one fixed set.
  components::fsm_conditions::Deps guard_deps{.pool = *h.pool, .field_by_alias = std::move(fields)};
  // One reader for each document entity, stored under the entity's name. The user id travels with
  // the document id, so the client knows for whom it reads.
  for (const auto& [entity, client] : h.deps->clients.document_entity_clients)
    guard_deps.document_clients[entity] = [client](std::uint64_t id, std::uint64_t user_id) {
      return client->GetObject(id, user_id);
    };
  guard_deps.get_container = middleware::deps::ContainerReader(h.documents);
  guard_deps.get_top_parent_id = middleware::deps::TopParents(h.documents);
  guard_deps.fulfilment_refs = middleware::deps::FulfilmentRefs(h.deps->clients.refs);
  auto guards = std::make_shared<const components::fsm_conditions::Deps>(std::move(guard_deps));
  // Binding has to come before the two checks below: both read the same h.conditions and would
  // otherwise judge a catalogue whose guards are not bound yet.
  if (auto bound = components::fsm_conditions::BindAll(*h.conditions, guards); !bound)
    logger::Fatal(bound.error().Text());
  // h and the bound conditions share this object, so other start-up steps can reach the same guard
  // dependencies.
  h.guards = guards;
  h.deps->conditions = h.conditions;
  if (auto all = components::fsm_conditions::CheckBound(*h.conditions); !all) logger::Fatal(all.error().Text());
  // A contract move whose guard the catalogue lacks is refused, so such a move could never be
  // taken: start-up stops and names the guards instead.
  if (auto known =
          lib::contract::CheckGuards(lib::contract::FromCatalogue<components::event_lib::Conditions>(h.conditions));
      !known)
    logger::Fatal(known.error().Text());
  // The task engine before anything is served.
  h.deps->tasks = BuildTaskEngine(h);
  // Reads the clients from h.deps because the local variable was moved into it above.
  h.deps->widgets = BuildWidgets(*h.pool, h.deps->clients, h.config.general);
  // The services get the clients of the services they call (counters call the calendar).
  h.services = services::launcher::Start(ServiceRows(h), {.server = {.notifier = h.notifier}});
  // The templates parse against the filters and the tag, so those come first.
  auto filters = filters::Filters(ids);
  auto tags = filters::InitTags();
  // Used twice: its page values become globals of every template, and its version goes into the
  // start message.
  const middleware::version::Assets assets = middleware::version::InitVersion();
  // An unset TEMPLATE passes an empty path; a set that then fails to load ends start-up through
  // OrDie.
  const char* templates = std::getenv("TEMPLATE");
  auto set = OrDie(diverere::render::TemplateSet::Load(templates ? templates : "", {filters, tags}));
  // Fills the pointer left null when the dependencies were made. From here on pages can be
  // rendered, and the const object can be shared between requests.
  h.deps->site = std::make_shared<const diverere::render::Site>(
      diverere::render::Site{.templates = std::move(set), .globals = assets.PageValues()});
  logger::Printf("\n\nApplication {} running...", assets.version);
  return h;
}

// The locals here carry the whole process: the application works on handles.deps, and the
// integration workers belong to a local as well, so both must last until Run returns.
int Serve() {
  Handles handles = StartUp();
  const Config& config = handles.config;

  // The integration message log's sending workers and event relay; the pages send and
  // refresh through them.
  auto integration = StartIntegration(handles);
  // Set before BuildApp is given the dependencies, so the pages find the sender and the polls from
  // the first request on.
  handles.deps->integration_sender = integration->sender;
  handles.deps->integration_polls = integration->polls;
  diverere::App app = BuildApp(*handles.deps, {.mass_action_limit = OrDie(config.MassActionLimit())});
  // Holds its own shared pointer to the notifier, since the watchdog thread and the panic handler
  // both keep a copy of this function.
  auto Notify = [notifier = handles.notifier](int level, const std::string& info, const nlohmann::json& data) {
    notifier->Notify(level, info, data);
  };
  // Per-path statistics cost a lock per request; the diagnostics listener shows them when on.
  app.CollectStats(false);

  // A detached thread, so a blocking diagnostics listener does not hold up the main one. Address
  // and statistics are captured by value and not by reference to locals.
  std::thread([address = config.DiagnosticsAddress(), stats = app.Stats()] {
    RunDiagnostics(address, stats);
  }).detach();
  // StartUp has already accepted these options; they are read again because the body budget and
  // the listener need the full set.
  auto options = config.HttpOptions();
  if (!options) logger::Fatal(options.error().Text());
  auto watchdog = std::make_shared<Watchdog>(ProcessSampler(options->body_budget), Notify, Watchdog::Timing{});
  // The lambda shares ownership of the watchdog, which therefore lives as long as its detached
  // thread and not just as long as this function.
  std::thread([watchdog] { watchdog->Run(); }).detach();

  // Installed before Run, so the first request is already covered.
  app.PanicHandler = MakePanicHandler(Notify);

  // Blocks while the server is listening. Getting past it means that serving has ended, which is
  // reported as exit code 1 and not as success.
  app.Run(config.ListenAddress(), *options);
  return 1;
}

}  // namespace server
