/*
 * Answers a GET address whose path names a document, a stage and a decision, and turns it into one
 * Approve call for the user. SimpleApprovalRoute gathers the services once and shares them with
 * the handler, which passes them to SimpleApproval. That function checks the token first, then the
 * right to see the document, the open events, the current approval and the stage's fields. It
 * marks the link as spent just before Approve, and this order has to be kept. Refused links and
 * finished decisions lead to the address built by MailRedirect, while failed service calls end on
 * the error page.
 */
#include "controller/approval/simple.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/mail_links/spent.h"
#include "components/procedure/documents/documents.h"
#include "controller/approval/approval.h"
#include "diverere/tools/tools.h"
#include "lib/mail_links/token.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/approval_object/client.h"
#include "services/elements/client.h"

namespace controller::approval {

namespace {

namespace render = middleware::render;
namespace form = lib::procedure::meta::form;
namespace ao = services::approval_object;
namespace documents = components::procedure::documents;

constexpr std::string_view kMailRequired = "Поле не должно быть пустым при выбранном решении";
// The most "stages[]" values one decision takes.
constexpr std::size_t kMaxMailStages = 200;

// Built once and then shared as const between requests. The signer may be null, and containers and
// spent are empty without a database pool, so each is tested before use.
struct MailPages {
  std::shared_ptr<const ao::Client> approval;
  std::shared_ptr<const services::elements::Client> elements;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> documents;
  std::optional<documents::Store> containers;
  std::shared_ptr<const lib::mail_links::Signer> signer;
  std::optional<components::mail_links::Spent> spent;
  lib::crypto::url::Scrambler ids;
  form::LoaderHooks hooks;
};

// An empty part still gets its separator: "" and "b" joined with ", " give ", b". The comment step
// in SimpleApproval avoids that for an empty first value.
std::string MailJoin(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Removes spaces only and returns its own copy, so the result doesn't depend on the argument's
// lifetime.
std::string MailTrim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The id of the document's latest approval as its view shows it; 0 when it has none.
std::uint64_t CurrentApprovalId(const ao::ViewResponse& view, const ao::Event& events) {
  // The view's rows are asked first and the event rows serve as a fallback. Rows with id 0 are
  // passed over, so ids 0, 0, 41 give 41.
  for (const auto& row : view.Current.History)
    if (row.Approval_id != 0) return row.Approval_id;
  for (const auto& row : events.Workflow)
    if (row.Approval_id != 0) return row.Approval_id;
  return 0;
}

void SimpleApproval(diverere::Context& c, const lib::auth::User& user, const MailPages& p) {
  const std::string object = c.Request.Param("Object");
  const std::string object_text = c.Request.Param("ObjectID");
  const std::string guid = c.Request.Param("Guid");
  const std::string decision = c.Request.Param("Decision");
  // Text that can't be decrypted becomes id 0 instead of ending the request here; the id isn't
  // used until the token has been verified.
  const std::uint64_t id = p.ids.DecryptURLUint(object_text).value_or(0);
  // An item is approved under its parent kind "gpz", but object keeps the word from the path,
  // because the token's address and the document client lookup need it.
  const std::string approval_kind = object == "gpz_item" ? std::string("gpz") : object;
  auto to_sheet = [&](std::string_view d) {
    diverere::tools::Redirect(c, MailRedirect(approval_kind, object_text, d), 302);
  };

  std::string_view action;
  // The match is exact, so "Approve" with a capital letter leaves action empty and is turned away
  // below.
  if (decision == "approve") action = ao::kNext;
  if (decision == "decline") action = ao::kFail;
  if (action.empty()) {
    logger::Stdout(fmt::format("Wrong simple approval decision: {}", decision));
    return to_sheet("");
  }

  // Nothing is decided without a token signed for this address and this user. The reason is
  // logged, never the token.
  auto refuse = [&](std::string_view why) {
    logger::Stdout(fmt::format("Mail link refused: {}", why));
    to_sheet(decision);
  };
  if (!p.signer) return refuse("decision links are off");
  // The address is made of the path texts as received, not of the decrypted id. Since the decision
  // is part of it, a token made for "approve" doesn't fit the "decline" address.
  const lib::mail_links::Address address{.Object = object, .ObjectID = object_text, .Guid = guid, .Decision = decision};
  auto claims = p.signer->Verify(c.Request.HTTP.Query(lib::mail_links::kQueryName), address);
  if (!claims) return refuse(claims.error().Text());
  // A token is bound to one user, so a forwarded link is refused when another person opens it.
  if (claims->UserID != user.UserID) return refuse("made for another user");

  std::string doc_kind = object;
  std::uint64_t doc_id = id;
  std::optional<documents::DocContainer> container;
  // A container has no right of its own in RightsByEntity, so its top owner is looked up for that
  // check. For container 7 of contract 12, doc_kind becomes "contract" and doc_id 12, while id
  // stays 7 for the approval calls below.
  if (object == "doc_container") {
    if (!p.containers)
      return render::Error(c, base::Error(base::Code::kUnavailable, "document containers are not served"));
    auto owner = p.containers->GetTopParentId(id);
    if (!owner) return render::Error(c, owner.error());
    doc_kind = owner->Object;
    doc_id = owner->ID;
    auto read = p.containers->GetContainer(id, user);
    if (!read) return render::Error(c, read.error());
    container = std::move(*read);
  }
  const auto client = p.documents.find(doc_kind);
  if (client == p.documents.end() || !client->second)
    return render::Error(c, base::Error(base::Code::kNotFound, fmt::format("no document client for {}", doc_kind)));
  auto doc = client->second->GetObject(doc_id, user.UserID);
  if (!doc) return render::Error(c, doc.error());
  const auto right = RightsByEntity().find(doc_kind);
  // A kind that RightsByEntity doesn't list gives false here, so it ends as forbidden rather than
  // passing unchecked.
  const bool sees = right != RightsByEntity().end() && doc->HasAccess(right->second);
  // A container's sheet is seen with the owner's right and the container's own.
  const bool container_sees = !container || container->HasAccess(documents::kRightApprovalView);
  if (!sees || !container_sees) return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));

  auto events = p.approval->ListEvents(user, approval_kind, id);
  if (!events) return render::Error(c, events.error());
  {
    std::string open;
    for (const auto& [name, label] : events->Event.Events) open += fmt::format(" {}:{}", name, label);
    // Each entry was added with a space in front, which substr(1) drops: two events give "map[a:x
    // b:y]". An empty text must skip the cut, since substr(1) on it would throw.
    logger::Stdout(fmt::format("map[{}]", open.empty() ? open : open.substr(1)));
  }
  if (!events->Event.Events.contains(std::string(action))) {
    logger::Stdout(fmt::format("User cannot act like {}", action));
    return to_sheet("");
  }
  auto [view, viewed] = p.approval->ApprovalView(user, approval_kind, id);
  if (!viewed) return render::Error(c, viewed.error());
  // A document can go through approval more than once. A link made for approval 41 is refused once
  // the current one is 42, even if the same decision is open again.
  if (CurrentApprovalId(view, events->Event) != claims->ApprovalID) return refuse("made for another approval");

  std::vector<std::uint64_t> field_ids;
  std::map<std::string, std::vector<std::string>> access;
  for (const auto& row : events->Event.Workflow) {
    // Row guids are trimmed before the comparison, so "g  " matches "g" from the path. If no row
    // matches, no fields are collected and nothing is required.
    if (MailTrim(row.Guid) != guid) continue;
    for (const auto& f : row.MetaInfo.Form) field_ids.push_back(f.ID);
    access = row.MetaInfo.FormAccess;
  }
  std::vector<lib::procedure::meta::element::Element> mapped;
  if (!field_ids.empty()) {
    auto got = p.elements->MapFields(user.OrganizationID, field_ids);
    if (!got) return render::Error(c, base::Error(got.error().code(), "MapFields: " + got.error().Text()));
    mapped = std::move(*got);
  }
  form::Form f = form::New("Форма", user.SessionID, p.hooks);
  form::ElementList elements;
  std::vector<std::string> names;
  for (auto& e : mapped) {
    // Copied before the element is moved on the next line; the names keep the field order for the
    // loops below.
    names.push_back(e.Name);
    elements.push_back(std::make_shared<lib::procedure::meta::element::Element>(std::move(e)));
  }
  f.Fields(elements);
  std::vector<lib::procedure::meta::element::Element*> context;
  for (const auto& name : names)
    if (auto el = f.Element(name); el) context.push_back(el->get());
  bool valid = true;
  std::vector<ao::ApprovalFormValues> values;
  for (const auto& name : names) {
    auto found = f.Element(name);
    if (!found) continue;
    auto& el = **found;
    // The comment field gets the fixed mail comment, added after a value it already has or
    // replacing an empty one. This comes before the required check, which therefore finds the
    // field filled.
    if (el.Name == kCommentAlias) {
      if (!el.Value.empty() && !el.Value.front().empty())
        el.Value.emplace_back(kMailComment);
      else
        el.Value = {std::string(kMailComment)};
    }
    // A link carries no typed answers, so a field that this decision makes mandatory passes only
    // if it already has an acceptable value.
    if (const auto it = access.find(el.Name); it != access.end()) {
      for (const auto& d : it->second) {
        if (d != action) continue;
        lib::procedure::meta::element::ValidatorContext required;
        required.Set("message", std::string(kMailRequired));
        el.VBoxes.push_back({.Type = 1, .Context = required});
        el.Validators = form::validator::Make(el.VBoxes);
        el.Required = true;
        if (valid && !el.IsValid(context)) valid = false;
      }
    }
    ao::ApprovalFormValues v;
    v.Value = MailJoin(el.Value, ", ");
    v.Label = MailJoin(el.Labels, ", ");
    v.FieldName = el.Name;
    v.FieldLabel = el.Label;
    v.Ord = el.Order;
    values.push_back(std::move(v));
  }
  // The link isn't spent yet, so the person goes to the sheet with the decision in the address and
  // the link can still be used.
  if (!valid) return to_sheet(decision);

  auto request = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!request) return render::Error(c, request.error());
  const auto stages = request->All("stages[]");
  // 200 values pass and 201 are refused. Like the other checks, this stands before Spend, so a
  // refusal here doesn't use up the link.
  if (stages.size() > kMaxMailStages)
    return render::Error(
        c, base::Error(base::Code::kInvalid, fmt::format("more than {} stages[] values", kMaxMailStages)));

  // Spent before deciding: a link that raced another opening of itself decides at most once.
  if (!p.spent) return render::Error(c, base::Error(base::Code::kUnavailable, "mail links: no database"));
  // From here on the link counts as used even if Approve then fails. Spending after Approve
  // instead would let two simultaneous openings both decide.
  auto fresh = p.spent->Spend(claims->NonceDigest(), claims->ExpiresAt(), p.signer->Now());
  if (!fresh) return render::Error(c, fresh.error());
  if (!*fresh) return refuse("already used");

  // The route is the one the current approval already runs on, since a link offers no choice of
  // route.
  auto done = p.approval->Approve(user, approval_kind, id, std::to_string(view.Current.ArchiveApproval.RouteId), action,
                                  kMailComment, guid, values, stages);
  if (done) return to_sheet("");
  // On kNotFound the decision stays in the redirect, while success sends an empty one.
  if (done.error().Is(base::Code::kNotFound)) return to_sheet(decision);
  render::Error(c, done.error());
}

}  // namespace

// Maps a document kind to the right that lets a user see its approval; several kinds share one.
// The map is built on the first call and lives until the program ends, so the reference stays
// valid. A new kind needs a row here, or its mail links end as forbidden.
const std::map<std::string, std::string, std::less<>>& RightsByEntity() {
  static const std::map<std::string, std::string, std::less<>> kRights = {
      {"contract", "contract_approval_view"},
      {"procedure", "procedure_approval_view"},
      {"procedure_lot", "procedure_approval_view"},
      {"gpz", "gpz_approval_view"},
      {"gpz_item", "gpz_approval_view"},
      {"demand", "demand_approval_view"},
      {"demands", "demand_approval_view"},
      {"demand_item", "demand_approval_view"},
  };
  return kRights;
}

// The two ids trade places by kind. For "gpz" kNoId comes first and the object id second; for the
// others it is the reverse, so contract X with "approve" gives /object_approval/contract/X/, then
// kNoId, then /?d=approve. An empty decision still leaves "?d=" in the address.
std::string MailRedirect(std::string_view sheet_kind, std::string_view object_id, std::string_view decision) {
  const std::string d = lib::vezede::QueryEscape(decision);
  if (sheet_kind == "gpz" || sheet_kind == "gpz_item")
    return fmt::format("/object_approval/gpz/{}/{}/?d={}", kNoId, PathEscape(object_id), d);
  return fmt::format("/object_approval/{}/{}/{}/?d={}", PathEscape(sheet_kind), PathEscape(object_id), kNoId, d);
}

diverere::Route SimpleApprovalRoute(const middleware::deps::Deps& deps) {
  auto pages = std::make_shared<const MailPages>(MailPages{
      .approval = deps.clients.approval_object,
      .elements = deps.clients.elements,
      .documents = deps.clients.document_entity_clients,
      .containers = deps.pool ? std::optional<documents::Store>(documents::Store(*deps.pool)) : std::nullopt,
      .signer = deps.mail_links,
      .spent = deps.pool ? std::optional<components::mail_links::Spent>(components::mail_links::Spent(*deps.pool))
                         : std::nullopt,
      .ids = deps.ids,
      .hooks = deps.loader_hooks,
  });
  // The lambda holds the shared pointer by value, which keeps the pages alive for as long as the
  // route's handler exists.
  auto handler = [pages](diverere::Context& c, const lib::auth::User& user) {
    // SimpleApproval dereferences these two clients without testing them, so the test has to stay
    // in front of the call.
    if (!pages->approval || !pages->elements)
      return render::Error(c, base::Error(base::Code::kUnavailable, "mail decisions: no approval services"));
    SimpleApproval(c, user, *pages);
  };
  return middleware::authentication::Page(diverere::Methods::kGet,
                                          "/simple_approval/:Object/:ObjectID/:Guid/:Decision/", std::string(kRight),
                                          std::move(handler))
      .MailLink();
}

}  // namespace controller::approval
