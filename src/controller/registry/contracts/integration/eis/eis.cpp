#include "controller/registry/contracts/integration/eis/eis.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "components/event_log/event_log.h"
#include "components/integration/eis/contract.h"
#include "components/integration/log.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/integration/validator/validator.h"
#include "components/procedure/documents/documents.h"
#include "controller/registry/integration/messages.h"
#include "controller/registry/integration/numbers.h"
#include "controller/common/header.h"
#include "diverere/tools/tools.h"
#include "helper/text.h"
#include "lib/contract/contract.h"
#include "lib/files/file.h"
#include "lib/references/xrefs.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json_tape.h"
#include "platform/tmpl/value.h"
#include "services/contract/client.h"
#include "services/integration/formatter/directory.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"

namespace controller::registry::contracts::integration::eis {

namespace {

namespace render = middleware::render;
namespace ci = ::components::integration;
namespace documents = ::components::procedure::documents;
using ci::eis::PlanErrors;
using lib::contract::Contract;

constexpr std::uint64_t kShownFiles = 999;
using ci::kEIS;
constexpr std::string_view kContractPage = "/registry/contracts/integration/eis/";
constexpr std::string_view kClDocPage = "/registry/contracts/integration/eis_cl_doc/";

struct Pages {
  std::shared_ptr<const services::contract::Client> contracts;
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<const services::storage::Client> storage;
  std::shared_ptr<ci::Sender> sender;
  std::shared_ptr<const ci::Polls> polls;
  std::optional<ci::Log> log;
  std::optional<documents::Store> store;
  std::shared_ptr<::components::event_log::Store> events;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  Handles handles;
  std::optional<ci::eis::Sources> sources;

  std::uint64_t ID(const diverere::Context& c, std::string_view name) const {
    return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
  }

  // An entry of the contract's event log; a failure is only printed.
  void Log(const lib::auth::User& user, std::string_view type, std::uint64_t contract_id, std::string_view comment,
           const std::vector<std::string>& tags, const ::components::event_log::Rows& rows = {}) const {
    if (!events) return;
    if (auto done =
            events->LogAdd(user.OrganizationID, user.UserID, type, "contract", contract_id, comment, tags, rows);
        !done)
      logger::Print(fmt::format("portal pages log: {}", done.error().Text()));
  }
};

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// A path parameter as it came, re-escaped for a Location header.
std::string Segment(const diverere::Context& c, std::string_view name) {
  return helper::PercentEncode(c.Request.Param(name), "=");
}

nlohmann::json MessageOf(const ci::formatter::Record& plan) {
  return record::TreeOf(ci::formatter::ToJson(ci::formatter::Any::Of(plan)));
}

lib::references::XRefs Refs(const Contract& c) {
  auto text = [&](std::string_view alias) {
    const nlohmann::json& v = c.MetaInfo.FormValues.ValueOf(alias);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  return {.Type = "contract",
          .Id = c.ContractId,
          .Number = text("contract_number"),
          .Name = text("contract_object"),
          .TypeName = c.MetaInfo.TypeName};
}

tmpl::Value Links(const Contract& c, const Pages& p) { return tmpl::Value::From(common::FromMenu(c.Menu(p.ids))); }

base::Result<ci::PlanIntegrationMessage> Newest(const Pages& p, std::uint64_t id, std::string_view entity) {
  return registry::integration::NewestOnPortal(*p.log, id, entity);
}

tmpl::Value Row(const ci::PlanIntegrationMessage& r) { return registry::integration::MessageRow(r); }

tmpl::Value ErrorsOf(const PlanErrors& errors) { return registry::integration::Findings(errors); }

tmpl::Value Conf(const ci::eis::Contract& conf) {
  const nlohmann::json plan = MessageOf(conf.Plan);
  return tmpl::Value(tmpl::Map{{"Plan", tmpl::Value::From(plan)},
                               {"PlanText", tmpl::Value(plan.dump(2))},
                               {"OrganizationID", tmpl::Value(conf.OrganizationID)},
                               {"UpdateReason", tmpl::Value(conf.UpdateReason)},
                               {"SelectedFiles", tmpl::Value::From(conf.SelectedFiles)},
                               {"NewOldContract", tmpl::Value(conf.NewOldContract)},
                               {"Prolongation", tmpl::Value(conf.Prolongation)},
                               {"DocumentId", tmpl::Value(conf.DocumentId)}});
}

tmpl::Value Conf(const ci::eis::ContractClDoc& conf) {
  const nlohmann::json plan = MessageOf(conf.Plan);
  return tmpl::Value(tmpl::Map{{"Plan", tmpl::Value::From(plan)},
                               {"PlanText", tmpl::Value(plan.dump(2))},
                               {"ID", tmpl::Value(conf.ID)},
                               {"ContractID", tmpl::Value(conf.ContractID)},
                               {"OrganizationID", tmpl::Value(conf.OrganizationID)},
                               {"UpdateReason", tmpl::Value(conf.UpdateReason)},
                               {"SelectedFiles", tmpl::Value::From(conf.SelectedFiles)},
                               {"HasPenalty", tmpl::Value(conf.HasPenalty)},
                               {"PenaltyInfo", tmpl::Value(conf.PenaltyInfo)}});
}

// The object's stored files, the first page of 999; none when the storage has none.
base::Result<std::optional<lib::files::FilesList>> Stored(const Pages& p, std::string_view object, std::uint64_t id) {
  auto files = p.storage->GetAllObjectFiles(object, id, kShownFiles, 1);
  if (files) return std::optional<lib::files::FilesList>(std::move(*files));
  if (files.error().code() == base::Code::kNotFound) return std::optional<lib::files::FilesList>();
  return std::unexpected(files.error());
}

// The chosen files among the listed ones, in the list's order, with their download links;
// chosen ids the list does not hold are ignored.
base::Result<std::vector<ci::FileToSend>> Chosen(const std::optional<lib::files::FilesList>& stored,
                                                 const std::vector<std::uint64_t>& chosen, const lib::auth::User& user,
                                                 const Pages& p) {
  std::vector<ci::FileToSend> out;
  if (!stored) return out;
  for (const auto& f : stored->Files) {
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

// The keys both message pages show; each adds its own document.
template <class Fields>
tmpl::Context PageData(const ci::PlanIntegrationMessage& newest, const Fields& fields, tmpl::Value conf,
                       Contract contract, std::uint64_t id, const PlanErrors& errors, lib::references::XRefs xrefs,
                       std::optional<lib::files::FilesList> stored, const Pages& p) {
  auto links = Links(contract, p);
  tmpl::Context data{{"integrationMessage", Row(newest)},
                     {"fields", tmpl::Value::From(fields)},
                     {"conf", std::move(conf)},
                     {"contract", tmpl::Value::From(std::move(contract))},
                     {"procId", tmpl::Value(id)},
                     {"planErrors", ErrorsOf(errors)},
                     {"xrefs", tmpl::Value::From(std::move(xrefs))},
                     {"links", std::move(links)},
                     {"totalErrors", tmpl::Value(static_cast<std::int64_t>(errors.size()))}};
  if (stored) data.emplace("documents", tmpl::Value::From(std::move(*stored)));
  return data;
}

void Send(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c, "cryptId");
  auto contract = p.contracts->GetContract(id, user);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess(kRight)) return Forbidden(c);
  const std::uint64_t org = contract->OrganizationId;
  ci::eis::Contract conf{.OrganizationID = org};
  auto xrefs = Refs(*contract);
  auto schema = p.handles.GetSchema(org, ci::eis::kContractNode);
  if (!schema)
    return render::Refusal(c,
                           ::controller::registry::integration::SchemaFailure(ci::eis::kContractNode, schema.error()));
  auto newest = Newest(p, id, "contract");
  if (!newest) return render::Error(c, newest.error());
  PlanErrors errors;
  p.Log(user, "view", id, "Просмотр страницы интеграции с ЕИС", {std::string(kLogTag)});

  const std::uint64_t lot_id = contract->MetaInfo.LotId;
  if (lot_id == 0) {
    errors.Append(std::string(kNoLotField), std::string(kNoLotText));
    const auto total = static_cast<std::int64_t>(errors.size());
    auto links = Links(*contract, p);
    return render::HTML(c, "procedure/integration/contract.html",
                        {{"integrationMessage", Row(*newest)},
                         {"conf", Conf(conf)},
                         {"contract", tmpl::Value::From(std::move(*contract))},
                         {"procId", tmpl::Value(id)},
                         {"planErrors", ErrorsOf(errors)},
                         {"xrefs", tmpl::Value::From(std::move(xrefs))},
                         {"links", std::move(links)},
                         {"totalErrors", tmpl::Value(total)}});
  }
  auto lot = p.procedures->GetLotByID(p.ids.EncryptURLUint(lot_id), user.UserID);
  if (!lot) return render::Error(c, lot.error());
  auto containers = p.store->List("procedure_lot", lot_id, user);
  if (!containers) return render::Error(c, containers.error());

  ci::eis::Mapped mapped = ci::eis::MapContract(*schema, *contract, *lot, user, *p.sources);
  conf.Plan = std::move(mapped.message);
  errors = std::move(mapped.errors);
  if (mapped.error) errors.Append(std::string(kMapFailed), mapped.error->Text());
  conf.Plan["Prolongation"] = ci::formatter::Any::Flag(false);
  auto shared_schema = std::make_shared<const ci::formatter::Schema>(std::move(*schema));
  conf.Validators.push_back(ci::validator::NotEmpty(shared_schema));
  conf.Validators.push_back(ci::validator::ContractSupplier(shared_schema));
  (void)conf.Validate(ci::eis::kContractNode, conf.Plan, errors);

  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}},
                      {"n_o_contract", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  for (std::string_view name : {"update_reason", "n_o_contract"})
    if (auto* f = form.GetField(name)) f->Required = true;
  if (auto* choice = form.GetField("doc_id"))
    for (const auto& d : *containers) choice->Options.push_back({.Value = std::to_string(d.ID), .Label = d.Title});

  auto stored = Stored(p, "contract", id);
  if (!stored) return render::Error(c, stored.error());
  if (!c.Request.Get("debug").empty()) return render::JSON(c, MessageOf(conf.Plan));

  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP)) {
    bool valid = form.IsValid();
    if (valid && PostedEmpty(c, form, "n_o_contract")) {
      form.GetField("n_o_contract")->Error = std::string(kEmptyField);
      valid = false;
    }
    // Only a container the page offers may confirm the contract.
    const documents::DocContainer* confirming = nullptr;
    if (valid && conf.DocumentId != 0) {
      const auto found = std::find_if(containers->begin(), containers->end(),
                                      [&](const documents::DocContainer& d) { return d.ID == conf.DocumentId; });
      if (found == containers->end()) {
        if (auto* f = form.GetField("doc_id")) f->Error = std::string(kUnknownDocument);
        valid = false;
      } else {
        confirming = &*found;
      }
    }
    if (valid) {
      nlohmann::json confirm = {{"Type", 2}, {"Date", Today()}};
      if (confirming) {
        auto read = p.store->GetContainer(confirming->ID, user);
        if (!read) return render::Error(c, read.error());
        confirm = {{"Type", 1},
                   {"ProtocolId", read->ID},
                   {"Date", read->DocumentDate.IsZero() ? std::string() : read->DocumentDate.Format("2006-01-02")}};
      }
      auto files = Chosen(*stored, conf.SelectedFiles, user, p);
      if (!files) return render::Error(c, files.error());
      ci::SendPlan plan{.operation = "SendContract",
                        .organization_id = org,
                        .files = std::move(*files),
                        .members = {{"ModificationDescription", conf.UpdateReason},
                                    {"Type", conf.NewOldContract},
                                    {"Prolongation", conf.Prolongation},
                                    {"ConfirmingDocuments", nlohmann::json::array({std::move(confirm)})}},
                        .platform = false,
                        .lists = {}};
      if (auto row = p.sender->Submit("contract", id, MessageOf(conf.Plan), kEIS, plan); !row) {
        logger::Print(fmt::format("contract {} portal message: {}", id, row.error().Text()));
        return render::Error(c, row.error());
      }
      p.Log(user, "action", id, "Договор отправлен в ЕИС", {std::string(kLogTag)});
      return diverere::tools::Redirect(c, std::string(kContractPage) + Segment(c, "cryptId"), 302);
    }
  }

  auto data = PageData(*newest, form.Fields(), Conf(conf), std::move(*contract), id, errors, std::move(xrefs),
                       std::move(*stored), p);
  data.emplace("doc_conts", tmpl::Value::From(std::move(*containers)));
  render::HTML(c, "procedure/integration/contract.html", std::move(data));
}

void SendClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c, "cryptId");
  const std::uint64_t contract_id = p.ID(c, "CryptContractId");
  auto contract = p.contracts->GetContract(contract_id, user);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess(kRight)) return Forbidden(c);
  auto doc = p.contracts->GetClDoc(id, user);
  if (!doc) return render::Error(c, doc.error());
  // The right is the contract's: a closing document of another contract is not reached by it.
  if (doc->ContractID != contract->ContractId) return Forbidden(c);
  const std::uint64_t org = contract->OrganizationId;
  auto xrefs = Refs(*contract);
  ci::eis::ContractClDoc conf{.ID = id, .ContractID = contract->ContractId, .OrganizationID = org};
  auto schema = p.handles.GetSchema(org, ci::eis::kClDocNode);
  if (!schema)
    return render::Refusal(c, ::controller::registry::integration::SchemaFailure(ci::eis::kClDocNode, schema.error()));
  ci::eis::Mapped mapped = ci::eis::MapContractClDoc(*schema, *contract, *doc, user, *p.sources);
  conf.Plan = std::move(mapped.message);
  PlanErrors errors = std::move(mapped.errors);
  if (mapped.error) errors.Append(std::string(kMapFailed), mapped.error->Text());

  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  if (auto* f = form.GetField("update_reason")) f->Required = true;
  auto stored = Stored(p, "contract_fulfilment", id);
  if (!stored) return render::Error(c, stored.error());
  auto newest = Newest(p, id, "contract_cl_doc");
  if (!newest) return render::Error(c, newest.error());
  const std::vector<std::string> tags = {std::string(kLogTag), std::string(kClDocTag)};
  const ::components::event_log::Rows rows = {
      {.Label = "Номер документа", .CurrentValue = doc->Number, .LastValue = ""}};

  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP) && form.IsValid()) {
    auto files = Chosen(*stored, conf.SelectedFiles, user, p);
    if (!files) return render::Error(c, files.error());
    ci::SendPlan plan{.operation = "SendContractClDocs",
                      .organization_id = org,
                      .files = std::move(*files),
                      .members = {{"ModificationDescription", conf.UpdateReason},
                                  {"HasPenalty", conf.HasPenalty},
                                  {"PenaltyInfo", conf.PenaltyInfo}},
                      .platform = false,
                      .lists = {}};
    if (auto row = p.sender->Submit("contract_cl_doc", id, MessageOf(conf.Plan), kEIS, plan); !row) {
      logger::Print(fmt::format("closing document {} portal message: {}", id, row.error().Text()));
      return render::Error(c, row.error());
    }
    p.Log(user, "action", contract->ContractId, "Закрывающий документ отправлен в ЕИС", tags, rows);
    return diverere::tools::Redirect(
        c, std::string(kClDocPage) + Segment(c, "CryptContractId") + "/" + Segment(c, "cryptId"), 302);
  }

  p.Log(user, "action", contract->ContractId, "Просмотр страницы интеграции закрывающего документа с ЕИС", tags, rows);
  auto data = PageData(*newest, form.Fields(), Conf(conf), std::move(*contract), id, errors, std::move(xrefs),
                       std::move(*stored), p);
  data.emplace("clDoc", tmpl::Value::From(std::move(*doc)));
  render::HTML(c, "procedure/integration/contract_cl_docs.html", std::move(data));
}

void UpdateStates(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (auto polled = p.polls->ObjectStatusContracts(user); !polled) return render::Error(c, polled.error());
  diverere::tools::Redirect(c, std::string(kContractPage) + Segment(c, "cryptId") + "/", 302);
}

void UpdateClDocStates(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (auto polled = p.polls->ObjectStatusContractsClDocs(p.ID(c, "cryptId"), user); !polled)
    return render::Error(c, polled.error());
  diverere::tools::Redirect(
      c, std::string(kClDocPage) + Segment(c, "cryptContractId") + "/" + Segment(c, "cryptId") + "/", 302);
}

}  // namespace

std::string Today() {
  using namespace std::chrono;
  const year_month_day today{floor<days>(system_clock::now())};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                     static_cast<unsigned>(today.day()));
}

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Handles handles) {
  using diverere::Methods;
  lib::vezede::Binder binder = deps.binder;
  ::controller::registry::integration::BindStrictNumbers(binder);
  auto procedures = deps.clients.procedure;
  ci::formatter::Context ctx;
  ctx.directory = services::integration::formatter::NewDirectory({.counteragents = deps.clients.counteragent,
                                                                  .subdivisions = deps.clients.subdivisions,
                                                                  .users = deps.clients.users,
                                                                  .specification = deps.clients.specification});
  std::optional<ci::eis::Sources> sources;
  if (deps.pool) sources = ci::eis::Sources{.pool = *deps.pool, .procedure = {}, .ctx = std::move(ctx)};
  if (sources && procedures)
    sources->procedure = [procedures](std::uint64_t procedure_id,
                                      std::uint64_t user_id) -> base::Result<lib::procedure::EntityValues> {
      auto procedure = procedures->GetObject(procedure_id, user_id);
      if (!procedure) return std::unexpected(procedure.error());
      return std::move(procedure->Meta_info);
    };
  auto pages = std::make_shared<const Pages>(Pages{
      .contracts = deps.clients.contract,
      .procedures = procedures,
      .storage = deps.clients.storage,
      .sender = deps.integration_sender,
      .polls = deps.integration_polls,
      .log = deps.pool ? std::optional(ci::Log(*deps.pool)) : std::nullopt,
      .store = deps.pool ? std::optional(documents::Store(*deps.pool)) : std::nullopt,
      .events = deps.pool ? std::make_shared<::components::event_log::Store>(*deps.pool) : nullptr,
      .ids = deps.ids,
      .binder = std::move(binder),
      .handles = std::move(handles),
      .sources = std::move(sources),
  });
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      const Pages& p = *pages;
      if (!p.contracts || !p.procedures || !p.storage || !p.sender || !p.polls || !p.log || !p.store || !p.sources ||
          !p.handles.GetSchema)
        return render::Error(c, base::Error(base::Code::kUnavailable, "portal contract pages are not served"));
      fn(c, u, p);
    };
  };
  namespace auth = middleware::authentication;
  // The refreshes poll on GET too, as their links do: one-click rows.
  return {
      auth::SignedIn(Methods::kForm, "/registry/contracts/integration/eis/:cryptId/", bind(Send)),
      auth::SignedIn(Methods::kForm, "/registry/contracts/integration/eis_cl_doc/:CryptContractId/:cryptId/",
                     bind(SendClDoc)),
      auth::SignedIn(Methods::kForm, "/registry/contracts/integration/eis_update_states/:cryptId/", bind(UpdateStates))
          .OneClick(),
      auth::SignedIn(Methods::kForm,
                     "/registry/contracts/integration/eis_update_states_cl_docs/:cryptContractId/:cryptId/",
                     bind(UpdateClDocStates))
          .OneClick(),
  };
}

}  // namespace controller::registry::contracts::integration::eis
