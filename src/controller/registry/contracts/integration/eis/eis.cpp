/*
 * Turns a contract or one of its closing documents into a portal message, shows it with the errors
 * found in it, and on an accepted POST submits it and redirects. Route fills one const Pages that
 * the bound handlers share, while everything belonging to a request stays in the handler's locals.
 * Both send handlers load the contract, check the right, read the schema of its organisation and
 * map the message into conf before they build a form over that conf. After parsing, the posted
 * values are read from conf. The two refresh handlers only run a poll and lead back to the page.
 */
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
#include "controller/registry/integration/pages.h"
#include "controller/common/header.h"
#include "diverere/tools/tools.h"
#include "lib/contract/contract.h"
#include "lib/files/file.h"
#include "lib/references/xrefs.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/tmpl/value.h"
#include "services/contract/client.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"

namespace controller::registry::contracts::integration::eis {

namespace {

namespace render = middleware::render;
namespace ci = ::components::integration;
namespace shared = ::controller::registry::integration;
namespace documents = ::components::procedure::documents;
using ci::eis::PlanErrors;
using lib::contract::Contract;

// Redirects are built from these two prefixes, while Route spells the same paths out in full, so a
// changed path has to be changed in both places.
constexpr std::string_view kContractPage = "/registry/contracts/integration/eis/";
constexpr std::string_view kClDocPage = "/registry/contracts/integration/eis_cl_doc/";

struct Pages : shared::Served {
  std::shared_ptr<const services::contract::Client> contracts;
  std::shared_ptr<const services::procedure::Client> procedures;
  lib::vezede::Binder binder;
  Handles handles;
  // Stays empty when deps has no pool, and Ready is then false.
  std::optional<ci::eis::Sources> sources;

  // The handlers use contracts, procedures, sources and GetSchema without testing them, so a new
  // dependency they rely on needs its test here too.
  bool Ready() const { return Served::Ready() && contracts && procedures && sources && handles.GetSchema; }
};

lib::references::XRefs Refs(const Contract& c) {
  // A value that is not a JSON string, null included, becomes an empty string, because
  // get<std::string>() would throw on it.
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

// Reads conf as it stands at the call. The send handlers call it after parsing, so a rejected form
// is shown again with what the user posted.
tmpl::Value Conf(const ci::eis::Contract& conf) {
  tmpl::Map out = shared::ConfValues(shared::MessageOf(conf.Plan), conf.OrganizationID, conf.UpdateReason);
  out.insert_or_assign("SelectedFiles", tmpl::Value::From(conf.SelectedFiles));
  out.insert_or_assign("NewOldContract", tmpl::Value(conf.NewOldContract));
  out.insert_or_assign("Prolongation", tmpl::Value(conf.Prolongation));
  out.insert_or_assign("DocumentId", tmpl::Value(conf.DocumentId));
  return tmpl::Value(std::move(out));
}

tmpl::Value Conf(const ci::eis::ContractClDoc& conf) {
  tmpl::Map out = shared::ConfValues(shared::MessageOf(conf.Plan), conf.OrganizationID, conf.UpdateReason);
  out.insert_or_assign("ID", tmpl::Value(conf.ID));
  out.insert_or_assign("ContractID", tmpl::Value(conf.ContractID));
  out.insert_or_assign("SelectedFiles", tmpl::Value::From(conf.SelectedFiles));
  out.insert_or_assign("HasPenalty", tmpl::Value(conf.HasPenalty));
  out.insert_or_assign("PenaltyInfo", tmpl::Value(conf.PenaltyInfo));
  return tmpl::Value(std::move(out));
}

// The chosen files among the object's stored ones (none without any).
base::Result<std::vector<ci::FileToSend>> Chosen(const std::optional<lib::files::FilesList>& stored,
                                                 const std::vector<std::uint64_t>& chosen, const lib::auth::User& user,
                                                 const Pages& p) {
  // Without a stored list the chosen ids are dropped and the result is an empty success, so the
  // send goes on with no files.
  if (!stored) return std::vector<ci::FileToSend>{};
  return shared::Chosen(*p.storage, stored->Files, chosen, user);
}

// The keys all the message pages show, the lot-less one too.
tmpl::Context Common(const ci::PlanIntegrationMessage& newest, tmpl::Value conf, const Contract& contract,
                     std::uint64_t id, const PlanErrors& errors, lib::references::XRefs xrefs, const Pages& p) {
  tmpl::Context data =
      shared::PageValues(std::move(conf), id, errors, tmpl::Value::From(std::move(xrefs)), Links(contract, p));
  data.emplace("integrationMessage", shared::MessageRow(newest));
  data.emplace("contract", tmpl::Value::From(contract));
  return data;
}

// The keys both message pages with a form show; each adds its own document.
template <class Fields>
tmpl::Context PageData(const ci::PlanIntegrationMessage& newest, const Fields& fields, tmpl::Value conf,
                       const Contract& contract, std::uint64_t id, const PlanErrors& errors,
                       lib::references::XRefs xrefs, std::optional<lib::files::FilesList> stored, const Pages& p) {
  tmpl::Context data = Common(newest, std::move(conf), contract, id, errors, std::move(xrefs), p);
  data.emplace("fields", tmpl::Value::From(fields));
  // With nothing stored the key is left out altogether, not set to an empty list.
  if (stored) data.emplace("documents", tmpl::Value::From(std::move(*stored)));
  return data;
}

void Send(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  auto contract = p.contracts->GetContract(id, user);
  if (!contract) return render::Error(c, contract.error());
  // The route asks only for a signed-in user. The right is checked here because it is asked of the
  // loaded contract, and nothing else about the contract is read before it passes.
  if (!contract->HasAccess(kRight)) return shared::Forbidden(c);
  const std::uint64_t org = contract->OrganizationId;
  ci::eis::Contract conf{.OrganizationID = org};
  auto xrefs = Refs(*contract);
  auto schema = shared::ReadSchema(p.handles.GetSchema, org, ci::eis::kContractNode);
  if (!schema) return render::Refusal(c, schema.error());
  auto newest = shared::NewestOnPortal(*p.log, id, "contract");
  if (!newest) return render::Error(c, newest.error());
  PlanErrors errors;
  // Written before the request method is looked at, so a POST that sends leaves this view entry as
  // well as the one for the sending.
  p.Log(user, "view", "contract", id, "Просмотр страницы интеграции с ЕИС", {std::string(kLogTag)});

  const std::uint64_t lot_id = contract->MetaInfo.LotId;
  // Mapping needs the lot, so a contract without one gets a page with this single error and no
  // form fields. A POST ends here as well and sends nothing.
  if (lot_id == 0) {
    errors.Append(std::string(kNoLotField), std::string(kNoLotText));
    return render::HTML(c, "procedure/integration/contract.html",
                        Common(*newest, Conf(conf), *contract, id, errors, std::move(xrefs), p));
  }
  // The procedure client takes the lot id in its encrypted form, while the document store below
  // takes the plain number.
  auto lot = p.procedures->GetLotByID(p.ids.EncryptURLUint(lot_id), user.UserID);
  if (!lot) return render::Error(c, lot.error());
  auto containers = p.store->List("procedure_lot", lot_id, user);
  if (!containers) return render::Error(c, containers.error());

  ci::eis::Mapped mapped = ci::eis::MapContract(**schema, *contract, *lot, user, *p.sources);
  conf.Plan = std::move(mapped.message);
  // Plain assignment loses nothing: the only earlier Append is in the branch without a lot, which
  // has returned.
  errors = std::move(mapped.errors);
  // A failed mapping does not end the request. Its text joins the other errors and the page shows
  // whatever part of the message was built.
  if (mapped.error) errors.Append(std::string(kMapFailed), mapped.error->Text());
  // Replaces whatever the mapping left under this key, and must come before Validate so that the
  // validators see it. The user's own choice travels apart from the message, in the members of the
  // send plan.
  conf.Plan["Prolongation"] = ci::formatter::Any::Flag(false);
  conf.Validators.push_back(ci::validator::NotEmpty(*schema));
  conf.Validators.push_back(ci::validator::ContractSupplier(*schema));
  (void)conf.Validate(ci::eis::kContractNode, conf.Plan, errors);

  // ParseForm fills conf through this form, which is why the steps below read UpdateReason,
  // SelectedFiles and DocumentId from conf.
  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}},
                      {"n_o_contract", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  for (std::string_view name : {"update_reason", "n_o_contract"})
    if (auto* f = form.GetField(name)) f->Required = true;
  // The option value is the container's id in decimal: container 57 is offered as "57", and
  // choosing it makes conf.DocumentId 57, which is looked up in the same list on POST.
  if (auto* choice = form.GetField("doc_id"))
    for (const auto& d : *containers) choice->Options.push_back({.Value = std::to_string(d.ID), .Label = d.Title});

  // There are two layers here: the result says whether the read failed, and the optional inside it
  // whether there is a list of files at all.
  auto stored = shared::StoredFiles(*p.storage, "contract", id);
  if (!stored) return render::Error(c, stored.error());
  // Any non-empty debug value answers with the mapped message as JSON. It returns ahead of the
  // form, so even a POST sends nothing.
  if (!c.Request.Get("debug").empty()) return render::JSON(c, shared::MessageOf(conf.Plan));

  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP)) {
    bool valid = form.IsValid();
    // Looks at the posted value itself once the validators have passed. An empty one puts the
    // error on the field and the page is shown again.
    if (valid && shared::PostedEmpty(c, form, "n_o_contract")) {
      form.GetField("n_o_contract")->Error = std::string(kEmptyField);
      valid = false;
    }
    // Only a container the page offers may confirm the contract.
    const documents::DocContainer* confirming = nullptr;
    // Zero means no container was chosen, which is allowed and leaves confirming null.
    if (valid && conf.DocumentId != 0) {
      const auto found = std::find_if(containers->begin(), containers->end(),
                                      [&](const documents::DocContainer& d) { return d.ID == conf.DocumentId; });
      if (found == containers->end()) {
        if (auto* f = form.GetField("doc_id")) f->Error = std::string(kUnknownDocument);
        valid = false;
      } else {
        // Points into containers, so that vector must not be changed or moved from while
        // confirming is in use. It is given away only when the page is rendered.
        confirming = &*found;
      }
    }
    if (valid) {
      // Without a container the entry keeps Type 2 and today's date. With container 57 dated 1
      // March 2019 it is replaced by Type 1, ProtocolId 57 and Date "2019-03-01"; a zero date
      // gives an empty string.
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
      // The mapped message is passed to SubmitToPortal separately; members holds what the user
      // chose on the form, with the confirming entry as an array of one.
      ci::SendPlan plan{.operation = "SendContract",
                        .organization_id = org,
                        .files = std::move(*files),
                        .members = {{"ModificationDescription", conf.UpdateReason},
                                    {"Type", conf.NewOldContract},
                                    {"Prolongation", conf.Prolongation},
                                    {"ConfirmingDocuments", nlohmann::json::array({std::move(confirm)})}},
                        .platform = false,
                        .lists = {}};
      if (auto sent = shared::SubmitToPortal(*p.sender, "contract", "contract", id, shared::MessageOf(conf.Plan), plan);
          !sent)
        return render::Error(c, sent.error());
      // Logged only once the submit has succeeded; a failed one has already returned its error.
      p.Log(user, "action", "contract", id, "Договор отправлен в ЕИС", {std::string(kLogTag)});
      // The browser follows the 302 with a GET, so reloading the page afterwards does not send the
      // contract again.
      return diverere::tools::Redirect(c, std::string(kContractPage) + shared::Segment(c), 302);
    }
  }

  // Reached by a GET, by a POST that did not parse and by a rejected form, whose field errors are
  // shown through form.Fields().
  auto data = PageData(*newest, form.Fields(), Conf(conf), std::move(*contract), id, errors, std::move(xrefs),
                       std::move(*stored), p);
  data.emplace("doc_conts", tmpl::Value::From(std::move(*containers)));
  render::HTML(c, "procedure/integration/contract.html", std::move(data));
}

void SendClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  // The name must match the spelling in the route: a capital C here, but a small one in the
  // refresh route.
  const std::uint64_t contract_id = p.ID(c, "CryptContractId");
  auto contract = p.contracts->GetContract(contract_id, user);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess(kRight)) return shared::Forbidden(c);
  auto doc = p.contracts->GetClDoc(id, user);
  if (!doc) return render::Error(c, doc.error());
  // The right is the contract's: a closing document of another contract is not reached by it.
  if (doc->ContractID != contract->ContractId) return shared::Forbidden(c);
  const std::uint64_t org = contract->OrganizationId;
  auto xrefs = Refs(*contract);
  ci::eis::ContractClDoc conf{.ID = id, .ContractID = contract->ContractId, .OrganizationID = org};
  auto schema = shared::ReadSchema(p.handles.GetSchema, org, ci::eis::kClDocNode);
  if (!schema) return render::Refusal(c, schema.error());
  ci::eis::Mapped mapped = ci::eis::MapContractClDoc(**schema, *contract, *doc, user, *p.sources);
  conf.Plan = std::move(mapped.message);
  PlanErrors errors = std::move(mapped.errors);
  if (mapped.error) errors.Append(std::string(kMapFailed), mapped.error->Text());

  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  if (auto* f = form.GetField("update_reason")) f->Required = true;
  // The same id is known under different names: its files are stored under "contract_fulfilment",
  // its messages are logged under "contract_cl_doc".
  auto stored = shared::StoredFiles(*p.storage, "contract_fulfilment", id);
  if (!stored) return render::Error(c, stored.error());
  auto newest = shared::NewestOnPortal(*p.log, id, "contract_cl_doc");
  if (!newest) return render::Error(c, newest.error());
  const std::vector<std::string> tags = {std::string(kLogTag), std::string(kClDocTag)};
  // The log entries below are filed under the contract's id, so this row is what tells which
  // closing document they concern.
  const ::components::event_log::Rows rows = {
      {.Label = "Номер документа", .CurrentValue = doc->Number, .LastValue = ""}};

  // The order matters: IsValid is asked only of a form that has been parsed. A GET or a failed
  // check falls through to the page.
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
    if (auto sent = shared::SubmitToPortal(*p.sender, "contract_cl_doc", "closing document", id,
                                           shared::MessageOf(conf.Plan), plan);
        !sent)
      return render::Error(c, sent.error());
    p.Log(user, "action", "contract", contract->ContractId, "Закрывающий документ отправлен в ЕИС", tags, rows);
    return diverere::tools::Redirect(
        c, std::string(kClDocPage) + shared::Segment(c, "CryptContractId") + "/" + shared::Segment(c), 302);
  }

  // Unlike the contract page, a view is logged here only when nothing was sent, since a successful
  // send has already returned.
  p.Log(user, "action", "contract", contract->ContractId, "Просмотр страницы интеграции закрывающего документа с ЕИС",
        tags, rows);
  auto data = PageData(*newest, form.Fields(), Conf(conf), std::move(*contract), id, errors, std::move(xrefs),
                       std::move(*stored), p);
  // The document is moved from last, after the mapping and the log rows have read it.
  data.emplace("clDoc", tmpl::Value::From(std::move(*doc)));
  render::HTML(c, "procedure/integration/contract_cl_docs.html", std::move(data));
}

void UpdateStates(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The poll is given no contract id; the segment from the address serves only to lead back to the
  // page.
  shared::Refreshed(c, p.polls->ObjectStatusContracts(user), std::string(kContractPage) + shared::Segment(c) + "/");
}

void UpdateClDocStates(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // This poll does take an id, the one in cryptId, while cryptContractId is needed only for the
  // return path.
  shared::Refreshed(c, p.polls->ObjectStatusContractsClDocs(p.ID(c), user),
                    std::string(kClDocPage) + shared::Segment(c, "cryptContractId") + "/" + shared::Segment(c) + "/");
}

}  // namespace

std::string Today() {
  using namespace std::chrono;
  // system_clock counts in UTC and floor cuts to the whole day, so at 01:30 on 1 March 2019 in a
  // UTC+3 zone the result is still "2019-02-28".
  const year_month_day today{floor<days>(system_clock::now())};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                     static_cast<unsigned>(today.day()));
}

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Handles handles) {
  using diverere::Methods;
  auto procedures = deps.clients.procedure;
  ci::formatter::Context ctx;
  ctx.directory = shared::Directory(deps);
  std::optional<ci::eis::Sources> sources;
  if (deps.pool) sources = ci::eis::Sources{.pool = *deps.pool, .procedure = {}, .ctx = std::move(ctx)};
  // The mapping reads procedures through this function, which holds its own copy of the client
  // pointer and passes on only Meta_info. Without a client it stays unset, and Ready is false as
  // well.
  if (sources && procedures)
    sources->procedure = [procedures](std::uint64_t procedure_id,
                                      std::uint64_t user_id) -> base::Result<lib::procedure::EntityValues> {
      auto procedure = procedures->GetObject(procedure_id, user_id);
      if (!procedure) return std::unexpected(procedure.error());
      return std::move(procedure->Meta_info);
    };
  Pages pages{shared::Served::From(deps, "portal pages")};
  pages.contracts = deps.clients.contract;
  pages.procedures = procedures;
  pages.binder = shared::StrictBinder(deps);
  pages.handles = std::move(handles);
  pages.sources = std::move(sources);
  // From here on Pages is const and shared by the four handlers, so every member has to be set
  // before this line.
  auto bind = shared::Bind(std::make_shared<const Pages>(std::move(pages)), "portal contract pages are not served");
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
