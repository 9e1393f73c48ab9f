#include "controller/registry/procedure/integration/eis/eis.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge_messages/response/readable_states.h"
#include "components/event_log/event_log.h"
#include "components/integration/formatter/any.h"
#include "components/integration/log.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/procedure/documents/documents.h"
#include "components/procedure/eis/eis.h"
#include "controller/criteria/pages.h"
#include "controller/registry/integration/messages.h"
#include "controller/registry/integration/numbers.h"
#include "diverere/tools/tools.h"
#include "helper/text.h"
#include "lib/files/file.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/tmpl/value.h"
#include "services/integration/bridge/client.h"
#include "services/integration/client.h"
#include "services/integration/formatter/directory.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"
#include "services/subdivisions/client.h"

namespace controller::registry::procedure::integration::eis {

namespace {

namespace render = middleware::render;
namespace ci = ::components::integration;
namespace pe = ::components::procedure::eis;
namespace documents = ::components::procedure::documents;
using lib::procedure::ApprovalEntity;
using lib::procedure::Lot;
using pe::PlanErrors;

constexpr std::uint64_t kShownFiles = 999;
using ci::kEIS;
constexpr std::string_view kSendPage = "/registry/procedure/integration/eis/";
constexpr std::string_view kProtocolPage = "/registry/procedure/integration/eis_protocol/";

struct Pages {
  std::shared_ptr<const services::procedure::Client> procedures;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> clients;
  std::shared_ptr<const services::storage::Client> storage;
  std::shared_ptr<ci::Sender> sender;
  std::shared_ptr<const ci::Polls> polls;
  std::optional<db::Pool> pool;
  std::optional<ci::Log> log;
  std::optional<documents::Store> store;
  std::shared_ptr<::components::event_log::Store> events;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  common::DocumentGUIData header;
  Handles handles;
  std::optional<pe::Sources> sources;

  std::uint64_t ID(const diverere::Context& c) const {
    return ids.DecryptURLUint(c.Request.Param("cryptId")).value_or(0);
  }

  // An entry of the event log; a failure is only printed.
  void Log(const lib::auth::User& user, std::string_view type, std::string_view object, std::uint64_t id,
           std::string_view comment, const std::vector<std::string>& tags) const {
    if (!events) return;
    if (auto done = events->LogAdd(user.OrganizationID, user.UserID, type, object, id, comment, tags, {}); !done)
      logger::Print(fmt::format("portal procedure pages log: {}", done.error().Text()));
  }

  // The procedure's own organisation: its schema, catalogs and token are the ones used. A
  // procedure the store does not hold is the user's, who read it.
  base::Result<std::uint64_t> Organisation(std::uint64_t procedure_id, const lib::auth::User& user) const {
    auto rows = db::Pool(*pool).Exec("SELECT organization_id FROM procedure_1.procedures WHERE id = $1",
                                     db::Args(procedure_id));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty()) return user.OrganizationID;
    std::uint64_t org = 0;
    if (auto read = lib::sql::Column((*rows)[0]["organization_id"], org); !read) return std::unexpected(read.error());
    return org;
  }

  pe::Sources SourcesOf(std::uint64_t organization_id) const {
    pe::Sources out = *sources;
    out.ctx.organization_id = organization_id;
    return out;
  }
};

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// The path's id as it came, re-escaped for a Location header or a link.
std::string Segment(const diverere::Context& c) { return helper::PercentEncode(c.Request.Param("cryptId"), "="); }

nlohmann::json MessageOf(const pe::Record& plan) {
  return nlohmann::json::parse(ci::formatter::ToJson(pe::Any::Of(plan)), nullptr, false);
}

base::Result<ci::PlanIntegrationMessage> Newest(const Pages& p, std::uint64_t id, std::string_view entity) {
  return registry::integration::NewestOnPortal(*p.log, id, entity);
}

tmpl::Value Row(const ci::PlanIntegrationMessage& r) { return registry::integration::MessageRow(r); }

tmpl::Value ErrorsOf(const PlanErrors& errors) { return registry::integration::Findings(errors); }

tmpl::Value Conf(const pe::Record& plan, std::uint64_t organization_id, std::string_view reason,
                 const std::vector<std::uint64_t>& selected) {
  const nlohmann::json message = MessageOf(plan);
  return tmpl::Value(tmpl::Map{{"Plan", tmpl::Value::From(message)},
                               {"PlanText", tmpl::Value(message.dump(2))},
                               {"OrganizationID", tmpl::Value(organization_id)},
                               {"UpdateReason", tmpl::Value(std::string(reason))},
                               {"SelectedFiles", tmpl::Value::From(selected)}});
}

// The chosen files among the listed ones, in the list's order, each once, with their download
// links; chosen ids the list does not hold are ignored.
base::Result<std::vector<ci::FileToSend>> Chosen(const lib::files::Files& listed,
                                                 const std::vector<std::uint64_t>& chosen, const lib::auth::User& user,
                                                 const Pages& p) {
  std::vector<ci::FileToSend> out;
  for (const auto& f : listed) {
    if (std::find(chosen.begin(), chosen.end(), f.ID) == chosen.end()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const ci::FileToSend& s) { return s.id == f.ID; })) continue;
    auto link = p.storage->GetFile(f.ID, user);
    if (!link) return std::unexpected(link.error());
    const auto meta = nlohmann::json::parse(f.Meta.empty() ? "{}" : f.Meta, nullptr, false);
    out.push_back(ci::FileToSend{.id = f.ID,
                                 .address = link->Url,
                                 .name = f.Name,
                                 .meta = meta.is_object() ? meta.dump() : "{}",
                                 .created_at = {}});
  }
  return out;
}

// Whether the request left the field's input empty: the number mapper reads nothing as 0,
// which a required number must not pass for.
bool PostedEmpty(const diverere::Context& c, const lib::vezede::Vezede& form, std::string_view name) {
  const auto* field = form.GetField(name);
  if (!field) return false;
  auto parsed = lib::vezede::ParseRequest(c.Request.HTTP);
  return !parsed || parsed->BodyFirst(field->HashName).empty();
}

base::Result<std::shared_ptr<const pe::Schema>> Schema(const Pages& p, std::uint64_t organization_id,
                                                       std::string_view name) {
  auto s = p.handles.GetSchema(organization_id, name);
  if (!s) return std::unexpected(::controller::registry::integration::SchemaFailure(name, s.error()));
  return std::make_shared<const pe::Schema>(std::move(*s));
}

ci::validator::PurchaseMethods MethodsOf(const Pages& p, std::uint64_t organization_id) {
  return [read = p.handles.PurchaseMethods, organization_id] { return read(organization_id); };
}

// The purchase message of the procedure for its organisation; the page's and the check's.
struct Built {
  std::uint64_t organization_id = 0;
  std::shared_ptr<const pe::Schema> schema;
  pe::Mapped mapped;
};

std::optional<Built> Build(diverere::Context& c, const lib::auth::User& user, const Pages& p, std::uint64_t id,
                           const ApprovalEntity& procedure) {
  auto org = p.Organisation(id, user);
  if (!org) {
    render::Error(c, org.error());
    return std::nullopt;
  }
  auto schema = Schema(p, *org, pe::kPurchaseNode);
  if (!schema) {
    render::Refusal(c, schema.error());
    return std::nullopt;
  }
  auto lots = p.procedures->GetLotList(id, user.UserID);
  if (!lots) {
    render::Error(c, lots.error());
    return std::nullopt;
  }
  Built out{.organization_id = *org, .schema = *schema, .mapped = {}};
  out.mapped = pe::MapProcedure(**schema, procedure, *lots, user, p.SourcesOf(*org));
  return out;
}

void Send(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  auto procedure = p.procedures->GetObject(id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  if (!procedure->HasAccess(kRight)) return Forbidden(c);
  auto links = controller::criteria::detail::Links(*procedure, Segment(c), c.Request.HTTP.path);
  auto xrefs = controller::criteria::detail::Refs(*procedure);
  auto built = Build(c, user, p, id, *procedure);
  if (!built) return;
  pe::Procedure conf{.ID = id, .OrganizationID = built->organization_id};
  conf.Plan = std::move(built->mapped.message);
  PlanErrors errors = std::move(built->mapped.errors);
  if (built->mapped.error) errors.Append(std::string(kMapFailed), built->mapped.error->Text());
  conf.Validators = {ci::validator::NotEmpty(built->schema),
                     ci::validator::ElectronicPlaceInfo(built->schema, MethodsOf(p, conf.OrganizationID)),
                     ci::validator::DocPaymentFull(built->schema),
                     ci::validator::PlacementProcedureFull(built->schema)};
  (void)conf.Validate(pe::kPurchaseNode, conf.Plan, errors);

  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  if (auto* f = form.GetField("update_reason")) f->Required = true;

  std::optional<lib::files::FilesList> stored;
  if (auto files = p.storage->GetAllObjectFiles("procedure", id, kShownFiles, 1); files) {
    stored = std::move(*files);
  } else if (files.error().code() != base::Code::kNotFound) {
    return render::Error(c, files.error());
  }
  auto newest = Newest(p, id, "procedure");
  if (!newest) return render::Error(c, newest.error());

  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP) && form.IsValid()) {
    auto files = Chosen(stored ? stored->Files : lib::files::Files{}, conf.SelectedFiles, user, p);
    if (!files) return render::Error(c, files.error());
    ci::SendPlan plan{.operation = "SendPurchase",
                      .organization_id = conf.OrganizationID,
                      .files = std::move(*files),
                      .members = {{"ModificationDescription", conf.UpdateReason}},
                      .platform = false,
                      .lists = {}};
    if (auto row = p.sender->Submit("procedure", id, MessageOf(conf.Plan), kEIS, plan); !row) {
      logger::Print(fmt::format("procedure {} portal message: {}", id, row.error().Text()));
      return render::Error(c, row.error());
    }
    p.Log(user, "action", "procedure", id, "Процедура отправлена в ЕИС", {std::string(kLogTag)});
    // Without the closing slash: the router's redirect brings the browser back to the page.
    return diverere::tools::Redirect(c, std::string(kSendPage) + Segment(c), 302);
  }

  p.Log(user, "view", "procedure", id, "Просмотр страницы интеграции с ЕИС", {std::string(kLogTag)});
  const auto total = static_cast<std::int64_t>(errors.size());
  tmpl::Context data{{"integrationMessage", Row(*newest)},
                     {"fields", tmpl::Value::From(form.Fields())},
                     {"conf", Conf(conf.Plan, conf.OrganizationID, conf.UpdateReason, conf.SelectedFiles)},
                     {"procedure", controller::criteria::detail::AsValue(*procedure)},
                     {"procId", tmpl::Value(id)},
                     {"planErrors", ErrorsOf(errors)},
                     {"xrefs", tmpl::Value::From(std::move(xrefs))},
                     {"links", std::move(links)},
                     {"totalErrors", tmpl::Value(total)}};
  if (stored) data.emplace("documents", tmpl::Value::From(std::move(*stored)));
  render::HTML(c, "procedure/integration/eis.html", std::move(data));
}

void Validate(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  auto procedure = p.procedures->GetObject(id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  if (!procedure->HasAccess(kRight)) return Forbidden(c);
  auto built = Build(c, user, p, id, *procedure);
  if (!built) return;
  nlohmann::json message = MessageOf(built->mapped.message);
  message["ModificationDescription"] = "Validation";
  auto answer = p.handles.ValidatePurchase(built->organization_id, message);
  if (!answer) return render::Error(c, answer.error());
  render::JSON(c, nlohmann::json{{"Result", nlohmann::json::parse(record::MarshalString(*answer))}});
}

// The container's document, the procedure the right is tested on and the mapper reads, the
// protocol's lots and proposals, and the page header; none when answered.
struct Subject {
  ApprovalEntity document;
  ApprovalEntity procedure;
  std::vector<Lot> lots;
  std::vector<lib::procedure::Proposal> proposals;
  common::DocumentHeader header;
  std::string title;
};

std::optional<Subject> Load(diverere::Context& c, const lib::auth::User& user, const Pages& p,
                            const documents::DocContainer& container) {
  const auto fail = [&](const base::Error& e) {
    render::Error(c, e);
    return std::nullopt;
  };
  // A kind without a document client has no page.
  const auto client = p.clients.find(container.Entity);
  if (client == p.clients.end() || !client->second)
    return fail(base::Error(base::Code::kNotFound, std::string(base::kNotFound)));
  auto document = client->second->GetObject(container.EntityID, user.UserID);
  if (!document) return fail(document.error());
  Subject out;
  if (container.Entity == "procedure_lot") {
    auto procedure = p.procedures->GetObject(document->ProcId, user.UserID);
    if (!procedure) return fail(procedure.error());
    if (!procedure->HasAccess(kRight)) {
      Forbidden(c);
      return std::nullopt;
    }
    out.header = p.header(c, "procedure", procedure->ProcId, *procedure, user);
    if (c.Stopped()) return std::nullopt;
    const std::string lot_id = p.ids.EncryptURLUint(container.EntityID);
    auto lot = p.procedures->GetLotByID(lot_id, user.UserID);
    if (!lot) return fail(lot.error());
    auto proposals = p.procedures->GetLotProposals(lot_id, p.ids.EncryptURLUint(procedure->ProcId), user.UserID);
    if (!proposals) return fail(proposals.error());
    const auto number = lot->Values.find("lot_number");
    out.title = fmt::format("\"{}\" лота №{} процедуры №{}", container.Title,
                            number == lot->Values.end()
                                ? std::string()
                                : ci::formatter::DefaultText(ci::formatter::FormValue::From(number->second).Value),
                            procedure->Entity_number);
    out.lots.push_back(std::move(*lot));
    out.proposals = std::move(*proposals);
    out.procedure = std::move(*procedure);
  } else {
    if (!document->HasAccess(kRight)) {
      Forbidden(c);
      return std::nullopt;
    }
    out.header = p.header(c, container.Entity, container.EntityID, *document, user);
    if (c.Stopped()) return std::nullopt;
    auto lots = p.procedures->GetLotList(document->ProcId, user.UserID);
    if (!lots) return fail(lots.error());
    auto proposals = p.procedures->GetProcedureProposals(document->ProcId, user.UserID);
    if (!proposals) return fail(proposals.error());
    out.lots = std::move(*lots);
    out.proposals = std::move(*proposals);
    out.title = fmt::format("\"{}\" документа №{}", container.Title, document->Entity_number);
    out.procedure = *document;
  }
  out.document = std::move(*document);
  return out;
}

void SendProtocol(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  auto container = p.store->GetContainer(id, user);
  if (container && container->IsDeleted) container = base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  if (!container) return render::Error(c, container.error());
  auto subject = Load(c, user, p, *container);
  if (!subject) return;
  auto org = p.Organisation(subject->procedure.ProcId, user);
  if (!org) return render::Error(c, org.error());
  pe::Protocol conf{.ID = id, .OrganizationID = *org, .SubdivisionID = *org};
  auto schema = Schema(p, conf.OrganizationID, pe::kProtocolNode);
  if (!schema) return render::Refusal(c, schema.error());
  pe::Mapped mapped = pe::MapProtocol(**schema, subject->procedure, subject->lots, subject->proposals, user, *container,
                                      p.SourcesOf(conf.OrganizationID));
  conf.Plan = std::move(mapped.message);
  PlanErrors errors = std::move(mapped.errors);
  if (mapped.error) errors.Append(std::string(kMapFailed), mapped.error->Text());
  conf.Validators = {ci::validator::NotEmpty(*schema), ci::validator::ProtocolSupplier(*schema)};
  (void)conf.Validate(pe::kProtocolNode, conf.Plan, errors);

  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  auto catalog = p.handles.ProtocolTypes(conf.OrganizationID);
  if (!catalog) return render::Error(c, catalog.error());
  const auto method = subject->procedure.Meta_info.find(kPurchaseMethodAlias);
  const std::string purchase_method =
      method == subject->procedure.Meta_info.end()
          ? std::string("0")
          : ci::formatter::DefaultText(ci::formatter::FormValue::From(method->second).Value);
  const std::vector<ProtocolType> offered = Offered(*catalog, purchase_method);
  if (auto* kind = form.GetField("protocol_type"))
    for (const auto& t : offered) kind->Options.push_back({.Value = std::to_string(t.Code), .Label = t.Name});
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}},
                      {"protocol_type", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  for (std::string_view name : {"update_reason", "protocol_type"})
    if (auto* f = form.GetField(name)) f->Required = true;
  auto newest = Newest(p, id, "protocol");
  if (!newest) return render::Error(c, newest.error());

  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP)) {
    bool valid = form.IsValid();
    if (valid && PostedEmpty(c, form, "protocol_type")) {
      form.GetField("protocol_type")->Error = std::string(kEmptyField);
      valid = false;
    }
    // Only a type the catalog offers for the purchase method goes to the portal.
    if (valid && std::none_of(offered.begin(), offered.end(), [&](const ProtocolType& t) {
          return conf.ProtocolType >= 0 && t.Code == static_cast<std::uint64_t>(conf.ProtocolType);
        })) {
      form.GetField("protocol_type")->Error = std::string(kNotOffered);
      valid = false;
    }
    if (valid) {
      auto files = Chosen(container->LinkedFiles, conf.SelectedFiles, user, p);
      if (!files) return render::Error(c, files.error());
      ci::SendPlan plan{
          .operation = "SendProtocol",
          .organization_id = conf.OrganizationID,
          .files = std::move(*files),
          .members = {{"ModificationDescription", conf.UpdateReason}, {"Type", conf.ProtocolType}, {"Id", id}},
          .platform = false,
          .lists = {}};
      if (auto row = p.sender->Submit("protocol", id, MessageOf(conf.Plan), kEIS, plan); !row) {
        logger::Print(fmt::format("protocol {} portal message: {}", id, row.error().Text()));
        return render::Error(c, row.error());
      }
      p.Log(user, "action", "doc_container", id, "Документ отправлен в ЕИС",
            {std::string(kLogTag), std::string(kContainerTag)});
      return diverere::tools::Redirect(c, std::string(kProtocolPage) + Segment(c) + "/", 302);
    }
  }

  const auto total = static_cast<std::int64_t>(errors.size());
  lib::files::FilesList documents{.Total = container->LinkedFiles.size(), .Files = container->LinkedFiles};
  render::HTML(c, "procedure/integration/protocol.html",
               {{"integrationMessage", Row(*newest)},
                {"fields", tmpl::Value::From(form.Fields())},
                {"conf", Conf(conf.Plan, conf.OrganizationID, conf.UpdateReason, conf.SelectedFiles)},
                {"procedure", controller::criteria::detail::AsValue(subject->document)},
                {"xlinks", tmpl::Value::From(std::move(subject->header.xlinks))},
                {"number", tmpl::Value(subject->title)},
                {"procId", tmpl::Value(id)},
                {"planErrors", ErrorsOf(errors)},
                {"xrefs", tmpl::Value::From(std::move(subject->header.xrefs))},
                {"links", tmpl::Value::From(std::move(subject->header.links))},
                {"totalErrors", tmpl::Value(total)},
                {"documents", tmpl::Value::From(std::move(documents))}});
}

void RefreshProcedures(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (auto polled = p.polls->ObjectStatusProcedures(user); !polled) return render::Error(c, polled.error());
  diverere::tools::Redirect(c, std::string(kSendPage) + Segment(c) + "/", 302);
}

void RefreshProtocols(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (auto polled = p.polls->ObjectStatusProtocols(user); !polled) return render::Error(c, polled.error());
  diverere::tools::Redirect(c, std::string(kProtocolPage) + Segment(c) + "/", 302);
}

}  // namespace

std::vector<ProtocolType> Offered(const std::vector<ProtocolType>& catalog, std::string_view purchase_method) {
  std::vector<ProtocolType> out;
  if (purchase_method == "0") return out;
  for (const auto& item : catalog)
    for (std::uint64_t code : item.PurchaseMethods)
      if (std::to_string(code) == purchase_method) out.push_back(item);
  return out;
}

Handles ServedHandles(const middleware::deps::Deps& deps) {
  Handles out;
  auto integration = deps.clients.integration;
  if (integration) {
    out.GetSchema = [integration](std::uint64_t organization_id,
                                  std::string_view name) -> base::Result<ci::formatter::Schema> {
      auto s = integration->GetSchema(organization_id, name);
      if (!s) return std::unexpected(s.error());
      return std::move(s->Schema);
    };
    out.ProtocolTypes = [integration](std::uint64_t organization_id) -> base::Result<std::vector<ProtocolType>> {
      auto catalog = integration->GetProtocolTypesClassifier(organization_id, organization_id);
      if (!catalog) return std::unexpected(catalog.error());
      std::vector<ProtocolType> items;
      items.reserve(catalog->Items.size());
      for (auto& i : catalog->Items)
        items.push_back({.Code = i.Code, .Name = std::move(i.Name), .PurchaseMethods = std::move(i.PM)});
      return items;
    };
    out.PurchaseMethods =
        [integration](std::uint64_t organization_id) -> base::Result<std::vector<ci::validator::PurchaseMethod>> {
      auto catalog = integration->GetPurchaseMethodsClassifier(organization_id, organization_id);
      if (!catalog) return std::unexpected(catalog.error());
      std::vector<ci::validator::PurchaseMethod> items;
      items.reserve(catalog->Items.size());
      for (const auto& i : catalog->Items) items.push_back({.Code = i.Code, .IsElectronic = i.IsElectronic});
      return items;
    };
  }
  if (deps.clients.bridge && deps.clients.subdivisions)
    out.ValidatePurchase =
        [bridge = deps.clients.bridge, units = deps.clients.subdivisions](
            std::uint64_t organization_id,
            const nlohmann::json& message) -> base::Result<bridge_messages::response::ValidationResponse> {
      auto token = units->GetSubdivisionToken(organization_id, organization_id);
      if (!token) return std::unexpected(token.error());
      if (token->empty()) return base::Fail(base::Code::kUnavailable, "the organisation has no bridge token");
      return bridge->ValidatePurchase(services::integration::bridge::Token(*token), message);
    };
  return out;
}

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, common::DocumentGUIData header,
                                   Handles handles) {
  using diverere::Methods;
  lib::vezede::Binder binder = deps.binder;
  ::controller::registry::integration::BindStrictNumbers(binder);
  ci::formatter::Context ctx;
  ctx.directory = services::integration::formatter::NewDirectory({.counteragents = deps.clients.counteragent,
                                                                  .subdivisions = deps.clients.subdivisions,
                                                                  .users = deps.clients.users,
                                                                  .specification = deps.clients.specification});
  std::optional<pe::Sources> sources;
  if (deps.pool) sources = pe::Sources::On(*deps.pool, std::move(ctx));
  auto pages = std::make_shared<const Pages>(Pages{
      .procedures = deps.clients.procedure,
      .clients = deps.clients.document_entity_clients,
      .storage = deps.clients.storage,
      .sender = deps.integration_sender,
      .polls = deps.integration_polls,
      .pool = deps.pool,
      .log = deps.pool ? std::optional(ci::Log(*deps.pool)) : std::nullopt,
      .store = deps.pool ? std::optional(documents::Store(*deps.pool)) : std::nullopt,
      .events = deps.pool ? std::make_shared<::components::event_log::Store>(*deps.pool) : nullptr,
      .ids = deps.ids,
      .binder = std::move(binder),
      .header = std::move(header),
      .handles = std::move(handles),
      .sources = std::move(sources),
  });
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      const Pages& p = *pages;
      const Handles& h = p.handles;
      if (!p.procedures || !p.storage || !p.sender || !p.polls || !p.pool || !p.log || !p.store || !p.sources ||
          !h.GetSchema || !h.ProtocolTypes || !h.PurchaseMethods || !h.ValidatePurchase)
        return render::Error(c, base::Error(base::Code::kUnavailable, "portal procedure pages are not served"));
      fn(c, u, p);
    };
  };
  namespace auth = middleware::authentication;
  // The refreshes poll on GET too, as their links do: one-click rows.
  return {
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/eis/:cryptId/", bind(Send)),
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/validate/:cryptId/", bind(Validate)),
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/eis_protocol/:cryptId/", bind(SendProtocol)),
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/eis_update_states_proc/:cryptId/",
                     bind(RefreshProcedures))
          .OneClick(),
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/eis_update_states_protocol/:cryptId/",
                     bind(RefreshProtocols))
          .OneClick(),
  };
}

}  // namespace controller::registry::procedure::integration::eis
