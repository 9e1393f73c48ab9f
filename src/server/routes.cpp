/*
 * Assembles the web application and the table of back-end services. BuildApp configures a router,
 * wraps it with the access guards and lets RegisterRoutes mount the middleware and the
 * controllers' rows. ServiceRows reads and checks the settings the services need and returns one
 * launcher row per service, whose closure holds the handles and calls that service's InitServer
 * when it is given a listener. A setting that fails its check stops the program while the table is
 * being built, before the caller has a table to start from.
 */
#include <cstdlib>
#include <memory>
#include <string_view>

#include "controller/approval/approval.h"
#include "controller/bridge/bridge.h"
#include "controller/business_logs/business_logs.h"
#include "controller/classifiers/classifiers.h"
#include "controller/commission/commission.h"
#include "controller/contracts/contracts.h"
#include "controller/reports/reports.h"
#include "controller/common/common.h"
#include "controller/common/header.h"
#include "controller/configurator/root/root.h"
#include "components/criteria/criteria.h"
#include "components/procedure/documents/documents.h"
#include "controller/criteria/criteria.h"
#include "controller/demands/demands.h"
#include "controller/doc_containers/doc_containers.h"
#include "controller/procedure/procedure.h"
#include "controller/registry/contracts/integration/eis/eis.h"
#include "controller/registry/procedure/integration/eis/eis.h"
#include "controller/registry/procedure/integration/sb_ast/sb_ast.h"
#include "controller/registry/registry.h"
#include "controller/password/password.h"
#include "controller/storage/storage.h"
#include "controller/tasks/tasks.h"
#include "controller/testform/testform.h"
#include "controller/personal/personal.h"
#include "controller/notifications/notifications.h"
#include "controller/workgroup/workgroup.h"
#include "controller/xhr/xhr.h"
#include "controller/widgets/widgets.h"
#include "middleware/authentication/authentication.h"
#include "lib/procedure/meta/element/element.h"
#include "middleware/log/log.h"
#include "server/integration.h"
#include "server/integration_runner.h"
#include "server/startup.h"
#include "server/tasks.h"
#include "server/workgroups.h"
#include "platform/logger/log.h"
#include "services/accesslogs/server.h"
#include "services/approval/init/init.h"
#include "middleware/deps/readers.h"
#include "services/approval_object/server.h"
#include "lib/contract/states.h"
#include "services/contract/server.h"
#include "services/report/server/server.h"
#include "services/auth/server.h"
#include "services/calendar/server.h"
#include "services/commission/server.h"
#include "services/counteragent/server.h"
#include "services/configurator/server.h"
#include "services/currency/cbr.h"
#include "services/currency/server.h"
#include "server/filters/filters.h"
#include "server/handover.h"
#include "services/demands/server.h"
#include "services/docx/context.h"
#include "services/docx/readers.h"
#include "services/docx/server.h"
#include "services/procedure/client.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "services/elements/server.h"
#include "services/gogpz/server.h"
#include "services/integration/server.h"
#include "services/organization_structure/server.h"
#include "services/passport/server.h"
#include "services/references/server.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/front_registry/server.h"
#include "services/personal_settings/init/init.h"
#include "services/personal_tasks/init/init.h"
#include "services/rights/server.h"
#include "services/specification/server.h"
#include "services/storage/server.h"
#include "services/subdivisions/server.h"
#include "services/users/server.h"
#include "services/users_classifiers/readers.h"
#include "services/users_classifiers/server.h"
#include "services/password/server.h"
#include "services/counters/server.h"

namespace server {

// The session middleware first, so the access log and the guards see the user; then each
// controller package's rows in the fixed order of the packages, and the relay last.
void RegisterRoutes(diverere::App& app, const middleware::deps::Deps& deps, const RouteOptions& options) {
  app.Use(middleware::authentication::Auth(deps.clients.auth));
  // Without an access log the middleware is left out altogether, and requests pass from the
  // session middleware straight to the routes.
  if (deps.access_log) app.Use(middleware::log::AccessLog::Middleware(deps.access_log));
  // The pages that wait for the integration service and the bridge get them here.
  auto integration = NewIntegrationPages(deps.clients.integration, deps.clients.bridge);
  // The mapper is set before integration.onec is handed to the contract routes below, so they
  // receive it with the mapper in place.
  SetOnecMapper(integration.onec, deps);
  // Every page of one document carries the same header.
  controller::common::DocumentGUIData header({
      .demands = deps.clients.demands,
      .contracts = deps.clients.contract,
      .ids = deps.ids,
  });
  app.Add(controller::commission::Routes(deps));
  app.Add(controller::common::Routes(deps));
  // The exchange, contract type, schema and catalog pages come from the integration bundle made
  // above. The handover takes its groups, tasks and notifier from deps, while its JobWorker is
  // created here and handed to nothing else.
  app.Add(controller::configurator::root::Route(
      deps, {.exchange = integration.exchange,
             .integration = integration.contract_types,
             .schemas = integration.schemas,
             .task_templates = TaskTemplates(deps.tasks),
             .catalogs = integration.catalogs,
             .user_handover = UserHandover({.groups = deps.work_groups,
                                            .tasks = deps.tasks,
                                            .notifier = deps.notifier,
                                            .worker = std::make_shared<JobWorker>()})}));
  app.Add(controller::contracts::Routes(deps, ContractWorkGroups(deps.work_groups), integration.onec));
  app.Add(controller::classifiers::Routes(deps));
  app.Add(controller::criteria::Routes(deps));
  app.Add(controller::notifications::Routes(deps));
  app.Add(controller::personal::Routes(deps));
  app.Add(controller::tasks::Route(deps, header));
  app.Add(controller::procedure::Routes(deps));
  // The procedure's portal and trading-platform pages and the contract's portal pages are
  // mounted under their registries.
  namespace procedure_integration = controller::registry::procedure::integration;
  // Both registries draw on integration.sb_ast: the contracts' portal pages take just its
  // GetSchema, the trading-platform pages take the whole value.
  app.Add(controller::registry::Route(
      deps, nullptr,
      {.contracts_integration =
           controller::registry::contracts::integration::eis::Route(deps, {.GetSchema = integration.sb_ast.GetSchema}),
       .procedure_integration =
           procedure_integration::eis::Route(deps, header, procedure_integration::eis::ServedHandles(deps)),
       .procedure_trading_platform = procedure_integration::sb_ast::Route(deps, header, integration.sb_ast)}));
  app.Add(controller::business_logs::Route(deps, {.header = header}));
  // The mass action limit goes both here and to the approval routes, so a change in the options
  // reaches the two packages together.
  app.Add(controller::xhr::Routes(deps, options.mass_action_limit));
  app.Add(controller::approval::Routes(
      deps, {.header = header, .conditions = deps.conditions, .mass_action_limit = options.mass_action_limit}));
  app.Add(controller::storage::Routes(deps));
  app.Add(controller::password::Routes(deps));
  app.Add(controller::widgets::Routes(deps));
  app.Add(controller::reports::Route(deps));
  app.Add(controller::demands::Routes(deps));
  app.Add(controller::workgroup::Route(deps, header));
  app.Add(controller::doc_containers::Routes(deps, header));
  app.Add(controller::testform::Routes(deps));
  // The relay comes after the controllers' rows.
  app.Add(controller::bridge::Routes(deps));
}

diverere::App BuildApp(const middleware::deps::Deps& deps, const RouteOptions& options) {
  // The router is configured completely before it moves into the app; once it has moved, a change
  // to r would no longer reach the app's routes.
  router::Router r;
  r.redirect_trailing_slash = true;
  r.redirect_fixed_path = true;
  r.handle_method_not_allowed = true;
  diverere::App app(std::move(r), middleware::authentication::Guards({.checker = deps.rights, .ids = deps.ids}));
  app.SetSite(deps.site);
  RegisterRoutes(app, deps, options);
  return app;
}

// The services in their start order. Each row keeps its number, so the log lines stay comparable
// between versions; a service starts after the ones it calls at start-up (counters ask the
// calendar).
std::vector<services::launcher::Row> ServiceRows(const Handles& h) {
  // A row holds the service's number, its name, a flag that makes start-up wait until the service
  // serves, and the function that starts it on a listener. Only elements (3), users-classifiers
  // (4) and users (6) set the flag. The closures capture by value, never by reference to a local,
  // because they run after this function has returned.
  std::vector<services::launcher::Row> rows;
  // Redis() returns a callable that opens the store, so auth receives the opener and not a
  // connection. The store it names is "passport", although the passport service in the next row is
  // given the pool alone.
  rows.push_back(
      {1, "auth", false, [pool = *h.pool, redis = h.provider->Redis("passport")](lib::rpc::Listener& l, const auto& o) {
         services::auth::InitServer(pool, redis, l, o);
       }});
  // This is the plain form of a row: a service that needs nothing but the database captures the
  // pool and passes it on with the listener and the options.
  rows.push_back({2, "passport", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::passport::InitServer(pool, l, o);
                  }});
  // Start-up waits until the field library serves before going on. The lot-access check reads
  // lots from the procedure back end, with the ids scrambled as the back end expects them.
  lib::procedure::meta::element::LotLoader lots;
  // Without a procedure client lots stays an empty loader, and the elements service still gets its
  // row.
  if (auto procedures = h.deps->clients.procedure) lots = services::procedure::LotReader(procedures, h.deps->ids);
  auto salt = h.config.ElementsSalt();
  if (!salt) logger::Fatal(salt.error().Text());
  // getenv returns null when TEMPLATE is unset; the row below replaces that with an empty string,
  // so the null pointer never reaches the handles.
  const char* templates = std::getenv("TEMPLATE");
  auto list_items = services::users_classifiers::ListItems(h.deps->clients.users_classifiers);
  // list_items and lots are moved into this row's handles, so neither can be used further down.
  rows.push_back({3, "elements", true,
                  [handles = services::elements::Handles{.pool = *h.pool,
                                                         .salt = *salt,
                                                         .templates = templates ? templates : "",
                                                         .counteragents = h.deps->clients.counteragent,
                                                         .list_items = std::move(list_items),
                                                         .lots = std::move(lots),
                                                         .loaders = h.deps->loader_hooks}](
                      lib::rpc::Listener& l, const auto& o) { services::elements::InitServer(handles, l, o); }});
  // Start-up waits until the list classifiers serve, as the field library reads their items.
  rows.push_back({4, "users-classifiers", true, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::users_classifiers::InitServer(pool, l, o);
                  }});
  rows.push_back({5, "access-logs", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::accesslogs::InitServer(pool, l, o);
                  }});
  // Start-up waits until the users service serves before going on.
  rows.push_back({6, "users", true,
                  [pool = *h.pool](lib::rpc::Listener& l, const auto& o) { services::users::InitServer(pool, l, o); }});
  rows.push_back(
      {7, "calendar", false, [](lib::rpc::Listener& l, const auto& o) { services::calendar::InitServer(l, o); }});
  // The links and the file settings are dereferenced while the row is built, so both must already
  // be present in the handles. The "storage-server" setting is read again for docx-builder's fetch
  // options, which keeps the two services on one address.
  rows.push_back({8, "storage", false,
                  [handles = services::storage::Handles{.pool = *h.pool,
                                                        .firer = h.firer,
                                                        .links = *h.links,
                                                        .settings = *h.files,
                                                        .server_addr = h.config.General("storage-server")}](
                      lib::rpc::Listener& l, const auto& o) { services::storage::InitServer(handles, l, o); }});
  // The route designer's store works on a pool of its own.
  auto approval_info = ConnectString(h.config.database);
  if (!approval_info) logger::Fatal(approval_info.error().Text());
  // The connection string is built from the same database section as the server's main pool, so
  // the separate pool reaches the same database.
  auto approval_pool = services::approval::init::OpenPool(*approval_info);
  if (!approval_pool) logger::Fatal("approval: cannot open the route store's pool: " + approval_pool.error().Text());
  // The opened pool moves into the closure, which leaves approval_pool spent after this row.
  rows.push_back({9, "approval", false, [pool = std::move(*approval_pool)](lib::rpc::Listener& l, const auto& o) {
                    services::approval::init::InitServer(pool, l, o);
                  }});
  // The comment field falls back to the service's own default when the setting is absent. The
  // condition catalogue passed here also feeds the contract and demands rows, and the guards also
  // go to gogpz, so a change to either affects those services too.
  rows.push_back({10, "approval-object", false,
                  [handles = services::approval_object::Handles{
                       .pool = *h.pool,
                       .calendar = h.deps->clients.calendar,
                       .firer = h.firer,
                       .executor = h.events_executor,
                       .comment_field =
                           h.config.General("approval-comment-field", services::approval_object::kDefaultCommentField),
                       .conditions = h.conditions,
                       .guards = h.guards,
                       .work_group = ApprovalWorkGroup(h.work_groups),
                       .top_parent = middleware::deps::TopParents(h.documents)}](lib::rpc::Listener& l, const auto& o) {
                    services::approval_object::InitServer(handles, l, o);
                  }});
  rows.push_back(
      {11, "configurator", false,
       [handles =
            services::configurator::Handles{
                .pool = *h.pool, .ids = h.deps->ids, .append_by_refs = ConfiguratorAppendByRefs(h.work_groups)}](
           lib::rpc::Listener& l, const auto& o) { services::configurator::InitServer(handles, l, o); }});
  // JobScheduler(h) is evaluated while the table is built, so its fatal setting errors appear
  // before any row can run. The jobs themselves start later, when the scheduler it returned is
  // called. The firer is dereferenced here, unlike in the other rows, so it must be present.
  rows.push_back({12, "counters", false,
                  [pool = *h.pool, firer = *h.firer, calendar = h.deps->clients.calendar, scheduler = JobScheduler(h)](
                      lib::rpc::Listener& l, const auto& o) {
                    services::counters::InitServer({pool, firer, calendar}, scheduler, l, o);
                  }});
  // Limits are read and checked ahead of the row because its handles dereference the results, and
  // a failed result has no value to give. The later limits in this function follow the same order.
  auto registry_rows = h.config.RegistryRowsLimit();
  if (!registry_rows) logger::Fatal(registry_rows.error().Text());
  auto registry_timeout = h.config.RegistryStatementTimeout();
  if (!registry_timeout) logger::Fatal(registry_timeout.error().Text());
  // The library is the client of the elements service, whose row 3 comes earlier and makes
  // start-up wait until it serves.
  rows.push_back({13, "front-registry", false,
                  [handles = services::front_registry::Handles{.pool = *h.pool,
                                                               .library = h.deps->clients.elements,
                                                               .limits = {.rows = *registry_rows,
                                                                          .statement_timeout = *registry_timeout}}](
                      lib::rpc::Listener& l, const auto& o) { services::front_registry::InitServer(handles, l, o); }});
  // The Redis store "personal-settings" is handed over unopened: the service never uses it.
  rows.push_back(
      {14, "personal-settings", false,
       [handles = services::personal_settings::Handles{
            .pool = *h.pool,
            .redis = [provider = h.provider] { return provider->Redis("personal-settings")(); },
            .ids = h.deps->ids,
            .prepare = services::front_registry::filters2::PrepareParams}](lib::rpc::Listener& l, const auto& o) {
         services::personal_settings::init::InitServer(handles, l, o);
       }});
  // The lots come from the procedure_lot client, a separate field of the dependency record from
  // the procedure client that the elements, docx-builder and commission rows use.
  rows.push_back(
      {15, "personal-tasks", false,
       [handles =
            services::personal_tasks::Handles{
                .pool = *h.pool, .tasks = h.deps->tasks, .lots = h.deps->clients.procedure_lot, .ids = h.deps->ids}](
           lib::rpc::Listener& l, const auto& o) { services::personal_tasks::init::InitServer(handles, l, o); }});
  rows.push_back({16, "organization-structure", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::organization_structure::InitServer(pool, l, o);
                  }});
  rows.push_back({17, "subdivisions", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::subdivisions::InitServer(pool, l, o);
                  }});
  // The mail options pair the "sendmail" queue with the public address, which falls back to
  // kDefaultPublicUrl when "public-url" is not configured.
  rows.push_back({18, "password", false,
                  [pool = *h.pool, mail =
                                       services::password::ResetMailOptions{
                                           h.provider->RedisMQ("sendmail"),
                                           h.config.General("public-url", services::password::kDefaultPublicUrl)}](
                      lib::rpc::Listener& l, const auto& o) { services::password::InitServer(pool, mail, l, o); }});
  rows.push_back({19, "rights", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::rights::InitServer(pool, l, o);
                  }});
  // From here to the docx-builder row the service's handles are filled field by field and then
  // moved into the row, so anything added to docx has to be set before that row.
  auto docx_settings = h.config.DocxSettings();
  if (!docx_settings) logger::Fatal(docx_settings.error().Text());
  services::docx::Handles docx;
  docx.fetch.storage_server = h.config.General("storage-server");
  // The scheme defaults to https; the storage server and the CA file are read without a default.
  docx.fetch.scheme = h.config.General("storage-scheme", "https");
  docx.fetch.ca_file = h.config.General("docx-ca-file");
  docx.engine = *docx_settings;
  // The hook extends the template set it is given in place. The filters need the ids, which is why
  // the closure captures them; the tags need nothing but the set.
  docx.extend = [ids = h.deps->ids](tmpl::Set& set) {
    server::filters::RegisterFilters(set, ids);
    server::filters::RegisterTags(set);
  };
  // This closure and the document reader below each hold a copy of the same client table, so an
  // entity accepted here is also found there. The table is keyed by std::string, hence the
  // conversion of the view.
  docx.sources.knows = [clients = h.deps->clients.document_entity_clients](std::string_view entity) {
    return clients.contains(std::string(entity));
  };
  // The entity name picks the client, and just the user's id is passed on from the user. With id
  // 15 and UserID 7, a known entity leads to GetObject(15, 7); an entity missing from the table
  // gives kInvalid with kNoDocumentClient, and no client is called.
  docx.sources.document = [clients = h.deps->clients.document_entity_clients](
                              std::string_view entity, std::uint64_t id,
                              const lib::auth::User& user) -> base::Result<lib::procedure::ApprovalEntity> {
    auto it = clients.find(std::string(entity));
    if (it == clients.end()) return base::Fail(base::Code::kInvalid, std::string(services::docx::kNoDocumentClient));
    return it->second->GetObject(id, user.UserID);
  };
  auto owners = h.config.DocxOwnersApproval();
  if (!owners) logger::Fatal(owners.error().Text());
  // SourcesOver fills the context from the service clients, and the assignments after it add the
  // parts that come from the handles and the configuration. They must all be made before the
  // context moves into ContextSources below.
  auto context = services::docx::SourcesOver({.approvals = h.deps->clients.approval_object,
                                              .procedures = h.deps->clients.procedure,
                                              .refs = h.deps->clients.refs,
                                              .configurator = h.deps->clients.configurator,
                                              .passport = h.deps->clients.passport,
                                              .containers = components::procedure::documents::Store(*h.pool)});
  // This copies the reader assigned above, so that assignment has to come first. Sharing it gives
  // the template context the same client table and the same error for an unknown entity.
  context.document = docx.sources.document;
  context.workgroup_users = DocxWorkGroupUsers(h.work_groups);
  docx.sources.workgroup = DocxWorkGroup(h.work_groups);
  // The owners setting was checked above and is not read again, so its value can be moved out.
  context.owners = std::move(*owners);
  context.ids = h.deps->ids;
  // The environment and the sources inside it are const and held by shared pointers, so copies of
  // the handles refer to one read-only set. The context is spent after this statement.
  docx.env = std::make_shared<const services::docx::GettersEnv>(services::docx::GettersEnv{
      .storage_dir = h.files->storage_dir,
      .ids = h.deps->ids,
      .sources = std::make_shared<const services::docx::ContextSources>(std::move(context))});
  // The commission is read through the configurator's client, despite the field's name; the
  // commission client supplies the session on the next line.
  docx.sources.commission = services::docx::CommissionReader(h.deps->clients.configurator);
  docx.sources.session = services::docx::SessionReader(h.deps->clients.commission);
  // Scores are only read here, so no firer announces changes.
  docx.sources.lot = services::docx::LotReader(
      h.deps->clients.procedure, std::make_shared<const components::criteria::Store>(*h.pool, std::nullopt),
      h.deps->clients.storage, h.deps->ids);
  // The handles are complete at this point, and the move leaves the local docx spent.
  rows.push_back({20, "docx-builder", false, [handles = std::move(docx)](lib::rpc::Listener& l, const auto& o) {
                    services::docx::InitServer(handles, l, o);
                  }});
  rows.push_back({21, "currency", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::currency::InitServer(pool, l, o);
                  }});
  rows.push_back({22, "counteragent", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::counteragent::InitServer(pool, l, o);
                  }});
  rows.push_back({23, "integration", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::integration::InitServer(pool, l, o);
                  }});
  auto stages_limit = h.config.ContractStagesLimit();
  if (!stages_limit) logger::Fatal(stages_limit.error().Text());
  // FromCatalogue derives the contract's guards from the shared condition catalogue, with the
  // template argument naming the catalogue's type. The contract service therefore gets no
  // catalogue of its own, and a condition changed there changes for contracts as well.
  rows.push_back({24, "contract", false,
                  [handles = services::contract::Handles{
                       .pool = *h.pool,
                       .firer = h.firer,
                       .guards = lib::contract::FromCatalogue<components::event_lib::Conditions>(h.conditions),
                       .stages_limit = *stages_limit}](lib::rpc::Listener& l, const auto& o) {
                    services::contract::InitServer(handles, l, o);
                  }});
  // This service takes two firers, commission_firer and the general firer that other rows also
  // receive. They are separate handles, so each must stay with its own field.
  rows.push_back({25, "commission", false,
                  [handles = services::commission::Handles{.pool = *h.pool,
                                                           .ids = h.deps->ids,
                                                           .procedures = h.deps->clients.procedure,
                                                           .configurator = h.deps->clients.configurator,
                                                           .elements = h.deps->clients.elements,
                                                           .commission_firer = h.commission_firer,
                                                           .firer = h.firer}](lib::rpc::Listener& l, const auto& o) {
                    services::commission::InitServer(handles, l, o);
                  }});
  rows.push_back({26, "reports", false, [pool = *h.pool](lib::rpc::Listener& l, const auto& o) {
                    services::report::server::InitServer(pool, l, o);
                  }});
  rows.push_back({27, "references", false,
                  [handles = services::references::Handles{.pool = *h.pool, .ids = h.deps->ids}](
                      lib::rpc::Listener& l, const auto& o) { services::references::InitServer(handles, l, o); }});
  // The line limit is checked before the specification handles read it. That row shares the events
  // executor with approval-object but, unlike it, is given no firer.
  auto lines_limit = h.config.SpecificationLinesLimit();
  if (!lines_limit) logger::Fatal(lines_limit.error().Text());
  rows.push_back({28, "specification", false,
                  [handles =
                       services::specification::Handles{
                           .pool = *h.pool, .lines_limit = *lines_limit, .executor = h.events_executor}](
                      lib::rpc::Listener& l, const auto& o) { services::specification::InitServer(handles, l, o); }});
  // The demand moves run the catalogue's guards; a transition naming a condition the
  // catalogue lacks would pass unguarded, so start-up stops instead.
  if (auto known = components::procedure::demand_guards::CheckAliases(*h.conditions); !known)
    logger::Fatal(known.error().Text());
  auto pick_limit = h.config.ConsolidationPickLimit();
  if (!pick_limit) logger::Fatal(pick_limit.error().Text());
  // The guards are built from the same h.conditions whose aliases were checked just above. The
  // check covers them only as long as both calls use one catalogue.
  rows.push_back({29, "demands", false,
                  [handles = services::demands::Handles{
                       .pool = *h.pool,
                       .firer = h.firer,
                       .guards = components::procedure::demand_guards::FromCatalogue(h.conditions),
                       .pick_limit = *pick_limit,
                       .append_by_refs = DemandsAppendByRefs(h.work_groups)}](lib::rpc::Listener& l, const auto& o) {
                    services::demands::InitServer(handles, l, o);
                  }});
  // This check takes no arguments, so it does not look at the h.guards value handed to the row
  // below. A failure stops start-up before the last row is added.
  if (auto known = services::gogpz::CheckGuards(); !known) logger::Fatal(known.error().Text());
  rows.push_back({30, "gogpz", false,
                  [handles = services::gogpz::Handles{.pool = *h.pool, .guards = h.guards}](
                      lib::rpc::Listener& l, const auto& o) { services::gogpz::InitServer(handles, l, o); }});
  // The numbers run from 1 to 30 without gaps and match the order of the rows. No service has been
  // started yet: that happens when the caller runs the rows' functions.
  return rows;
}

}  // namespace server
