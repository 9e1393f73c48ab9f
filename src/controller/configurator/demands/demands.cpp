#include "controller/configurator/demands/demands.h"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/period/period.h"
#include "controller/configurator/checks/checks.h"
#include "controller/configurator/contracts/field_lib.h"
#include "controller/configurator/demands/wizard/wizard.h"
#include "diverere/tools/tools.h"
#include "lib/auth/user.h"
#include "lib/demands/demands.h"
#include "lib/jvezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "lib/vezede/form.h"
#include "lib/vezede/mappers/mappers.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "lib/hdates/hdates.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"
#include "services/configurator/client.h"
#include "services/demands/client.h"
#include "services/subdivisions/client.h"
#include "services/users/client.h"

namespace controller::configurator::demands {

namespace {

namespace render = middleware::render;
using lib::jvezede::Options;

struct PeriodView {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Duration;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PeriodView;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Duration));
  }
};

// One group of the list, with its period when the id names one.
struct GroupRow {
  std::uint64_t DemandGroupID = 0;
  std::string Name;
  std::uint64_t PeriodID = 0;
  std::optional<PeriodView> Period;
  std::uint64_t UserID = 0;
  std::uint64_t SubdivisionID = 0;
  bool IsActive = false;
  lib::demands::GroupUser User;
  std::string SubdivisionName;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GroupRow;
    return record::Describe(TOLM_FIELD(DemandGroupID), TOLM_FIELD(Name), TOLM_FIELD(PeriodID), TOLM_FIELD(Period),
                            TOLM_FIELD(UserID), TOLM_FIELD(SubdivisionID), TOLM_FIELD(IsActive), TOLM_FIELD(User),
                            TOLM_FIELD(SubdivisionName));
  }
};

// What the group dialogs bind.
struct GroupForm {
  std::string Name;
  std::uint64_t PeriodID = 0;
  std::uint64_t UserID = 0;
  std::uint64_t SubdivisionID = 0;
  bool IsActive = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GroupForm;
    return record::Describe(TOLM_FIELD(Name).With("form", "name"), TOLM_FIELD(PeriodID).With("form", "period"),
                            TOLM_FIELD(UserID).With("form", "user_id"),
                            TOLM_FIELD(SubdivisionID).With("form", "subdivision_id"),
                            TOLM_FIELD(IsActive).With("form", "is_active"));
  }
};

// A picker entry of the rights page, marked when the role holds it.
struct Pick {
  std::uint64_t ID = 0;
  std::string Name;
  bool Selected = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Pick;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Selected));
  }
};

// One role of the rights page with its two pickers.
struct RoleRights {
  std::uint64_t RoleID = 0;
  std::string RoleName;
  std::vector<Pick> Users;
  std::vector<Pick> Subdivisions;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RoleRights;
    return record::Describe(TOLM_FIELD(RoleID), TOLM_FIELD(RoleName), TOLM_FIELD(Users), TOLM_FIELD(Subdivisions));
  }
};

using contracts::ListItem;
using contracts::Tab;

struct Pages {
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::users::Client> users;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  std::shared_ptr<const services::demands::Client> demands;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  std::size_t user_options_limit = 10'000;
  components::period::Periods periods;
  std::shared_ptr<const wizard::Steps> steps;
  tmpl::Value wizard;

  std::uint64_t Id(const diverere::Context& c, std::string_view param) const {
    return ids.DecryptURLUint(c.Request.Param(param)).value_or(0);
  }
};

using configurator::wizard::Stop;

std::string FullName(const services::users::response::Option& u) {
  std::string out = u.UserLastname;
  for (const auto* part : {&u.UserFirstname, &u.UserMiddlename})
    if (!part->empty()) out += (out.empty() ? "" : " ") + *part;
  return out;
}

// ---- Groups ----

void Index(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string raw = c.Request.Get("l");
  const std::uint64_t rows = RowsPerPage(raw);
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  auto list = p.configurator->GetDemandGroupsPaginator(user, page, rows);
  if (!list) return render::Error(c, list.error());
  std::vector<GroupRow> shown;
  shown.reserve(list->Groups.Items.size());
  for (auto& g : list->Groups.Items) {
    GroupRow row{.DemandGroupID = g.DemandGroupID,
                 .Name = std::move(g.Name),
                 .PeriodID = g.PeriodID,
                 .UserID = g.UserID,
                 .SubdivisionID = g.SubdivisionID,
                 .IsActive = g.IsActive,
                 .User = std::move(g.User),
                 .SubdivisionName = std::move(g.SubdivisionName)};
    if (auto period = p.periods.Get(g.PeriodID)) row.Period = PeriodView{period->ID, period->Name, period->Duration};
    shown.push_back(std::move(row));
  }
  auto links = lib::paginator::NewPaginator(page, list->Total, rows, kBasePath, {{"l", {raw}}});
  render::HTML(c, "configurator/demands/index.html",
               {{"demands", tmpl::Value::From(std::move(shown))},
                {"total", tmpl::Value(list->Total)},
                {"limit", tmpl::Value(rows)},
                {"paginator", tmpl::Value::From(std::move(links))}});
}

void FailJSON(diverere::Context& c, std::string_view message, const base::Error& e) {
  render::JSON(c, lib::jvezede::ErrorReply{.Error = std::string(message), .Debug = render::Public(c, e).Text()});
}

// Binds a group dialog, answers it on GET and after a refused POST, else saves.
void GroupDialog(diverere::Context& c, const lib::auth::User& user, const Pages& p, GroupForm& record, bool edit,
                 const std::function<base::Result<>()>& save) {
  auto users = p.users->GetElementOptions(user.OrganizationID, p.user_options_limit, true);
  if (!users) return FailJSON(c, kLoadFailed, users.error());
  auto units = p.subdivisions->GetElementOptions(user.OrganizationID);
  if (!units) return FailJSON(c, kLoadFailed, units.error());
  std::vector<Options> periods, user_options, unit_options;
  for (const auto& o : p.periods.Options()) periods.push_back({.Name = o.Label, .Value = o.Value});
  for (const auto& u : *users) user_options.push_back({.Name = FullName(u), .Value = u.UserID});
  for (const auto& s : *units) unit_options.push_back({.Name = s.Name, .Value = s.SubdivisionID});

  auto form = lib::jvezede::New(record, p.binder, user.SessionID);
  if (!edit) form.ExcludeNames({"is_active"});
  const auto not_empty = lib::vezede::NotEmpty(std::string(kEmptyField));
  form.SetValidators({{"name", {not_empty, checks::MaxChars(kMaxNameChars)}},
                      {"period", {not_empty}},
                      {"user_id", {not_empty}},
                      {"subdivision_id", {not_empty}}});
  std::vector<lib::jvezede::Element> elements{
      {.Label = "Наименование группы", .Type = "text", .Name = "name"},
      {.Label = "Период планирования", .Type = "select", .Name = "period", .Options = std::move(periods)},
      {.Label = "Ответственный пользователь", .Type = "users", .Name = "user_id", .Options = std::move(user_options)},
      {.Label = "Центр затрат (подразделение)",
       .Type = "subdivisions",
       .Name = "subdivision_id",
       .Options = std::move(unit_options)},
  };
  if (edit) elements.push_back({.Label = "Группа активна", .Type = "checkbox", .Name = "is_active"});
  form.Map(edit ? "Редактировать группу потребностей" : "Добавить группу потребностей", edit ? "Сохранить" : "Добавить",
           std::move(elements));
  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
    auto reply = form.Form();
    if (checks::MarkInputs(reply, checks::NulInputs(c.Request.HTTP), checks::kNulMessage))
      return render::JSON(c, reply);
    return FailJSON(c, kParseFailed, parsed.error());
  }
  if (!form.IsValid()) return render::JSON(c, form.Form());
  // Only a listed period (or none) and the organisation's own users and units.
  checks::Messages wrong;
  if (record.PeriodID != 0 && !p.periods.Get(record.PeriodID)) wrong.emplace("period", std::string(kUnknownPeriod));
  auto has = [](const auto& list, std::uint64_t id, auto key) {
    for (const auto& o : list)
      if (key(o) == id) return true;
    return false;
  };
  if (record.UserID != 0 && !has(*users, record.UserID, [](const auto& u) { return u.UserID; }))
    wrong.emplace("user_id", std::string(kForeignUser));
  if (record.SubdivisionID != 0 && !has(*units, record.SubdivisionID, [](const auto& s) { return s.SubdivisionID; }))
    wrong.emplace("subdivision_id", std::string(kForeignSubdivision));
  if (!wrong.empty()) {
    auto reply = form.Form();
    checks::SetMessages(reply, form, wrong);
    return render::JSON(c, reply);
  }
  if (auto saved = save(); !saved) return FailJSON(c, kSaveFailed, saved.error());
  render::JSON(c, lib::jvezede::Redirect(""));
}

lib::demands::DemandGroup ToGroup(const GroupForm& f, std::uint64_t id) {
  lib::demands::DemandGroup g;
  g.DemandGroupID = id;
  g.Name = f.Name;
  g.PeriodID = f.PeriodID;
  g.UserID = f.UserID;
  g.SubdivisionID = f.SubdivisionID;
  g.IsActive = f.IsActive;
  return g;
}

void AddGroup(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  GroupForm record;
  GroupDialog(c, user, p, record, false, [&]() { return p.configurator->AddDemandGroup(user, ToGroup(record, 0)); });
}

void EditGroup(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.Id(c, "DID");
  auto stored = p.configurator->DemandGroup(user, id);
  if (!stored) return FailJSON(c, kLoadFailed, stored.error());
  GroupForm record{.Name = stored->Name,
                   .PeriodID = stored->PeriodID,
                   .UserID = stored->UserID,
                   .SubdivisionID = stored->SubdivisionID,
                   .IsActive = stored->IsActive};
  GroupDialog(c, user, p, record, true, [&]() { return p.configurator->EditDemandGroup(user, ToGroup(record, id)); });
}

// A posted key "<role id>_<user|subdivision>" split in two; none unless exactly two parts.
std::optional<std::pair<std::string_view, std::string_view>> SplitKey(std::string_view key) {
  const auto first = key.find('_');
  if (first == std::string_view::npos || key.find('_', first + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{key.substr(0, first), key.substr(first + 1)};
}

std::optional<std::uint64_t> Number(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char ch : text)
    if (ch < '0' || ch > '9') return std::nullopt;
  auto v = lib::vezede::mappers::ParseInteger<std::uint64_t>(text, true);
  if (!v || std::to_string(*v) != text) return std::nullopt;
  return *v;
}

void Rights(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.Id(c, "DID");
  auto group = p.configurator->DemandGroup(user, id);
  if (!group) return render::Error(c, group.error());
  auto roles = p.configurator->RolesAll(user.OrganizationID);
  if (!roles) return render::Error(c, roles.error());
  auto users = p.users->GetElementOptions(user.OrganizationID, p.user_options_limit, true);
  if (!users) return render::Error(c, users.error());
  auto units = p.subdivisions->GetElementOptions(user.OrganizationID);
  if (!units) return render::Error(c, units.error());

  if (!c.Request.IsPost()) {
    std::vector<RoleRights> rows;
    rows.reserve(roles->Roles.size());
    for (const auto& r : roles->Roles) {
      RoleRights row{.RoleID = r.RoleID, .RoleName = r.RoleName, .Users = {}, .Subdivisions = {}};
      const auto held = group->Rights.find(r.RoleID);
      std::set<std::uint64_t> held_users, held_units;
      if (held != group->Rights.end()) {
        held_users.insert(held->second.Users.begin(), held->second.Users.end());
        held_units.insert(held->second.Subdivisions.begin(), held->second.Subdivisions.end());
      }
      for (const auto& u : *users) row.Users.push_back({u.UserID, FullName(u), held_users.contains(u.UserID)});
      for (const auto& s : *units)
        row.Subdivisions.push_back({s.SubdivisionID, s.Name, held_units.contains(s.SubdivisionID)});
      rows.push_back(std::move(row));
    }
    return render::HTML(c, "configurator/demands/rights.html",
                        {{"demand", tmpl::Value::From(*group)},
                         {"roles", tmpl::Value::From(roles->Roles)},
                         {"users", tmpl::Value::From(*users)},
                         {"subdivisions", tmpl::Value::From(*units)},
                         {"rows", tmpl::Value::From(std::move(rows))}});
  }

  const lib::vezede::Limits limits{
      .max_values = std::max<std::size_t>(4096, (roles->Roles.size() + 1) * (users->size() + units->size() + 2))};
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP, limits);
  if (!posted) return Stop(c, 400, kWrongForm);
  std::vector<std::pair<std::string, std::string>> items = posted->body.Items();
  items.insert(items.end(), posted->query.Items().begin(), posted->query.Items().end());

  std::set<std::uint64_t> role_ids, user_ids, unit_ids;
  for (const auto& r : roles->Roles) role_ids.insert(r.RoleID);
  for (const auto& u : *users) user_ids.insert(u.UserID);
  for (const auto& s : *units) unit_ids.insert(s.SubdivisionID);

  lib::demands::Ra rights;
  for (const auto& [key, value] : items) {
    auto parts = SplitKey(key);
    if (!parts) return Stop(c, 400, kWrongForm);
    auto role = Number(parts->first);
    if (!role || !role_ids.contains(*role)) return Stop(c, 400, kWrongId);
    rights.emplace(*role, lib::demands::Rai{});
  }
  for (const auto& [key, value] : items) {
    auto parts = SplitKey(key);
    auto role = Number(parts->first);
    auto number = Number(value);
    if (!number) return Stop(c, 400, kWrongId);
    auto& entry = rights[*role];
    if (parts->second == "user") {
      if (!user_ids.contains(*number)) return Stop(c, 400, kWrongId);
      entry.Users.push_back(*number);
    } else if (parts->second == "subdivision") {
      if (!unit_ids.contains(*number)) return Stop(c, 400, kWrongId);
      entry.Subdivisions.push_back(*number);
    }
  }
  if (auto saved = p.configurator->DemandGroupSaveRights(user, id, rights); !saved)
    return render::Error(c, saved.error());
  diverere::tools::Redirect(c, fmt::format("{}rights/{}/", kBasePath, p.ids.EncryptURLUint(id)), 302);
}

// ---- Types ----

void RunStep(diverere::Context& c, const lib::auth::User& user, const Pages& p, const wizard::WizardStep& shared,
             std::string_view key, lib::demands::Template t) {
  configurator::wizard::RunStep(c, user, p.wizard, shared, key, std::move(t), &wizard::WizardStep::Render);
}

void List(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto types = p.configurator->ListDemandTemplates(user.OrganizationID, user.UserID, {});
  if (!types) return render::Error(c, types.error());
  std::vector<ListItem> items;
  items.reserve(types->size());
  const auto zone = lib::hdates::UserZone(user.TimezoneID);
  for (const auto& t : *types) items.push_back({t.Id, t.Name, lib::hdates::Format(t.Date_update, zone)});
  render::HTML(c, "configurator/demands/configurator.html", {{"items", tmpl::Value::From(std::move(items))}});
}

void EditItem(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string key = c.Request.Param("page");
  const auto step = p.steps->find(key);
  if (step == p.steps->end()) return Stop(c, 404, kTabMissing);
  auto t = p.configurator->DemandsTemplate(user, p.Id(c, "tmplId"));
  if (!t) return render::Error(c, t.error());
  RunStep(c, user, p, *step->second, key, std::move(*t));
}

void AddItem(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  lib::demands::Template t;
  t.Name = std::string(kNewName);
  t.MetaInfo.Form.emplace();
  t.MetaInfo.Rights.emplace();
  RunStep(c, user, p, *p.steps->at("1"), "1", std::move(t));
}

void UpdateForms(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (auto pushed = p.demands->UpdateForms(p.Id(c, "tmplId"), user); !pushed) return render::Error(c, pushed.error());
  List(c, user, p);
}

}  // namespace

std::uint64_t RowsPerPage(std::string_view l) {
  auto rows = Number(l);
  if (!rows || *rows < 1) return kDefaultRows;
  return *rows > kMaxRows ? kMaxRows : *rows;
}

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  auto wizard_services = std::make_shared<const wizard::Services>(
      wizard::Services{.configurator = deps.clients.configurator,
                       .elements = deps.clients.elements,
                       .users = deps.clients.users,
                       .subdivisions = deps.clients.subdivisions,
                       .loader_hooks = deps.loader_hooks,
                       .ids = deps.ids,
                       .user_options_limit = deps.settings.user_options_limit});
  auto steps = wizard::NewSteps(wizard_services);
  std::vector<Tab> tabs;
  for (const auto& [key, step] : *steps) tabs.push_back({key, std::string(step->Title())});
  auto pages = std::make_shared<const Pages>(
      Pages{.configurator = deps.clients.configurator,
            .users = deps.clients.users,
            .subdivisions = deps.clients.subdivisions,
            .demands = deps.clients.demands,
            .ids = deps.ids,
            .binder = deps.binder,
            .user_options_limit = deps.settings.user_options_limit,
            .periods = components::period::Periods::Build(std::chrono::system_clock::now()),
            .steps = steps,
            .wizard = tmpl::Value::From(std::move(tabs))});
  auto page = [&](Methods m, std::string pattern, std::string_view right, Fn fn) {
    return middleware::authentication::Page(
        m, std::move(pattern), std::string(right),
        [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); });
  };
  const std::string base(kBasePath);
  auto fields = field_lib::DemandRows(deps, kTypesRight);
  return {
      page(Methods::kGet, base, kGroupsRight, Index),
      page(Methods::kGet, base + "page/:page/", kGroupsRight, Index),
      page(Methods::kForm, base + "add/", kGroupsRight, AddGroup),
      page(Methods::kForm, base + "edit/:DID/", kGroupsRight, EditGroup),
      page(Methods::kForm, base + "rights/:DID/", kGroupsRight, Rights),
      page(Methods::kGet, base + "item/", kTypesRight, List),
      page(Methods::kForm, base + "item/edit/:tmplId/:page/", kTypesRight, EditItem),
      page(Methods::kForm, base + "item/add/", kTypesRight, AddItem),
      std::move(fields[0]),
      std::move(fields[1]),
      std::move(fields[2]),
      // Rewrites every demand of the type.
      page(Methods::kGet, base + "item/update_form_by_template/:tmplId/", kTypesRight, UpdateForms).OneClick(),
  };
}

}  // namespace controller::configurator::demands
