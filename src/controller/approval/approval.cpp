/*
 * Serves the approval sheet pages of contracts, demands, plan positions and procedures, and
 * assembles the route table for them and for the related mass, unblock and edit routes. One flow
 * handles the four kinds: a constant per kind supplies rights, texts, link patterns and switches,
 * so differences are mostly data and not branches. A request gathers approval view, events,
 * document and routes into one Sheet, in that order, because access checks and routes need the
 * loaded document; a POST is then decided, and the page is rendered unless the decision already
 * answered. The shared services live in one object that the sheet handlers hold jointly.
 */
#include "controller/approval/approval.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/text.h"
#include "components/event_log/event_log.h"
#include "controller/approval/doc_container.h"
#include "controller/approval/edit.h"
#include "controller/approval/mass.h"
#include "controller/approval/sheet.h"
#include "controller/approval/simple.h"
#include "controller/approval/unblock.h"
#include "diverere/tools/tools.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "lib/references/xrefs.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/approval_object/client.h"
#include "services/procedure/client.h"

namespace controller::approval {

namespace {

namespace render = middleware::render;
namespace ao = services::approval_object;
using lib::procedure::ApprovalEntity;

using Loader = std::function<base::Result<ApprovalEntity>(std::uint64_t id, std::uint64_t user_id)>;
using sheet::HeaderFrom;
using sheet::Member;
using sheet::Sheet;
using sheet::StartCheck;
using sheet::TextValue;

// The fields are positional, so two neighbouring strings can be swapped without a compile error.
// The first flag says which path id names the sheet's document: false takes ObjectID, true takes
// ExtraID. The title and the document's number form the breadcrumb: number 15 gives "Договор №
// 15".
constexpr Member kContract{"contract",
                           "/object_approval/contract/",
                           false,
                           "contract_approval_view",
                           "contract_approve_start",
                           "contract_approval_withdraw",
                           "contract_approval_edit",
                           "error ListRoutes:",
                           "error:",
                           "Договор №",
                           "/contract/view/{}/",
                           HeaderFrom::kHook,
                           "contract",
                           "contract",
                           StartCheck::kNone,
                           false,
                           "approval/layout/contract.html",
                           303};
// The names of the rights follow no single pattern across the kinds (demand_approve_edit here,
// contract_approval_edit above), so they are spelled out and cannot be built from the kind. A
// demand's breadcrumb shows its tender object instead of a number.
constexpr Member kDemand{"demand",
                         "/object_approval/demand_item/",
                         false,
                         "demand_approval_view",
                         "demand_approve_start",
                         "demand_approval_withdraw",
                         "demand_approve_edit",
                         "error ListRoutes:",
                         "error:",
                         "Потребность",
                         "/demand_item/view/{}/",
                         HeaderFrom::kHook,
                         "demand",
                         "demand",
                         StartCheck::kCatalogue,
                         false,
                         "approval/layout/demand.html",
                         303};
// The card of a position is its own edit page, addressed by the position's id.
constexpr Member kGpz{"gpz",
                      "/object_approval/gpz/",
                      true,
                      "gpz_approval_view",
                      "gpz_approval_start",
                      "gpz_approval_withdraw",
                      "gpz_approval_edit",
                      "error ListRoutes:",
                      "error",
                      "Заявка на закупку",
                      "/gpz/edit_item/{}/",
                      HeaderFrom::kPage,
                      "gpz_item",
                      "gpz_item",
                      StartCheck::kNone,
                      false,
                      "approval/layout/gpz.html",
                      303};
// The sheet's id and the procedure's id are kept apart here: the approval calls use the sheet's
// id, while the card header and the view entry use ProcId from the loaded document. The second
// flag makes the page receive a conditionErrors list even when no condition failed.
constexpr Member kProcedure{"procedure",
                            "/object_approval/procedure/",
                            false,
                            "procedure_approval_view",
                            "procedure_approval_start",
                            "procedure_approval_withdraw",
                            "procedure_approval_edit",
                            "error:",
                            "error",
                            "Процедура",
                            "/procedure/view/{}/",
                            HeaderFrom::kHookByProcedure,
                            "procedure",
                            "procedure",
                            StartCheck::kProcedure,
                            true,
                            "approval/layout/index.html",
                            303};

// The shared services and the card header of contracts, demands and procedures.
struct Pages : sheet::Pages {
  // Called with the request, the kind, an id, the document and the user. It may answer the request
  // itself, so a caller has to test Stopped() before writing anything more.
  common::DocumentGUIData header;
};

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// A failure shown under the member's key; the plain key "error" adds nothing.
base::Error Under(std::string_view key, const base::Error& e) {
  // Only the exact word is dropped. "error:" with its colon is a real prefix, so a text "timeout"
  // becomes "error: timeout". The code is kept in both cases, so the prefix does not change the
  // kind of failure.
  if (key == "error") return e;
  return base::Error(e.code(), fmt::format("{} {}", key, e.Text()));
}

// The card menu of a plan position: placeholders filled, the entries the position's rights show.
std::vector<common::HeaderLink> PositionLinks(const Sheet& s, std::string_view current) {
  // For a position object_text is by now the encrypted plan id that Index put there, and
  // extra_text is the position's id, which fills both the procedureId and the itemId placeholders.
  const auto prepared = lib::procedure::PrepareLinks(
      s.doc.LinksSlice, {{"procedureId", s.extra_text}, {"itemId", s.extra_text}, {"gpzId", s.object_text}}, current);
  // A named std::function, because the lambda calls itself for nested entries and an auto lambda
  // cannot refer to its own name. It captures itself by reference and so must not outlive this
  // function.
  std::function<common::HeaderLink(const lib::procedure::Action&)> link = [&](const lib::procedure::Action& a) {
    common::HeaderLink out{.Href = a.Href, .Value = a.Value, .Active = a.Active, .Sub = {}};
    // Sub-entries are held through pointers that may be null; a null one is skipped, and the order
    // of the rest is kept.
    for (const auto& sub : a.Sub)
      if (sub) out.Sub.push_back(link(*sub));
    return out;
  };
  std::vector<common::HeaderLink> out;
  for (const auto& a : prepared) {
    // One matching right is enough to show an entry. An entry that lists no rights is hidden,
    // since any_of over an empty range is false.
    const bool shown = std::any_of(a.Rights.begin(), a.Rights.end(), [&](const auto& r) { return s.doc.HasAccess(r); });
    if (shown) out.push_back(link(a));
  }
  return out;
}

// Renders the sheet. A conditions-failed rendering carries their messages, has no edit flag
// (nor, on a procedure, the document) and writes no view entry.
void Render(diverere::Context& c, Sheet& s, const Pages& p,
            const std::optional<std::vector<std::string>>& condition_errors = std::nullopt) {
  common::DocumentHeader header;
  bool with_xlinks = false;
  // The hook is asked by the sheet's id or by the procedure's id; a plan position uses no hook and
  // has its links and references assembled in place. Only the last two cases pass xlinks to the
  // page.
  switch (s.m.header) {
    case HeaderFrom::kHook:
      header = p.header(c, s.m.header_kind, s.id, s.doc, s.user);
      break;
    case HeaderFrom::kHookByProcedure:
      header = p.header(c, s.m.header_kind, s.doc.ProcId, s.doc, s.user);
      with_xlinks = true;
      break;
    case HeaderFrom::kPage: {
      header.xlinks = lib::procedure::xlinks::XProcLinks{.GpzId = s.doc.GpzID,
                                                         .ProcNumber = s.doc.ProcNumber,
                                                         .GpzLink = {},
                                                         .GpzNumber = s.doc.GpzNumber,
                                                         .GpzPosNumber = s.doc.Entity_number,
                                                         .ProcLink = {},
                                                         .ProcId = s.doc.ProcId,
                                                         .TenderObject = {}};
      header.xlinks.Fill(s.doc.Meta_info, p.ids);
      header.links = PositionLinks(s, c.Request.HTTP.path);
      // The number joins plan and position: plan 12, position 3 gives "12/3".
      header.xrefs = lib::references::XRefs{.Type = "gpz_item",
                                            .Id = s.id,
                                            .Number = fmt::format("{}/{}", s.doc.GpzNumber, s.doc.Entity_number),
                                            .Name = TextValue(s.doc.Meta_info, "tender_object"),
                                            .TypeName = "Позиция плана"};
      with_xlinks = true;
      break;
    }
  }
  // The header answered with its own error page.
  if (c.Stopped()) return;

  if (!condition_errors && p.log) {
    // The id has to match the log object: entries of a procedure are filed under the procedure,
    // the others under the sheet's own id. The log client is optional, and a failed entry is only
    // printed, so logging trouble does not cost the user the page.
    const std::uint64_t log_id = s.m.header == HeaderFrom::kHookByProcedure ? s.doc.ProcId : s.id;
    if (auto logged = p.log->LogAdd(s.user.OrganizationID, s.user.UserID, "view", s.m.log_object, log_id,
                                    "Просмотр листа согласования", {"Согласование"}, {});
        !logged)
      logger::Print(fmt::format("approval sheet log: {}", logged.error().Text()));
  }

  const std::string value = s.m.kind == "demand" ? TextValue(s.doc.Meta_info, "tender_object") : s.doc.Entity_number;
  // Editing needs both the right and a document still in the "approving" state; holding the right
  // alone leaves the flag off.
  const bool edit = !condition_errors && s.doc.HasAccess(s.m.edit_right) && s.doc.ApprovalState == "approving";
  tmpl::Context data = sheet::DecisionData(s, p, edit);
  // The route-start form is asked for the document, which the gpz sheet has as its second id.
  data.emplace("docKey", tmpl::Value(s.m.id_from_extra ? s.extra_text : s.object_text));
  data.emplace("number", tmpl::Value(s.doc.Entity_number));
  data.emplace("obj", tmpl::Value(std::string(s.m.kind)));
  data.emplace("ObjectID", tmpl::Value(s.object_text));
  data.emplace("breadcrumb", tmpl::Value(fmt::format("{} {}", s.m.title, value)));
  // The pattern is a field of the member and not a literal at the call, hence fmt::runtime; it
  // must hold exactly one placeholder. For a position with id abc, "/gpz/edit_item/{}/" gives
  // "/gpz/edit_item/abc/".
  data.emplace("bclink",
               tmpl::Value(fmt::format(fmt::runtime(s.m.bclink),
                                       s.m.id_from_extra ? PathEscape(s.extra_text) : PathEscape(s.object_text))));
  // The header's parts are moved out from here on, so nothing below may read them again.
  data.emplace("links", tmpl::Value::From(std::move(header.links)));
  data.emplace("xrefs", tmpl::Value::From(std::move(header.xrefs)));
  if (with_xlinks) data.emplace("xlinks", tmpl::Value::From(std::move(header.xlinks)));
  if (condition_errors) {
    data.emplace("conditionErrors", tmpl::Value::From(*condition_errors));
    if (s.m.header != HeaderFrom::kHookByProcedure) data.emplace("object", tmpl::Value::From(s.doc));
  } else {
    data.emplace("hasEditAccess", tmpl::Value(edit));
    data.emplace("object", tmpl::Value::From(s.doc));
    if (s.m.condition_list) data.emplace("conditionErrors", tmpl::Value::From(std::vector<std::string>{}));
  }
  render::HTML(c, s.m.page, std::move(data));
}

void Index(diverere::Context& c, const lib::auth::User& user, const Member& m, const Pages& p, const Loader& load) {
  Sheet s = sheet::New(m, user, c, p);
  // An id that cannot be decrypted becomes 0 and raises no error at this point; the calls below
  // then run with 0 and their failures are what the user sees.
  s.id = p.ids.DecryptURLUint(m.id_from_extra ? s.extra_text : s.object_text).value_or(0);
  auto [view, viewed] = p.approval->ApprovalView(user, m.kind, s.id);
  if (!viewed) return render::Error(c, viewed.error());
  s.view = std::move(view);
  auto events = p.approval->ListEvents(user, m.kind, s.id);
  if (!events) return render::Error(c, events.error());
  s.events = std::move(events->Event);
  // The loader is empty when the client for this kind was not configured. Calling an empty
  // std::function would throw, so the test must stay ahead of the call.
  if (!load) return render::Error(c, base::Error(base::Code::kUnavailable, fmt::format("no {} client", m.kind)));
  auto doc = load(s.id, user.UserID);
  if (!doc) return render::Error(c, doc.error());
  s.doc = std::move(*doc);
  if (!s.doc.HasAccess(m.view_right)) return Forbidden(c);
  // The plan id from the address is replaced by the one the document really belongs to. This must
  // precede the form and the rendering, which build links and the ObjectID value from object_text.
  if (m.id_from_extra) s.object_text = p.ids.EncryptURLUint(s.doc.GpzID);
  auto routes = p.approval->ListRoutes(user, m.kind, s.doc);
  if (!routes) return render::Error(c, Under(m.routes_error, routes.error()));
  s.routes = std::move(*routes);
  // The first workflow entry is taken as the current stage; with an empty workflow the stage keeps
  // its initial value.
  if (!s.events.Workflow.empty()) s.stage = s.events.Workflow.front();
  if (auto built = sheet::BuildForm(s, p); !built) return render::Error(c, built.error());
  // Start and withdraw are taken out for users without the right. This happens after BuildForm,
  // which still gets the full set, and before Decide and Render, so a POST and the page both work
  // from the reduced set.
  if (!s.doc.HasAccess(m.start_right)) s.events.Events.erase(std::string(ao::kStart));
  if (!s.doc.HasAccess(m.withdraw_right)) s.events.Events.erase(std::string(ao::kWithdraw));
  if (c.Request.IsPost()) {
    // kDone means the answer is already written, so rendering again would answer twice.
    // kConditions shows the sheet with the failed conditions; any other result falls through to
    // the same page a GET gets.
    const sheet::Next next = sheet::Decide(c, s, p);
    if (next == sheet::Next::kDone) return;
    if (next == sheet::Next::kConditions) return Render(c, s, p, s.condition_errors);
  }
  Render(c, s, p);
}

// Query text as it may follow a Location: bytes a target may not hold are escaped.
std::string QueryText(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : raw) {
    // Plain char may be signed, and a byte above 0x7f would then be negative, which breaks both
    // the range test and the index into kHex.
    const auto b = static_cast<unsigned char>(ch);
    // The percent sign passes unchanged, so a query that is already escaped is not escaped twice:
    // "a=%20" stays as it is. A raw space becomes "%20" and the byte 0xD0 becomes "%D0" (high half
    // 13, low half 0). Line breaks are escaped too and cannot end the header line.
    if (b > 0x20 && b < 0x7f && ch != '#' && ch != '"' && ch != '<' && ch != '>' && ch != '\\') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// An old sheet address: the same ids, the query kept.
void Legacy(diverere::Context& c, std::string_view prefix, bool single) {
  // With the gpz prefix, ids A and B and the query x=1, the target is
  // "/object_approval/gpz/A/B/?x=1". The single form has no second id in its address, so kNoId
  // fills that place, as the current route expects two.
  std::string target = fmt::format("{}{}/{}/", prefix, PathEscape(c.Request.Param("ObjectID")),
                                   single ? std::string(kNoId) : PathEscape(c.Request.Param("ExtraID")));
  if (!c.Request.HTTP.raw_query.empty()) target += "?" + QueryText(c.Request.HTTP.raw_query);
  render::NoCache(c);
  diverere::tools::Redirect(c, target, 302);
}

}  // namespace

std::string PathEscape(std::string_view value) { return helper::PercentEncode(value); }

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Sources sources) {
  using diverere::Methods;
  namespace auth = middleware::authentication;
  // The handlers run long after this function returns, so they share ownership of the pages. The
  // conditions and the header hook are moved out of sources here; later code must take them from
  // pages.
  auto pages = std::make_shared<const Pages>(
      Pages{sheet::SharedPages(deps, std::move(sources.conditions)), std::move(sources.header)});
  // deps is captured by reference, but this lambda runs only while the table is built. The loaders
  // it returns hold their own copy of the client and do not refer back to deps.
  auto loader = [&deps](std::string_view kind) -> Loader {
    const auto& c = deps.clients;
    if (kind == "contract" && c.contract)
      return [client = c.contract](std::uint64_t id, std::uint64_t user) { return client->GetObject(id, user); };
    if (kind == "demand" && c.demands)
      return [client = c.demands](std::uint64_t id, std::uint64_t user) { return client->GetObject(id, user); };
    if (kind == "gpz" && c.gpz)
      return [client = c.gpz](std::uint64_t id, std::uint64_t user) { return client->GetObject(id, user); };
    if (kind == "procedure" && c.procedure)
      return [client = c.procedure](std::uint64_t id, std::uint64_t user) { return client->GetObject(id, user); };
    // An empty loader stands for a kind without a client: its sheet answers "unavailable", and
    // mass actions leave the kind out.
    return nullptr;
  };
  auto sheet = [&](const Member& m) {
    // The member is held by reference, which works because the members are constants with static
    // lifetime; a temporary passed here would dangle. The loader is chosen once, at registration.
    return [pages, &m, load = loader(m.kind)](diverere::Context& c, const lib::auth::User& u) {
      // Missing clients are checked on each request and not at start-up, so the routes exist even
      // in a partly configured server and answer with a clear error.
      if (!pages->approval)
        return render::Error(c, base::Error(base::Code::kUnavailable, "approval sheets: no approval client"));
      if (!pages->elements)
        return render::Error(c, base::Error(base::Code::kUnavailable, "approval sheets: no elements client"));
      Index(c, u, m, *pages, load);
    };
  };
  auto legacy = [](std::string_view prefix, bool single) {
    // The prefix is kept as a view, so callers must pass string literals or other text that
    // outlives the routes.
    return [prefix, single](diverere::Context& c, const lib::auth::User&) { Legacy(c, prefix, single); };
  };
  const std::string right(kRight);
  // Addresses with 2, 1 or demand in the kind's place, and the procedure address with one id, only
  // redirect; the four named kinds with two ids serve the sheet itself.
  std::vector<diverere::Route> rows{
      auth::Page(Methods::kForm, "/object_approval/gpz/:ObjectID/:ExtraID/", right, sheet(kGpz)),
      auth::Page(Methods::kForm, "/object_approval/2/:ObjectID/:ExtraID/", right,
                 legacy("/object_approval/gpz/", false)),
      auth::Page(Methods::kForm, "/object_approval/procedure/:ObjectID/:ExtraID/", right, sheet(kProcedure)),
      auth::Page(Methods::kForm, "/object_approval/1/:ObjectID/:ExtraID/", right,
                 legacy("/object_approval/procedure/", false)),
      auth::Page(Methods::kForm, "/object_approval/procedure/:ObjectID/", right,
                 legacy("/object_approval/procedure/", true)),
      auth::Page(Methods::kForm, "/object_approval/contract/:ObjectID/:ExtraID/", right, sheet(kContract)),
      auth::Page(Methods::kForm, "/object_approval/demand_item/:ObjectID/:ExtraID/", right, sheet(kDemand)),
      auth::Page(Methods::kForm, "/object_approval/demand/:ObjectID/:ExtraID/", right,
                 legacy("/object_approval/demand_item/", false)),
  };
  for (auto& row :
       unblock::Routes(deps, pages->header, {.demand = sources.demand_menu, .contract = sources.contract_menu}))
    rows.push_back(std::move(row));
  rows.push_back(doc_container::SheetRoute(deps, pages->header, pages->conditions));
  mass::Handles mass_handles{.approval = pages->approval,
                             .procedure = pages->procedure,
                             .conditions = pages->conditions,
                             .loaders = {},
                             .ids = deps.ids,
                             .binder = deps.binder,
                             .limit = sources.mass_action_limit};
  // Only kinds with a client enter the map, so a lookup there finds either a callable loader or
  // nothing.
  for (std::string_view kind : {"contract", "demand", "gpz", "procedure"})
    if (auto load = loader(kind)) mass_handles.loaders.emplace(std::string(kind), std::move(load));
  for (auto& row : mass::Routes(std::move(mass_handles))) rows.push_back(std::move(row));
  rows.push_back(SimpleApprovalRoute(deps));
  rows.push_back(EditApprovalRoute(deps));
  return rows;
}

}  // namespace controller::approval
