/*
 * Builds the record of service clients that the application is given at start-up, and adapts the
 * demands client to the document-client interface. BuildClients fills one Clients value in
 * dependency order: a client that others take, such as the configurator, comes before them.
 * Adapters over some of the clients are entered in a map from entity name to document client.
 * Without an id scrambler the commission, gpz and procedure clients stay null, and the gpz and
 * procedure entity names are missing from the map.
 */
#include "middleware/deps/deps.h"

#include <utility>

#include "lib/business_events/event.h"

#include "lib/rpc/client.h"

namespace middleware::deps {

base::Result<Clients> BuildClients(const lib::discovery::Locator& locator, const Keys& keys,
                                   const lib::rpc::client::Options& options, const Backend& backend) {
  Clients c;
  auto auth =
      services::auth::Client::New(keys.app_key, keys.cookie_hash_key, lib::rpc::client::New("auth", locator, options));
  // A failed auth client ends the build at once; the partly filled record is dropped and the
  // caller gets the error alone.
  if (!auth) return std::unexpected(auth.error());
  c.auth = *auth;
  c.access_logs =
      std::make_shared<const services::accesslogs::Client>(lib::rpc::client::New("access-logs", locator, options));
  c.calendar = std::make_shared<const services::calendar::Client>(lib::rpc::client::New("calendar", locator, options));
  // The optional scrambler is passed as it is, so this client exists even without one, unlike
  // commission below.
  c.configurator = std::make_shared<const services::configurator::Client>(
      lib::rpc::client::New("configurator", locator, options), keys.ids);
  if (keys.ids)
    c.commission = std::make_shared<const services::commission::Client>(
        lib::rpc::client::New("commission", locator, options), *keys.ids, c.configurator);
  // The route-start form lists the document's closed sessions and the organisation's active
  // commissions, and finds a container's owner.
  services::approval_object::FormSources form{.ids = keys.ids, .top_parent = keys.top_parent};
  // The lambda holds its own shared pointer to the configurator rather than a reference to c,
  // because the callback is handed on to a client that outlives this function.
  form.commissions = [conf = c.configurator](const lib::auth::User& user) {
    return conf->ListCommissions(user, false);
  };
  // The commission client may be null here, so its hook is set only when there is one to call.
  if (c.commission) form.inactive_sessions = services::commission::InactiveSessions(c.commission);
  c.approval_object = std::make_shared<const services::approval_object::Client>(
      lib::rpc::client::New("approval-object", locator, options), std::move(form));
  c.contract = std::make_shared<const services::contract::Client>(lib::rpc::client::New("contract", locator, options));
  auto contract_objects = std::make_shared<ContractObjects>(c.contract);
  // One adapter serves the four names, so looking up contract or contract_payments gives the same
  // object.
  for (const char* entity : {"contract", "contract_shipments", "contract_payments", "contract_fulfilment"})
    c.document_entity_clients[entity] = contract_objects;
  c.counteragent =
      std::make_shared<const services::counteragent::Client>(lib::rpc::client::New("counteragent", locator, options));
  c.currency = std::make_shared<const services::currency::Client>(lib::rpc::client::New("currency", locator, options));
  c.demands = std::make_shared<const services::demands::Client>(lib::rpc::client::New("demands", locator, options));
  auto demand_objects = std::make_shared<DemandObjects>(c.demands);
  for (const char* entity : {"demand", "demands", "demand_item"}) c.document_entity_clients[entity] = demand_objects;
  c.elements = std::make_shared<const services::elements::Client>(lib::rpc::client::New("elements", locator, options));
  c.front_registry = std::make_shared<const services::front_registry::Client>(
      lib::rpc::client::New("front-registry", locator, options));
  c.password = std::make_shared<const services::password::Client>(keys.app_key,
                                                                  lib::rpc::client::New("password", locator, options));
  c.passport = std::make_shared<const services::passport::Client>(lib::rpc::client::New("passport", locator, options));
  c.personal_settings = std::make_shared<const services::personal_settings::Client>(
      lib::rpc::client::New("personal-settings", locator, options));
  c.personal_tasks = std::make_shared<const services::personal_tasks::Client>(
      lib::rpc::client::New("personal-tasks", locator, options));
  c.refs = std::make_shared<const services::references::Client>(lib::rpc::client::New("references", locator, options));
  c.reports = std::make_shared<const services::report::Client>(lib::rpc::client::New("reports", locator, options));
  // Two sources are joined here: the RPC client and a client for the docx host. The latter takes
  // its time limits from backend.http but has an answer cap of its own, 64 << 20 = 67,108,864
  // bytes.
  c.docx = std::make_shared<const services::docx::Client>(
      lib::rpc::client::New("docx-builder", locator, options),
      std::make_shared<const services::docx::PHPClient>(
          locator, backend.docx_host,
          services::docx::PHPClient::Options{.connect_timeout = backend.http.connect_timeout,
                                             .timeout = backend.http.timeout,
                                             .max_answer = std::size_t{64} << 20}));
  c.rights = std::make_shared<const services::rights::Client>(lib::rpc::client::New("rights", locator, options));
  c.integration =
      std::make_shared<const services::integration::Client>(lib::rpc::client::New("integration", locator, options));
  c.specification =
      std::make_shared<const services::specification::Client>(lib::rpc::client::New("specification", locator, options));
  c.storage =
      std::make_shared<const services::storage::Client>(lib::rpc::client::New("storage", locator, options), keys.files);
  c.subdivisions =
      std::make_shared<const services::subdivisions::Client>(lib::rpc::client::New("subdivisions", locator, options));
  c.users = std::make_shared<const services::users::Client>(lib::rpc::client::New("users", locator, options));
  c.users_classifiers = std::make_shared<const services::users_classifiers::Client>(
      lib::rpc::client::New("users-classifiers", locator, options));
  // The bridge client takes the locator and notifier directly instead of an RPC client, and it is
  // built with or without a scrambler.
  c.bridge = std::make_shared<const services::integration::bridge::Client>(locator, options.notifier, backend.bridge);
  // These clients need a scrambler, so their names enter the map only with one: it then holds 15
  // entries, against the 7 for contracts and demands without it.
  if (keys.ids) {
    using lib::backend::Family;
    using lib::backend::Transport;
    c.gpz = std::make_shared<const services::gpz::client::Client>(
        std::make_shared<const Transport>(locator, Family::kPlan, backend.gpz_host, backend.http), *keys.ids);
    auto gpz_objects = std::make_shared<BackendObjects<services::gpz::client::Client>>(c.gpz);
    for (const char* entity : {"gpz", "gpz_eis", "gpz_item"}) c.document_entity_clients[entity] = gpz_objects;
    // The three procedure clients share this one back end and so its transport.
    auto procedures = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const Transport>(locator, Family::kProcedure, backend.procedure_host, backend.http),
        *keys.ids);
    c.procedure = std::make_shared<const services::procedure::Client>(procedures);
    c.procedure_lot = std::make_shared<const services::procedure::LotClient>(procedures);
    c.procedure_proposal = std::make_shared<const services::procedure::ProposalClient>(procedures);
    auto procedure_objects = std::make_shared<BackendObjects<services::procedure::Client>>(c.procedure);
    // The names lots and proposal lead to the general procedure client; the lot and proposal
    // clients are reached under procedure_lot and procedure_proposal.
    for (const char* entity : {"procedure", "lots", "proposal"}) c.document_entity_clients[entity] = procedure_objects;
    c.document_entity_clients["procedure_lot"] =
        std::make_shared<BackendObjects<services::procedure::LotClient>>(c.procedure_lot);
    c.document_entity_clients["procedure_proposal"] =
        std::make_shared<BackendObjects<services::procedure::ProposalClient>>(c.procedure_proposal);
  }
  return c;
}

base::Result<lib::procedure::ApprovalEntity> DemandObjects::GetObject(std::uint64_t id, std::uint64_t user_id,
                                                                      std::initializer_list<bool> flags) const {
  // An initializer_list does not own its elements, so flags may be relied on only until this call
  // returns.
  return demands_->GetObject(id, user_id, flags);
}

base::Result<> DemandObjects::MoveObjectState(const std::any& e, std::uint64_t id) const {
  // The any must hold an Event itself: a pointer to one or a shared_ptr is a different type, gives
  // null here and is refused as kInvalid. The resulting pointer refers into e, so it is valid only
  // while e is.
  const auto* event = std::any_cast<lib::business_events::Event>(&e);
  if (event == nullptr) return base::Fail(base::Code::kInvalid, "MoveObjectState: e is not *event.Event");
  return demands_->MoveState(*event, id);
}

}  // namespace middleware::deps
