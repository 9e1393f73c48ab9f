/*
 * Builds a portal message from a procedure or a document container, shows it on a page with the
 * problems found, and submits it when the posted form is accepted. Each sending handler loads its
 * subject, takes the organisation from the procedure, reads that organisation's schema, maps the
 * message and validates it before looking at the form. The helpers Build and Load write the error
 * response themselves, so an empty optional tells the handler just to return. Handlers share one
 * constant Pages, which Route fills completely before binding it, and values that depend on the
 * request are made as copies.
 */
#include "controller/registry/procedure/integration/eis/eis.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "components/event_log/event_log.h"
#include "components/integration/formatter/any.h"
#include "components/integration/log.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/procedure/documents/documents.h"
#include "components/procedure/eis/eis.h"
#include "controller/criteria/pages.h"
#include "controller/registry/integration/messages.h"
#include "controller/registry/integration/pages.h"
#include "diverere/tools/tools.h"
#include "lib/files/file.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/record/json.h"
#include "platform/tmpl/value.h"
#include "services/integration/bridge/client.h"
#include "services/integration/client.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"
#include "services/subdivisions/client.h"

namespace controller::registry::procedure::integration::eis {

namespace {

namespace render = middleware::render;
namespace ci = ::components::integration;
namespace shared = ::controller::registry::integration;
namespace pe = ::components::procedure::eis;
namespace documents = ::components::procedure::documents;
using lib::procedure::ApprovalEntity;
using lib::procedure::Lot;
using pe::PlanErrors;

constexpr std::string_view kSendPage = "/registry/procedure/integration/eis/";
constexpr std::string_view kProtocolPage = "/registry/procedure/integration/eis_protocol/";

// One instance serves every route below and is constant once bound, so a handler must keep the
// state of its request in locals.
struct Pages : shared::Served {
  std::shared_ptr<const services::procedure::Client> procedures;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> clients;
  // Both the pool and the sources are optional because Route can be given deps without a database;
  // Organisation and SourcesOf dereference them without a test and rely on Ready having held.
  std::optional<db::Pool> pool;
  lib::vezede::Binder binder;
  common::DocumentGUIData header;
  Handles handles;
  std::optional<pe::Sources> sources;

  // Adds this group's needs to those of the base. A new handle or client that a handler calls
  // untested belongs in this condition as well, since the handlers do not check for unset
  // functions.
  bool Ready() const {
    const Handles& h = handles;
    return Served::Ready() && procedures && pool && sources && h.GetSchema && h.ProtocolTypes && h.PurchaseMethods &&
           h.ValidatePurchase;
  }

  // The procedure's own organisation: its schema, catalogs and token are the ones used. A
  // procedure the store does not hold is the user's, who read it.
  base::Result<std::uint64_t> Organisation(std::uint64_t procedure_id, const lib::auth::User& user) const {
    auto rows = db::Pool(*pool).Exec("SELECT organization_id FROM procedure_1.procedures WHERE id = $1",
                                     db::Args(procedure_id));
    if (!rows) return std::unexpected(rows.error());
    // No row is not an error here. A procedure whose row exists but whose column cannot be read
    // does return the error, so the user's organisation is not silently used for it.
    if (rows->Empty()) return user.OrganizationID;
    std::uint64_t org = 0;
    if (auto read = lib::sql::Column((*rows)[0]["organization_id"], org); !read) return std::unexpected(read.error());
    return org;
  }

  // Copies the shared sources and sets the organisation on the copy. Writing it into the shared
  // object would let requests for different organisations affect each other.
  pe::Sources SourcesOf(std::uint64_t organization_id) const {
    pe::Sources out = *sources;
    out.ctx.organization_id = organization_id;
    return out;
  }
};

// Template values for the page's form state. The selection is assigned last, so it replaces any
// SelectedFiles value already in the map, and a rejected form comes back with the user's choice
// kept.
tmpl::Value Conf(const pe::Record& plan, std::uint64_t organization_id, std::string_view reason,
                 const std::vector<std::uint64_t>& selected) {
  tmpl::Map out = shared::ConfValues(shared::MessageOf(plan), organization_id, reason);
  out.insert_or_assign("SelectedFiles", tmpl::Value::From(selected));
  return tmpl::Value(std::move(out));
}

// Defers the catalog read: nothing is fetched here, and the validator that receives the function
// decides when to call it. The handle and the organisation are captured by value, so the result
// does not refer back to the pages object.
ci::validator::PurchaseMethods MethodsOf(const Pages& p, std::uint64_t organization_id) {
  return [read = p.handles.PurchaseMethods, organization_id] { return read(organization_id); };
}

// The purchase message of the procedure for its organisation; the page's and the check's.
struct Built {
  std::uint64_t organization_id = 0;
  std::shared_ptr<const pe::Schema> schema;
  pe::Mapped mapped;
};

// Maps the procedure into a purchase message. An empty result means a response has already been
// written. A mapper failure is different: it stays in mapped.error with whatever was mapped, and
// the caller decides what to do with it.
std::optional<Built> Build(diverere::Context& c, const lib::auth::User& user, const Pages& p, std::uint64_t id,
                           const ApprovalEntity& procedure) {
  // The organisation comes first because both the schema and the mapper's sources are chosen by
  // it.
  auto org = p.Organisation(id, user);
  if (!org) {
    render::Error(c, org.error());
    return std::nullopt;
  }
  // A schema that cannot be read is answered through Refusal, unlike the other failures here,
  // which go through Error.
  auto schema = shared::ReadSchema(p.handles.GetSchema, *org, pe::kPurchaseNode);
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

// Serves both the view and the submission of the purchase page. The message is rebuilt from the
// stored procedure on every request, so a POST contributes the form's fields and not the message
// itself.
void Send(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  auto procedure = p.procedures->GetObject(id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  // The right is tested before the lots are read, the message is mapped or anything is logged.
  if (!procedure->HasAccess(kRight)) return shared::Forbidden(c);
  auto links = controller::criteria::detail::Links(*procedure, shared::Segment(c), c.Request.HTTP.path);
  auto xrefs = controller::criteria::detail::Refs(*procedure);
  auto built = Build(c, user, p, id, *procedure);
  if (!built) return;
  pe::Procedure conf{.ID = id, .OrganizationID = built->organization_id};
  // The message and the errors are moved out of built, which afterwards still serves for its
  // schema and for mapped.error.
  conf.Plan = std::move(built->mapped.message);
  PlanErrors errors = std::move(built->mapped.errors);
  // A failed mapping does not end the request; it becomes one more entry in the error list under
  // the kMapFailed key, so the page still opens and shows it.
  if (built->mapped.error) errors.Append(std::string(kMapFailed), built->mapped.error->Text());
  // Validators for the purchase message. The place check also needs the organisation's purchase
  // methods and gets them through the deferred reader.
  conf.Validators = {ci::validator::NotEmpty(built->schema),
                     ci::validator::ElectronicPlaceInfo(built->schema, MethodsOf(p, conf.OrganizationID)),
                     ci::validator::DocPaymentFull(built->schema),
                     ci::validator::PlacementProcedureFull(built->schema)};
  (void)conf.Validate(pe::kPurchaseNode, conf.Plan, errors);

  // The form is bound to conf, so parsing a POST fills conf.UpdateReason and conf.SelectedFiles,
  // which the send plan and the page values read further down.
  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  // Marks the field for display; the refusal of an empty reason comes from the validator set
  // above.
  if (auto* f = form.GetField("update_reason")) f->Required = true;

  // This read and the next one happen before the POST test, so if either fails the request ends
  // with an error before anything has been submitted. The result can succeed and still hold no
  // file list.
  auto stored = shared::StoredFiles(*p.storage, "procedure", id);
  if (!stored) return render::Error(c, stored.error());
  auto newest = shared::NewestOnPortal(*p.log, id, "procedure");
  if (!newest) return render::Error(c, newest.error());

  // A GET, a body that does not parse and a form that fails validation all fall through to the
  // page below, where form.Fields() carries the field errors.
  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP) && form.IsValid()) {
    // The posted selection is resolved against the files stored for this procedure; with no stored
    // list it is resolved against an empty one.
    auto files = shared::Chosen(*p.storage, *stored ? (*stored)->Files : lib::files::Files{}, conf.SelectedFiles, user);
    if (!files) return render::Error(c, files.error());
    // The update reason travels in members, beside the message, because the message was mapped
    // before the form was parsed.
    ci::SendPlan plan{.operation = "SendPurchase",
                      .organization_id = conf.OrganizationID,
                      .files = std::move(*files),
                      .members = {{"ModificationDescription", conf.UpdateReason}},
                      .platform = false,
                      .lists = {}};
    if (auto sent = shared::SubmitToPortal(*p.sender, "procedure", "procedure", id, shared::MessageOf(conf.Plan), plan);
        !sent)
      return render::Error(c, sent.error());
    // Logged after the submission succeeded, so a failed one leaves no entry saying the procedure
    // was sent.
    p.Log(user, "action", "procedure", id, "Процедура отправлена в ЕИС", {std::string(kLogTag)});
    // Without the closing slash: the router's redirect brings the browser back to the page.
    return diverere::tools::Redirect(c, std::string(kSendPage) + shared::Segment(c), 302);
  }

  // Also reached by a POST that was refused, which is therefore logged as a view.
  p.Log(user, "view", "procedure", id, "Просмотр страницы интеграции с ЕИС", {std::string(kLogTag)});
  // The links and cross references are moved into the page here, so they cannot be used below this
  // call.
  tmpl::Context data = shared::PageValues(Conf(conf.Plan, conf.OrganizationID, conf.UpdateReason, conf.SelectedFiles),
                                          id, errors, tmpl::Value::From(std::move(xrefs)), std::move(links));
  data.emplace("integrationMessage", shared::MessageRow(*newest));
  data.emplace("fields", tmpl::Value::From(form.Fields()));
  data.emplace("procedure", controller::criteria::detail::AsValue(*procedure));
  // The key is added only when a file list exists, so the template has to cope with its absence.
  if (*stored) data.emplace("documents", tmpl::Value::From(std::move(**stored)));
  render::HTML(c, "procedure/integration/eis.html", std::move(data));
}

// Builds the same message as the page does, so the bridge checks what Send would submit apart from
// the description. It runs none of the local validators and hands nothing to the sender; the
// mapper's own errors are not part of the answer.
void Validate(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  auto procedure = p.procedures->GetObject(id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  if (!procedure->HasAccess(kRight)) return shared::Forbidden(c);
  auto built = Build(c, user, p, id, *procedure);
  if (!built) return;
  nlohmann::json message = shared::MessageOf(built->mapped.message);
  // There is no form on this route to supply an update reason, so a fixed text fills the member
  // that Send takes from the user.
  message["ModificationDescription"] = "Validation";
  auto answer = p.handles.ValidatePurchase(built->organization_id, message);
  if (!answer) return render::Error(c, answer.error());
  // The answer is serialised by the record layer and parsed back, so that it sits under Result as
  // a nested JSON object and not as a quoted string.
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

// Two kinds of container end in the same Subject: one attached to a lot, where the procedure is
// the lot's parent, and one whose document is the procedure itself. SendProtocol then needs no
// knowledge of which it was.
std::optional<Subject> Load(diverere::Context& c, const lib::auth::User& user, const Pages& p,
                            const documents::DocContainer& container) {
  // Writes the error and returns nullopt in one expression, so a failing step cannot leave without
  // a response.
  const auto fail = [&](const base::Error& e) {
    render::Error(c, e);
    return std::nullopt;
  };
  auto loaded = shared::LoadContainerDocument(
      c, user, {.clients = p.clients, .procedures = *p.procedures, .header = p.header, .right = kRight}, container);
  // No response is written here, since the loader has the context and answers for itself,
  // including the test of kRight passed to it.
  if (!loaded) return std::nullopt;
  Subject out{.document = std::move(loaded->document),
              .procedure = {},
              .lots = {},
              .proposals = {},
              .header = std::move(loaded->header),
              .title = {}};
  // Set for a container on a lot. Its EntityID is then the lot's identifier, which the service
  // takes in encrypted form.
  if (loaded->lot_procedure) {
    // A reference into loaded, valid until the move that ends this branch. The parent's ProcId and
    // Entity_number have to be read before that.
    const ApprovalEntity& procedure = *loaded->lot_procedure;
    const std::string lot_id = p.ids.EncryptURLUint(container.EntityID);
    auto lot = p.procedures->GetLotByID(lot_id, user.UserID);
    if (!lot) return fail(lot.error());
    auto proposals = p.procedures->GetLotProposals(lot_id, p.ids.EncryptURLUint(procedure.ProcId), user.UserID);
    if (!proposals) return fail(proposals.error());
    // A lot without a number still gets a title, with nothing after the number sign. With title
    // Protocol, lot 2 and procedure 15 the text reads "Protocol" лота №2 процедуры №15.
    const auto number = lot->Values.find("lot_number");
    out.title = fmt::format("\"{}\" лота №{} процедуры №{}", container.Title,
                            number == lot->Values.end()
                                ? std::string()
                                : ci::formatter::DefaultText(ci::formatter::FormValue::From(number->second).Value),
                            procedure.Entity_number);
    // The iterator number points into this lot's values, so the lot may be moved only after the
    // title has been built. The list holds this one lot, not all lots of the procedure.
    out.lots.push_back(std::move(*lot));
    out.proposals = std::move(*proposals);
    out.procedure = std::move(*loaded->lot_procedure);
  } else {
    // The document doubles as the procedure here, so all lots and proposals of the whole procedure
    // are taken.
    const ApprovalEntity& document = out.document;
    auto lots = p.procedures->GetLotList(document.ProcId, user.UserID);
    if (!lots) return fail(lots.error());
    auto proposals = p.procedures->GetProcedureProposals(document.ProcId, user.UserID);
    if (!proposals) return fail(proposals.error());
    out.lots = std::move(*lots);
    out.proposals = std::move(*proposals);
    out.title = fmt::format("\"{}\" документа №{}", container.Title, document.Entity_number);
    // Copied, not moved, because the page shows out.document as well.
    out.procedure = document;
  }
  return out;
}

// Follows the same course as Send, for a document container. The differences are the subject, the
// protocol type that has to be chosen from the catalog, and the files, which come from the
// container itself.
void SendProtocol(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  auto container = shared::LiveContainer(*p.store, id, user);
  if (!container) return render::Error(c, container.error());
  auto subject = Load(c, user, p, *container);
  if (!subject) return;
  // For a lot's container this is the parent procedure's organisation, because Load has already
  // put the parent into subject->procedure.
  auto org = p.Organisation(subject->procedure.ProcId, user);
  if (!org) return render::Error(c, org.error());
  pe::Protocol conf{.ID = id, .OrganizationID = *org, .SubdivisionID = *org};
  auto schema = shared::ReadSchema(p.handles.GetSchema, conf.OrganizationID, pe::kProtocolNode);
  if (!schema) return render::Refusal(c, schema.error());
  pe::Mapped mapped = pe::MapProtocol(**schema, subject->procedure, subject->lots, subject->proposals, user, *container,
                                      p.SourcesOf(conf.OrganizationID));
  conf.Plan = std::move(mapped.message);
  PlanErrors errors = std::move(mapped.errors);
  // As on the purchase page, a mapper failure is shown among the errors and does not stop the
  // page.
  if (mapped.error) errors.Append(std::string(kMapFailed), mapped.error->Text());
  conf.Validators = {ci::validator::NotEmpty(*schema), ci::validator::ProtocolSupplier(*schema)};
  (void)conf.Validate(pe::kProtocolNode, conf.Plan, errors);

  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  // Without the catalog the choice of type could be neither shown nor checked, so a failed read
  // ends the request, on GET too.
  auto catalog = p.handles.ProtocolTypes(conf.OrganizationID);
  if (!catalog) return render::Error(c, catalog.error());
  // A procedure without a purchase-method value is treated as "0", for which Offered returns
  // nothing. The page then opens with no types to choose, and a POST is refused by the check
  // against the offered list.
  const auto method = subject->procedure.Meta_info.find(kPurchaseMethodAlias);
  const std::string purchase_method =
      method == subject->procedure.Meta_info.end()
          ? std::string("0")
          : ci::formatter::DefaultText(ci::formatter::FormValue::From(method->second).Value);
  const std::vector<ProtocolType> offered = Offered(*catalog, purchase_method);
  // The option's value is the decimal text of the code, the same code that the posted number is
  // compared with below.
  if (auto* kind = form.GetField("protocol_type"))
    for (const auto& t : offered) kind->Options.push_back({.Value = std::to_string(t.Code), .Label = t.Name});
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}},
                      {"protocol_type", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  for (std::string_view name : {"update_reason", "protocol_type"})
    if (auto* f = form.GetField(name)) f->Required = true;
  auto newest = shared::NewestOnPortal(*p.log, id, "protocol");
  if (!newest) return render::Error(c, newest.error());

  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP)) {
    // Starts from the form's own verdict. The two checks that follow run only while it holds, so
    // each failed POST gets one protocol_type message from them at most.
    bool valid = form.IsValid();
    // Catches a protocol_type posted with an empty value even where the form's validators have
    // passed it.
    if (valid && shared::PostedEmpty(c, form, "protocol_type")) {
      form.GetField("protocol_type")->Error = std::string(kEmptyField);
      valid = false;
    }
    // Only a type the catalog offers for the purchase method goes to the portal.
    if (valid && std::none_of(offered.begin(), offered.end(), [&](const ProtocolType& t) {
          // The posted type is signed and the catalog's code unsigned. Without the first test a
          // value of -1 would be converted to 18446744073709551615 before the comparison. An empty
          // offered list makes none_of true, so every type is refused then.
          return conf.ProtocolType >= 0 && t.Code == static_cast<std::uint64_t>(conf.ProtocolType);
        })) {
      form.GetField("protocol_type")->Error = std::string(kNotOffered);
      valid = false;
    }
    if (valid) {
      // The selection is resolved against the files linked to the container, not against the
      // procedure's stored files.
      auto files = shared::Chosen(*p.storage, container->LinkedFiles, conf.SelectedFiles, user);
      if (!files) return render::Error(c, files.error());
      // Besides the reason, the portal's protocol message gets the chosen type and the container's
      // id as members.
      ci::SendPlan plan{
          .operation = "SendProtocol",
          .organization_id = conf.OrganizationID,
          .files = std::move(*files),
          .members = {{"ModificationDescription", conf.UpdateReason}, {"Type", conf.ProtocolType}, {"Id", id}},
          .platform = false,
          .lists = {}};
      if (auto sent = shared::SubmitToPortal(*p.sender, "protocol", "protocol", id, shared::MessageOf(conf.Plan), plan);
          !sent)
        return render::Error(c, sent.error());
      p.Log(user, "action", "doc_container", id, "Документ отправлен в ЕИС",
            {std::string(kLogTag), std::string(kContainerTag)});
      // This address ends with the slash of the registered route, so it leads straight back to the
      // page.
      return diverere::tools::Redirect(c, std::string(kProtocolPage) + shared::Segment(c) + "/", 302);
    }
  }

  // A copy of the linked files, given the same list type that the purchase page passes under
  // documents.
  lib::files::FilesList documents{.Total = container->LinkedFiles.size(), .Files = container->LinkedFiles};
  tmpl::Context data = shared::PageValues(Conf(conf.Plan, conf.OrganizationID, conf.UpdateReason, conf.SelectedFiles),
                                          id, errors, tmpl::Value::From(std::move(subject->header.xrefs)),
                                          tmpl::Value::From(std::move(subject->header.links)));
  data.emplace("integrationMessage", shared::MessageRow(*newest));
  data.emplace("fields", tmpl::Value::From(form.Fields()));
  // The page receives the container's document under this key, which for a lot's container is not
  // the parent procedure.
  data.emplace("procedure", controller::criteria::detail::AsValue(subject->document));
  data.emplace("xlinks", tmpl::Value::From(std::move(subject->header.xlinks)));
  // The title composed by Load is passed under number.
  data.emplace("number", tmpl::Value(subject->title));
  data.emplace("documents", tmpl::Value::From(std::move(documents)));
  render::HTML(c, "procedure/integration/protocol.html", std::move(data));
}

// The poll receives the user and no procedure id. The path segment serves only to build the
// address of the page to return to.
void RefreshProcedures(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  shared::Refreshed(c, p.polls->ObjectStatusProcedures(user), std::string(kSendPage) + shared::Segment(c) + "/");
}

// The counterpart for protocols; it differs in the poll it runs and in the page it returns to.
void RefreshProtocols(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  shared::Refreshed(c, p.polls->ObjectStatusProtocols(user), std::string(kProtocolPage) + shared::Segment(c) + "/");
}

}  // namespace

// Codes are compared as decimal text, so "7" matches code 7 while "07" or an empty text matches
// nothing.
std::vector<ProtocolType> Offered(const std::vector<ProtocolType>& catalog, std::string_view purchase_method) {
  std::vector<ProtocolType> out;
  // Returns before the catalog is looked at, so even an item that lists code 0 is not offered for
  // "0".
  if (purchase_method == "0") return out;
  for (const auto& item : catalog)
    for (std::uint64_t code : item.PurchaseMethods)
      if (std::to_string(code) == purchase_method) out.push_back(item);
  return out;
}

// The lambdas capture the clients by value and do not refer to deps, so they can be kept after
// this function returns. Handles left unset make Pages::Ready false.
Handles ServedHandles(const middleware::deps::Deps& deps) {
  Handles out;
  auto integration = deps.clients.integration;
  out.GetSchema = shared::ServedSchemas(deps);
  if (integration) {
    out.ProtocolTypes = [integration](std::uint64_t organization_id) -> base::Result<std::vector<ProtocolType>> {
      auto catalog = integration->GetProtocolTypesClassifier(organization_id, organization_id);
      if (!catalog) return std::unexpected(catalog.error());
      std::vector<ProtocolType> items;
      items.reserve(catalog->Items.size());
      // Names and method lists are moved out of the catalog, which is local to this call and
      // dropped afterwards.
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
  // Both clients are needed: one supplies the organisation's token, the other performs the check
  // with it.
  if (deps.clients.bridge && deps.clients.subdivisions)
    out.ValidatePurchase =
        [bridge = deps.clients.bridge, units = deps.clients.subdivisions](
            std::uint64_t organization_id,
            const nlohmann::json& message) -> base::Result<bridge_messages::response::ValidationResponse> {
      // The token is asked for on each check, for the organisation passed in, and not once when
      // the handles are built.
      auto token = units->GetSubdivisionToken(organization_id, organization_id);
      if (!token) return std::unexpected(token.error());
      // An empty token is reported as unavailable here, before any call to the bridge is made.
      if (token->empty()) return base::Fail(base::Code::kUnavailable, "the organisation has no bridge token");
      return bridge->ValidatePurchase(services::integration::bridge::Token(*token), message);
    };
  return out;
}

// Assembles the shared state first and binds it last: once moved into the constant shared object,
// pages can no longer be changed.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, common::DocumentGUIData header,
                                   Handles handles) {
  using diverere::Methods;
  ci::formatter::Context ctx;
  ctx.directory = shared::Directory(deps);
  Pages pages{shared::Served::From(deps, "portal procedure pages")};
  pages.procedures = deps.clients.procedure;
  pages.clients = deps.clients.document_entity_clients;
  pages.pool = deps.pool;
  pages.binder = shared::StrictBinder(deps);
  pages.header = std::move(header);
  pages.handles = std::move(handles);
  // Without a pool the sources stay unset, so Ready is false. The formatter context is moved in,
  // so nothing may use ctx after this line.
  if (deps.pool) pages.sources = pe::Sources::On(*deps.pool, std::move(ctx));
  // The returned binder holds the shared object, and each handler bound through it works on the
  // same instance.
  auto bind = shared::Bind(std::make_shared<const Pages>(std::move(pages)), "portal procedure pages are not served");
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
