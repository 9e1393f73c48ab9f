/*
 * Serves the approval sheet of a document container and the page that resets its results, and
 * answers which rights and registry title belong to an owner kind. Both pages go through Load,
 * which turns the container id into the container, the document that owns it and that document's
 * record. Access is then weighed on two sides: the owner's record, through the label tables, and
 * the container's own rights. The sheet path fills one sheet::Sheet step by step, hands a POST to
 * the shared decision code and renders whatever that code did not finish. Services are gathered
 * once per route and shared read-only by its requests.
 */
#include "controller/approval/doc_container.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "components/procedure/documents/documents.h"
#include "controller/approval/approval.h"
#include "controller/approval/sheet.h"
#include "controller/approval/unblock.h"
#include "lib/procedure/entity.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/approval_object/client.h"
#include "services/procedure/client.h"

namespace controller::approval::doc_container {

namespace {

namespace render = middleware::render;
namespace documents = components::procedure::documents;
namespace ao = services::approval_object;
using lib::procedure::ApprovalEntity;
using Table = std::map<std::string, std::string, std::less<>>;

// Spelled as the owners' rights lists hold them, "approve" and "approval" mixed.
const Table kRightsView = {
    {"contract", "contract_approval_view"},
    {"procedure", "procedure_approval_view"},
    {"procedure_lot", "procedure_approval_view"},
    {"gpz", "gpz_approval_view"},
    {"gpz_item", "gpz_approval_view"},
    {"demand", "demand_approval_view"},
    {"demands", "demand_approval_view"},
    {"demand_item", "demand_approval_view"},
};
// A lot has labels of its own for starting, withdrawing and resetting, while kRightsView gives it
// the procedure's label. Both plan kinds share one label throughout these tables.
const Table kRightsStart = {
    {"contract", "contract_dc_approve_start"},  {"procedure", "procedure_dc_approval_start"},
    {"procedure_lot", "lot_dc_approval_start"}, {"gpz", "gpz_dc_approval_start"},
    {"gpz_item", "gpz_dc_approval_start"},      {"demand", "demand_dc_approve_start"},
    {"demands", "demand_dc_approve_start"},     {"demand_item", "demand_dc_approve_start"},
};
const Table kRightsWithdraw = {
    {"contract", "contract_dc_approval_withdraw"}, {"procedure", "procedure_dc_approval_withdraw"},
    {"procedure_lot", "lot_dc_approval_withdraw"}, {"gpz", "gpz_dc_approval_withdraw"},
    {"gpz_item", "gpz_dc_approval_withdraw"},      {"demand", "demand_dc_approval_withdraw"},
    {"demands", "demand_dc_approval_withdraw"},    {"demand_item", "demand_dc_approval_withdraw"},
};
const Table kRightsUnblock = {
    {"contract", "contract_dc_approval_unblock"},        {"procedure", "procedure_dc_approval_block_override"},
    {"procedure_lot", "lot_dc_approval_block_override"}, {"gpz", "gpz_dc_approval_block_override"},
    {"gpz_item", "gpz_dc_approval_block_override"},      {"demand", "demand_dc_approval_unblock"},
    {"demands", "demand_dc_approval_unblock"},           {"demand_item", "demand_dc_approval_unblock"},
};
// Looked up by two different keys: the sheet passes the owner's page kind, the approver edit
// passes the container's own Entity. A key without an entry leaves the approvers unchangeable in
// both places.
const Table kEditDCRights = {
    {"contract", "contract_dc_approve_edit"},  {"procedure", "procedure_dc_approval_edit"},
    {"procedure_lot", "lot_dc_approval_edit"}, {"gpz", "gpz_dc_approval_edit"},
    {"gpz_item", "gpz_dc_approval_edit"},      {"demand", "demand_dc_approve_edit"},
    {"demand_item", "demand_dc_approve_edit"}, {"lot", "lot_dc_approval_edit"},
};
const Table kRegTitles = {
    {"contract", "Реестр договоров"},   {"procedure", "Реестр процедур"},       {"procedure_lot", "Реестр процедур"},
    {"gpz", "Реестр позиций плана"},    {"gpz_item", "Реестр позиций плана"},   {"demand", "Реестр потребностей"},
    {"demands", "Реестр потребностей"}, {"demand_item", "Реестр потребностей"},
};

// The transparent std::less<> lets a string_view be searched without building a std::string. The
// returned view points into a constant table, so it stays valid while the program runs. Example:
// "lot" in kRightsStart has no entry and gives "", which Holds then refuses without asking the
// record.
std::string_view Look(const Table& t, std::string_view kind) {
  const auto it = t.find(kind);
  return it == t.end() ? std::string_view() : std::string_view(it->second);
}

// The owner holds the label; the empty label is held by nobody.
bool Holds(const ApprovalEntity& owner, std::string_view label) { return !label.empty() && owner.HasAccess(label); }

// Initialised by position, so the values must keep the order in which sheet::Member declares its
// fields; two neighbouring strings swapped would still compile. The code below reads kind, page
// and routes_error directly, the rest goes to the shared sheet functions.
constexpr sheet::Member kContainer{"doc_container",
                                   "/object_approval/doc_container/",
                                   false,
                                   documents::kRightApprovalView,
                                   documents::kRightApprovalStart,
                                   documents::kRightApprovalWithdraw,
                                   "",
                                   "error ListRoutes:",
                                   "error:",
                                   "Контейнер документов",
                                   "/{}/view/{}/",
                                   sheet::HeaderFrom::kHook,
                                   "",
                                   "doc_container",
                                   sheet::StartCheck::kNone,
                                   false,
                                   "approval/layout/doc_container.html",
                                   302};

// What one route's requests share. The handler holds it by shared_ptr to const, so it outlives
// Build and is not changed between requests.
struct Containers {
  sheet::Pages shared;
  // A callable that builds the card header. It may answer the request itself, so c.Stopped() has
  // to be checked after each call.
  common::DocumentGUIData header;
  // Empty when the process has no database pool; Load refuses the request in that case.
  std::optional<documents::Store> store;
  // Keyed by owner kind as TopParent::Object spells it. An entry may hold a null client, which
  // Load treats like a missing one.
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> clients;
  std::shared_ptr<const services::procedure::LotClient> lots;
};

// A container with the document that owns it.
struct Owned {
  // Carries its own rights, type and approval state, apart from those of the owner.
  documents::DocContainer container;
  // Object picks the client and the labels, ID the record. The container's Entity and EntityID are
  // separate values: for a lot, Heading takes the lot from the container and the procedure's
  // number from the record.
  documents::TopParent owner;
  ApprovalEntity record;  // the owner as its client reads it for the user
};

// Three reads in a fixed order: the container for this user, its topmost parent, then the parent's
// record through the client registered for its kind. The first failure is passed on, so a returned
// Owned has all three parts filled. Rights are not compared here; callers do that with Holds and
// HasAccess.
base::Result<Owned> Load(std::uint64_t id, const lib::auth::User& user, const Containers& p) {
  if (!p.store) return base::Fail(base::Code::kUnavailable, "document containers are not served");
  auto container = p.store->GetContainer(id, user);
  if (!container) return std::unexpected(container.error());
  auto owner = p.store->GetTopParentId(id);
  if (!owner) return std::unexpected(owner.error());
  // find rather than operator[], since the map is const and an owner kind without a client must
  // end as kNotFound.
  const auto client = p.clients.find(owner->Object);
  if (client == p.clients.end() || !client->second)
    return base::Fail(base::Code::kNotFound, fmt::format("no document client for {}", owner->Object));
  auto record = client->second->GetObject(owner->ID, user.UserID);
  if (!record) return std::unexpected(record.error());
  return Owned{.container = std::move(*container), .owner = std::move(*owner), .record = std::move(*record)};
}

std::string Quoted(std::string_view title) { return fmt::format("\"{}\"", title); }

// The heading: a lot's container names the lot and its procedure, any other the document.
base::Result<std::string> Heading(const Owned& o, const lib::auth::User& user, const Containers& p) {
  // Decided by the container's Entity, not by the owner's Object. With title "Акты" and record
  // number 15 a contract's container reads "Акты" документа №15, with the title in quotes.
  if (o.container.Entity != "procedure_lot")
    return fmt::format("{} документа №{}", Quoted(o.container.Title), o.record.Entity_number);
  if (!p.lots) return base::Fail(base::Code::kUnavailable, "lots are not served");
  // The lot client takes the id in its encrypted address form, hence the conversion of EntityID.
  auto lot = p.lots->GetLotByID(p.shared.ids.EncryptURLUint(o.container.EntityID), user.UserID);
  if (!lot) return std::unexpected(lot.error());
  return fmt::format("{} лота №{} процедуры №{}", Quoted(o.container.Title),
                     sheet::StoredValue(lot->Values, "lot_number"), o.record.Entity_number);
}

// Goes through PageKind, so a "gpz_item" owner is linked as /gpz/view/ followed by its encrypted
// id.
std::string OwnerLink(const Owned& o, const Containers& p) {
  return fmt::format("/{}/view/{}/", PathEscape(PageKind(o.owner.Object)),
                     PathEscape(p.shared.ids.EncryptURLUint(o.owner.ID)));
}

// Runs for a GET and for a POST that Decide left unfinished. It expects s.user, s.object_text and
// the event data already set by Index, and access already checked.
void Render(diverere::Context& c, sheet::Sheet& s, const Containers& p, const Owned& o) {
  const std::string& kind = o.owner.Object;
  common::DocumentHeader header = p.header(c, kind, o.owner.ID, o.record, s.user);
  // The header answered with its own error page.
  if (c.Stopped()) return;
  auto heading = Heading(o, s.user, p);
  if (!heading) return render::Error(c, heading.error());
  const std::string entity(PageKind(kind));
  // Written only after the header and the heading succeeded, so a request that ended at either
  // leaves no view entry. A failed write is printed and the page is still served.
  if (p.shared.log)
    if (auto logged =
            p.shared.log->LogAdd(s.user.OrganizationID, s.user.UserID, "view", "doc_container", o.container.ID,
                                 "Просмотр листа согласования", {"Согласование", "КонтейнерыДокументов"}, {});
        !logged)
      logger::Print(fmt::format("container approval sheet log: {}", logged.error().Text()));
  // A copy of the owner's record that is made to speak for the container: type and approval state
  // are replaced, since the template reads one "object". Without this the page would show the
  // state of the owner's own approval.
  ApprovalEntity object = o.record;
  object.TemplateId = o.container.TypeID;
  object.ApprovalState = o.container.ApprovalState;
  // Needs the right on the owner and a running container approval. The state comes from the
  // container, so an owner that is "approving" while its container is "declined" gives false.
  const bool edit = Holds(o.record, EditDCRights(entity)) && o.container.ApprovalState == "approving";

  tmpl::Context data = sheet::DecisionData(s, p.shared, edit);
  data.emplace("ObjectID", tmpl::Value(s.object_text));
  data.emplace("obj", tmpl::Value(std::string("doc_container")));
  data.emplace("entity", tmpl::Value(entity));
  data.emplace("breadcrumb", tmpl::Value("Контейнер документов " + Quoted(o.container.Title)));
  data.emplace("bclink", tmpl::Value(OwnerLink(o, p)));
  data.emplace("regname", tmpl::Value(std::string(RegTitles(entity))));
  data.emplace("number", tmpl::Value(std::move(*heading)));
  data.emplace("links", tmpl::Value::From(std::move(header.links)));
  data.emplace("xrefs", tmpl::Value::From(std::move(header.xrefs)));
  data.emplace("object", tmpl::Value::From(std::move(object)));
  data.emplace("hasEditAccess", tmpl::Value(edit));
  data.emplace("docKey", tmpl::Value(s.object_text));
  render::HTML(c, kContainer.page, std::move(data));
}

// Order matters: the events must be loaded before the stage is picked, the routes before the form
// is built, and the forbidden events removed before Decide sees the sheet. The approval client is
// used unchecked because SheetRoute's handler has already refused a null one.
void Index(diverere::Context& c, const lib::auth::User& user, const Containers& p) {
  sheet::Sheet s = sheet::New(kContainer, user, c, p.shared);
  // An address value that does not decrypt becomes id 0 and goes on to the lookups, whose errors
  // are shown to the user.
  s.id = p.shared.ids.DecryptURLUint(s.object_text).value_or(0);
  auto [view, viewed] = p.shared.approval->ApprovalView(user, kContainer.kind, s.id);
  if (!viewed) return render::Error(c, viewed.error());
  s.view = std::move(view);
  auto events = p.shared.approval->ListEvents(user, kContainer.kind, s.id);
  if (!events) return render::Error(c, events.error());
  s.events = std::move(events->Event);
  auto owned = Load(s.id, user, p);
  if (!owned) return render::Error(c, owned.error());
  const std::string& kind = owned->owner.Object;
  const documents::DocContainer& container = owned->container;
  // Both sides must agree. For a contract owner the record has to hold contract_approval_view and
  // the container has to grant kRightApprovalView; one without the other gives FORBIDDEN.
  if (!Holds(owned->record, RightsView(kind)) || !container.HasAccess(documents::kRightApprovalView))
    return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
  // The routes of the container's type, not of the owner's.
  s.doc = owned->record;
  // Only the sheet's copy changes; owned->record keeps the owner's TemplateId, and Render repeats
  // the replacement on a copy of its own.
  s.doc.TemplateId = container.TypeID;
  auto routes = p.shared.approval->ListRoutes(user, kContainer.kind, s.doc);
  if (!routes)
    return render::Error(
        c, base::Error(routes.error().code(), fmt::format("{} {}", kContainer.routes_error, routes.error().Text())));
  s.routes = std::move(*routes);
  // front() on an empty list is undefined, so without a workflow the stage keeps its initial
  // value.
  if (!s.events.Workflow.empty()) s.stage = s.events.Workflow.front();
  if (auto built = sheet::BuildForm(s, p.shared); !built) return render::Error(c, built.error());
  // Lacking either right removes the event from the sheet that Decide and Render receive.
  // BuildForm has already run by now and saw the uncut list.
  if (!Holds(owned->record, RightsStart(kind)) || !container.HasAccess(documents::kRightApprovalStart))
    s.events.Events.erase(std::string(ao::kStart));
  if (!Holds(owned->record, RightsWithdraw(kind)) || !container.HasAccess(documents::kRightApprovalWithdraw))
    s.events.Events.erase(std::string(ao::kWithdraw));
  // A GET skips Decide. A POST that does not come back as kDone falls through and shows the sheet
  // again with what Decide left in s.
  if (c.Request.IsPost() && sheet::Decide(c, s, p.shared) == sheet::Next::kDone) return;
  Render(c, s, p, *owned);
}

// GET shows the confirmation, POST carries out the reset, and each has its own rights test. Both
// need Load to succeed first.
void Unblock(diverere::Context& c, const lib::auth::User& user, const Containers& p) {
  const std::uint64_t id = p.shared.ids.DecryptURLUint(c.Request.Param("ObjectID")).value_or(0);
  auto owned = Load(id, user, p);
  if (!owned) return render::Error(c, owned.error());
  const std::string& kind = owned->owner.Object;
  const documents::DocContainer& container = owned->container;
  if (c.Request.IsPost()) {
    // Either side's reset right will do; no view right is asked for.
    if (!Holds(owned->record, RightsUnblock(kind)) && !container.HasAccess(documents::kRightApprovalUnblock))
      return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
    // The store can be used without a test: Load would have failed if it were empty.
    if (auto done = p.store->UnblockObject(container.ID, user); !done) return render::Error(c, done.error());
    // The address keeps the owner kind as stored, so "gpz_item" stays "gpz_item" here, unlike in
    // OwnerLink.
    return unblock::Finish(c, p.shared.log.get(), user, "doc_container", container.ID,
                           {"Согласование", "КонтейнерыДокументов"},
                           fmt::format("/doc_containers/list/{}/{}/", PathEscape(kind),
                                       PathEscape(p.shared.ids.EncryptURLUint(owned->owner.ID))));
  }
  // Stricter than the POST branch in form: the page needs the view right on both sides, while the
  // reset needs its right on one.
  if (!Holds(owned->record, RightsView(kind)) || !container.HasAccess(documents::kRightApprovalView))
    return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
  common::DocumentHeader header = p.header(c, kind, owned->owner.ID, owned->record, user);
  if (c.Stopped()) return;
  auto heading = Heading(*owned, user, p);
  if (!heading) return render::Error(c, heading.error());
  unblock::Render(c, unblock::Confirmation{.object_id = tmpl::Value(container.ID),
                                           .obj = "doc_container",
                                           .breadcrumb = "Контейнер документов " + Quoted(container.Title),
                                           .bclink = OwnerLink(*owned, p),
                                           .links = std::move(header.links),
                                           .number = std::move(*heading),
                                           .xrefs = std::move(header.xrefs),
                                           .xlinks = std::nullopt,
                                           .entity = std::string(PageKind(kind)),
                                           .approval_state = container.ApprovalState});
}

// Called once per route at registration. Absent services do not stop it: they stay null or empty
// and are reported when a request needs them.
std::shared_ptr<const Containers> Build(const middleware::deps::Deps& deps, common::DocumentGUIData header,
                                        std::shared_ptr<const components::event_lib::Conditions> conditions) {
  return std::make_shared<const Containers>(Containers{
      .shared = sheet::SharedPages(deps, std::move(conditions)),
      .header = std::move(header),
      .store = deps.pool ? std::optional<documents::Store>(documents::Store(*deps.pool, deps.firer)) : std::nullopt,
      .clients = deps.clients.document_entity_clients,
      .lots = deps.clients.procedure_lot,
  });
}

}  // namespace

std::string_view RightsView(std::string_view kind) { return Look(kRightsView, kind); }
std::string_view RightsStart(std::string_view kind) { return Look(kRightsStart, kind); }
std::string_view RightsWithdraw(std::string_view kind) { return Look(kRightsWithdraw, kind); }
std::string_view RightsUnblock(std::string_view kind) { return Look(kRightsUnblock, kind); }
std::string_view EditDCRights(std::string_view kind) { return Look(kEditDCRights, kind); }
std::string_view RegTitles(std::string_view kind) { return Look(kRegTitles, kind); }

// An unchanged kind comes back as a view of the caller's text, so the caller must keep that text
// alive or copy the result, as Render does.
std::string_view PageKind(std::string_view kind) { return kind == "gpz_item" ? std::string_view("gpz") : kind; }

// Capturing p by value keeps the shared services alive as long as the route.
diverere::Route SheetRoute(const middleware::deps::Deps& deps, common::DocumentGUIData header,
                           std::shared_ptr<const components::event_lib::Conditions> conditions) {
  auto p = Build(deps, std::move(header), std::move(conditions));
  return middleware::authentication::Page(
      diverere::Methods::kForm, "/object_approval/doc_container/:ObjectID/:ExtraID/", std::string(kRight),
      [p](diverere::Context& c, const lib::auth::User& user) {
        // Tested per request, so the address exists even without these services and answers
        // kUnavailable instead of dereferencing null.
        if (!p->shared.approval || !p->shared.elements)
          return render::Error(c, base::Error(base::Code::kUnavailable, "container sheets: no approval services"));
        Index(c, user, *p);
      });
}

// No conditions are passed because this route starts no approval. Its handler needs no approval
// client either: Unblock works through the store, the document clients and the header.
diverere::Route UnblockRoute(const middleware::deps::Deps& deps, common::DocumentGUIData header) {
  auto p = Build(deps, std::move(header), nullptr);
  return middleware::authentication::Page(
      diverere::Methods::kForm, "/object_approval/unblock/doc_container/:ObjectID/:ExtraID/", "demands/edit",
      [p](diverere::Context& c, const lib::auth::User& user) { Unblock(c, user, *p); });
}

}  // namespace controller::approval::doc_container
