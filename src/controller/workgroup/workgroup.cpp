/*
 * Serves the team page of one document: a GET shows one multiple select per role, a POST saves the
 * chosen users. Both run through one handler, which loads the document, checks its rights, builds
 * the selects from the organisation's roles and the stored group, and adds options for members the
 * selects lack. Only then is a POST parsed, checked against those options, saved and redirected; a
 * GET goes on to the header, the view log and the template. The helpers share a list of pointers
 * into the request's form, so they depend on that order and on the form outliving them.
 */
#include "controller/workgroup/workgroup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/text.h"
#include "components/event_log/event_log.h"
#include "components/workgroup/workgroup.h"
#include "diverere/tools/tools.h"
#include "lib/form/context.h"
#include "lib/form/elements/elements.h"
#include "lib/form/form.h"
#include "lib/procedure/entity.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/configurator/client.h"
#include "services/passport/client.h"

namespace controller::workgroup {

namespace {

namespace render = middleware::render;
namespace el = lib::form::elements;
using components::workgroup::WgUser;
using components::workgroup::WgUsers;
using components::workgroup::Workgroup;

const std::map<std::string_view, Kind>& Kinds() {
  // Built on the first call and kept until the program ends, so the pointers KindOf returns stay
  // valid. The keys and texts view string literals and need no owner.
  static const std::map<std::string_view, Kind> kinds{
      {"contract", {"договоров", "contract_view", "contract_workgroup_edit"}},
      {"demand", {"потребностей", "demand_view", "demand_workgroup_edit"}},
      {"procedure", {"процедур", "view_procedure", "procedure_workgroup_edit"}},
      {"gpz_item", {"позиций плана", "gpz_view", "gpz_workgroup_edit"}},
      {"gpz", {"позиций плана", "gpz_view", "gpz_workgroup_edit"}},
      {"procedure_lot", {"процедур", "", ""}},
  };
  return kinds;
}

// What the handler needs from the dependencies, gathered once by Route and shared read-only by all
// requests. Null clients are allowed: Index and AddMissingMembers test each one before using it.
struct Pages {
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> documents;
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::passport::Client> passport;
  std::shared_ptr<const components::workgroup::Store> groups;
  std::shared_ptr<components::event_log::Store> log;  // null: visits are not logged
  std::shared_ptr<const lib::form::Hooks> form_hooks;
  controller::common::DocumentGUIData header;
  lib::crypto::url::Scrambler ids;
};

// A right the kind names and the document lists for the user; a kind without one passes nobody.
bool Holds(const lib::procedure::ApprovalEntity& doc, std::string_view right) {
  // The empty name is ruled out first, so HasAccess is asked only about a real right.
  return !right.empty() && doc.HasAccess(right);
}

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// A path segment with every byte outside the unreserved set escaped, so a redirect carries
// the parameter as it came and nothing more.
std::string PathEscape(std::string_view segment) { return helper::PercentEncode(segment); }

// One role's select as built for the request.
struct Select {
  std::string key;  // the role id in decimal
  // Points at the form's own element, not a copy: what ParseForm reads from the request is seen
  // through it.
  lib::form::Element* element = nullptr;
};

// Null when the element holds another kind of value. Index puts an element in the list only after
// this test, so Posted and AmongOptions use the result unchecked.
el::MultipleSelect* ValueOf(lib::form::Element& e) { return std::get_if<el::MultipleSelect>(&e.Value); }

// The ids in their first order, each once.
std::vector<std::uint64_t> Distinct(const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> out;
  std::set<std::uint64_t> seen;
  // insert reports false for an id already seen, so {7, 3, 7} gives {7, 3}.
  for (auto id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// Adds the members who hold no option of their select (they lost the role, or the role's
// users were read without them), looked up in one call; a member the passport does not find
// gets no option.
base::Result<> AddMissingMembers(const Pages& p, const lib::auth::User& user, const WgUsers& stored,
                                 std::vector<Select>& selects) {
  // Missing ids are kept per role, while wanted joins them over all roles, so a user absent from
  // several selects is asked for once. With {"5": [7, 9]} stored and only 7 offered, 9 is noted
  // under "5".
  std::map<std::string, std::vector<std::uint64_t>> missing;
  std::set<std::uint64_t> wanted;
  for (auto& s : selects) {
    auto* value = ValueOf(*s.element);
    if (value == nullptr) continue;
    std::set<std::uint64_t> offered;
    for (const auto& o : value->Options) offered.insert(o.ID);
    for (const auto& m : stored.Maps) {
      auto it = m.find(s.key);
      if (it == m.end()) continue;
      // The size is tested before the insert, so collecting ends once wanted holds 10,001
      // different ids.
      for (auto id : it->second)
        if (!offered.contains(id) && wanted.size() <= 10'000) {
          missing[s.key].push_back(id);
          wanted.insert(id);
        }
    }
  }
  // With nobody missing the passport client is not touched, so the page works without one.
  if (wanted.empty()) return {};
  if (!p.passport) return base::Fail(base::Code::kUnavailable, "workgroup: no passport client");
  auto found = p.passport->GetUsers(user.OrganizationID, std::vector<std::uint64_t>(wanted.begin(), wanted.end()));
  if (!found) return std::unexpected(found.error());
  std::map<std::uint64_t, std::string> labels;
  for (const auto& u : *found)
    labels[u.UserID] = fmt::format("{} {} {}", u.UserFirstname, u.UserMiddlename, u.UserLastname);
  for (auto& s : selects) {
    auto it = missing.find(s.key);
    if (it == missing.end()) continue;
    std::vector<el::SimpleSelectOption> extra;
    // The same id can be collected from several stored maps; Distinct keeps it from becoming two
    // options.
    for (auto id : Distinct(it->second))
      if (auto l = labels.find(id); l != labels.end()) extra.push_back({.ID = id, .Label = l->second});
    ValueOf(*s.element)->AppendOptions(extra);
  }
  return {};
}

// The new member lists: one map per select in role order, repeats removed; a role of the
// organisation whose select could not be built keeps what is stored under it.
WgUsers Posted(const std::vector<Select>& selects, const std::vector<std::string>& unbuilt, const WgUsers& stored) {
  // Starts empty, so ids stored under a role in neither list are not carried over. A select with
  // nothing chosen still adds its key with an empty list.
  WgUsers out;
  for (const auto& s : selects) out.Append(WgUser{{s.key, Distinct(ValueOf(*s.element)->Value)}});
  for (const auto& key : unbuilt) {
    // A role with nothing stored is skipped here, so no empty entry is made for it.
    bool held = std::ranges::any_of(stored.Maps, [&](const WgUser& m) { return m.contains(key); });
    if (!held) continue;
    auto kept = stored.Union(key);
    out.Append(WgUser{{key, std::vector<std::uint64_t>(kept.begin(), kept.end())}});
  }
  return out;
}

// Every posted id must be one of its select's options: users of the organisation holding
// the role, or members shown already.
bool AmongOptions(const std::vector<Select>& selects) {
  // Must run after AddMissingMembers, or a member already on the team would be refused, and after
  // ParseForm, which supplies the ids. A select with nothing chosen passes.
  for (const auto& s : selects) {
    const auto* value = ValueOf(*s.element);
    std::set<std::uint64_t> offered;
    for (const auto& o : value->Options) offered.insert(o.ID);
    for (auto id : value->Value)
      if (!offered.contains(id)) return false;
  }
  return true;
}

void Index(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string entity = c.Request.Param("Entity");
  const std::string entity_param = c.Request.Param("EntityID");
  // An id that does not decrypt becomes 0 and is passed on to GetObject like any other.
  const std::uint64_t id = p.ids.DecryptURLUint(entity_param).value_or(0);
  const Kind* kind = KindOf(entity);
  auto client = p.documents.find(entity);
  // A kind nobody can load is no page; nothing is read for it.
  if (client == p.documents.end() || !client->second || kind == nullptr)
    return render::Error(c, base::Error(base::Code::kNotFound, "NOT_FOUND"));
  if (!p.configurator || !p.groups)
    return render::Error(c, base::Error(base::Code::kUnavailable, "workgroup: no configurator or work groups"));

  // Read before the rights are checked, because the rights are listed on the document itself.
  auto doc = client->second->GetObject(id, user.UserID);
  if (!doc) return render::Error(c, doc.error());
  if (!Holds(*doc, kind->view_right)) return Forbidden(c);
  const bool can_edit = Holds(*doc, kind->edit_right);

  lib::form::Form form(std::string(kFormTitle), user.SessionID, user.OrganizationID, p.form_hooks);
  auto roles = p.configurator->RolesAll(user.OrganizationID);
  if (!roles) return render::Error(c, roles.error());
  auto wg = p.groups->DocumentWorkGroup(entity, id);
  if (!wg) return render::Error(c, wg.error());
  const WgUsers stored = wg->Users.value_or(WgUsers{});

  std::vector<Select> selects;
  std::vector<std::string> unbuilt;
  for (std::size_t i = 0; i < roles->Roles.size(); ++i) {
    const auto& role = roles->Roles[i];
    const std::string key = std::to_string(role.RoleID);
    const auto members = stored.Last(key).value_or(std::vector<std::uint64_t>{});
    form.UsersWithRole(members, user.OrganizationID, role.RoleID, role.RoleName, static_cast<std::int16_t>(i));
    // The select is found by its name: role 12 is looked up as "user_role_12". The pointer is kept
    // while later roles are added, so the form must not move its elements as it grows.
    lib::form::Element* e = form.Element(std::string(kSelectPrefix) + key);
    if (e == nullptr || ValueOf(*e) == nullptr) {
      unbuilt.push_back(key);
      continue;
    }
    if (!can_edit) e->Disabled = true;
    selects.push_back({key, e});
  }
  if (auto added = AddMissingMembers(p, user, stored, selects); !added) return render::Error(c, added.error());

  if (c.Request.IsPost()) {
    // Disabling a select only affects the browser, so the right is checked again before anything
    // is read from the post.
    if (!can_edit) return Forbidden(c);
    if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) return render::Error(c, parsed.error());
    if (!AmongOptions(selects)) return Forbidden(c);
    // Starts from the stored group, so fields not set here keep their values. An empty Entity
    // marks a group not saved yet, which then gets its document's kind and id.
    Workgroup next = *wg;
    if (next.Entity.empty()) {
      next.Entity = entity;
      next.EntityId = id;
    }
    next.Users = Posted(selects, unbuilt, stored);
    if (auto saved = p.groups->SaveDocumentWorkGroup(next, user); !saved) return render::Error(c, saved.error());
    // Redirecting to the page makes the browser fetch it by GET, so a reload does not send the
    // form again.
    return diverere::tools::Redirect(c, fmt::format("/workgroup/{}/{}", PathEscape(entity), PathEscape(entity_param)),
                                     302);
  }

  auto header = p.header(c, entity, id, *doc, user);
  // The header callback may already have ended the request; going on would log a view and render a
  // second answer.
  if (c.Stopped()) return;
  // Plan items are logged and shown as "gpz", while their group is read and saved under
  // "gpz_item".
  const std::string shown = entity == "gpz_item" ? "gpz" : entity;
  if (p.log) {
    const auto& objects = components::event_log::LogObjects();
    auto object = objects.find(shown);
    auto logged = p.log->LogAdd(user.OrganizationID, user.UserID, "view",
                                object == objects.end() ? std::string_view() : std::string_view(object->second), id,
                                kViewComment, {std::string(kViewTag)}, {});
    // A failed log entry is only printed; the user still gets the page.
    if (!logged) logger::Print("workgroup: view entry not written: " + logged.error().Text());
  }
  render::HTML(c, "procedure/workgroup/index.html",
               {
                   {"entity", tmpl::Value(shown)},
                   {"entityId", tmpl::Value(id)},
                   {"entityParam", tmpl::Value(entity_param)},
                   {"xlinks", tmpl::Value::From(std::move(header.xlinks))},
                   {"xrefs", tmpl::Value::From(std::move(header.xrefs))},
                   {"number", tmpl::Value(doc->Entity_number)},
                   {"links", tmpl::Value::From(std::move(header.links))},
                   {"entityName", tmpl::Value(std::string(kind->name))},
                   {"procedure", tmpl::Value::From(*doc)},
                   {"formTemplate", tmpl::Value::From(form.Context())},
                   {"canEdit", tmpl::Value(can_edit)},
               });
}

}  // namespace

const Kind* KindOf(std::string_view entity) {
  const auto& kinds = Kinds();
  auto it = kinds.find(entity);
  // Null for an unknown kind, which Index answers with not found.
  return it == kinds.end() ? nullptr : &it->second;
}

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, controller::common::DocumentGUIData header) {
  // The handler holds this object by shared pointer, so it lives as long as the route does.
  // Without a database pool the log stays null.
  auto pages = std::make_shared<const Pages>(Pages{
      .documents = deps.clients.document_entity_clients,
      .configurator = deps.clients.configurator,
      .passport = deps.clients.passport,
      .groups = deps.work_groups,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .form_hooks = deps.form_hooks,
      .header = std::move(header),
      .ids = deps.ids,
  });
  return {middleware::authentication::Page(
      diverere::Methods::kForm, "/workgroup/:Entity/:EntityID", "",
      [pages](diverere::Context& c, const lib::auth::User& u) { Index(c, u, *pages); })};
}

}  // namespace controller::workgroup
