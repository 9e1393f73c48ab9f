#include "controller/configurator/specialroles/specialroles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "components/workgroup/workgroup.h"
#include "controller/configurator/checks/checks.h"
#include "controller/configurator/handlers/handlers.h"
#include "diverere/tools/tools.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "lib/vezede/form.h"
#include "lib/vezede/validator/validator.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/record.h"
#include "services/configurator/client.h"

namespace controller::configurator::specialroles {

namespace {

namespace wg = components::workgroup;

struct Pages {
  std::shared_ptr<const services::configurator::Client> client;
  std::shared_ptr<const wg::Store> work_groups;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;

  // A scrambled id of the path; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view name) const {
    return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
  }
};

// The edited role.
struct Form {
  std::string Name;
  std::string Description;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Form;
    return record::Describe(TOLM_FIELD(Name).With("form", "name"), TOLM_FIELD(Description).With("form", "description"));
  }
};

using handlers::Fail;

// Binds the dialog to the role and answers it: the form on GET or after a failed
// validation, else the outcome of save.
void Dialog(diverere::Context& c, const lib::auth::User& user, const Pages& pages, Form& record, std::string title,
            std::string button, const std::function<base::Result<>()>& save) {
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  const auto name_max = static_cast<std::int64_t>(kMaxName);
  const auto description_max = static_cast<std::int64_t>(kMaxDescription);
  form.SetValidators(
      {{"name",
        {lib::vezede::NotEmpty(std::string(kEmptyField)),
         std::make_shared<const lib::vezede::validator::LenMinMax>("Не более 255", 0, name_max)}},
       {"description",
        {std::make_shared<const lib::vezede::validator::LenMinMax>("Не более 512", 0, description_max)}}});
  form.Map(std::move(title), std::move(button),
           {{.Label = "Название", .Type = "text", .Name = "name"},
            {.Label = "Описание", .Type = "textarea", .Name = "description"}});
  handlers::Serve(c, form, save);
}

void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  const std::uint64_t limit = pages.client->RowsLimit();
  auto roles = pages.client->Roles(user.OrganizationID, page);
  if (!roles) return middleware::render::Error(c, roles.error());
  // A service that answers every role (and no total) is paged here.
  if (roles->Total == 0) {
    roles->Total = roles->Roles.size();
    const std::uint64_t from = std::min<std::uint64_t>((page - 1) * limit, roles->Roles.size());
    const std::uint64_t to = std::min<std::uint64_t>(from + limit, roles->Roles.size());
    roles->Roles = std::vector<services::configurator::Role>(roles->Roles.begin() + static_cast<std::ptrdiff_t>(from),
                                                             roles->Roles.begin() + static_cast<std::ptrdiff_t>(to));
  }
  middleware::render::HTML(
      c, "configurator/specialroles/index.html",
      {{"roles", tmpl::Value::From(std::move(roles->Roles))},
       {"paginator", tmpl::Value::From(lib::paginator::NewPaginator(page, roles->Total, limit, kBasePath))}});
}

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  Form record;
  Dialog(c, user, pages, record, "Добавить роль", "Добавить",
         [&]() { return pages.client->AddRole(user.UserID, user.OrganizationID, record.Name, record.Description); });
}

void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t id = pages.ID(c, "RoleID");
  auto stored = pages.client->Role(user.OrganizationID, id);
  if (!stored) return Fail(c, kLoadFailed, stored.error());
  Form record{.Name = stored->RoleName, .Description = stored->RoleDescription};
  Dialog(c, user, pages, record, "Редактирование роли", "Сохранить", [&]() {
    return pages.client->SaveRole(user.UserID, user.OrganizationID, id, record.Name, record.Description);
  });
}

void DeleteRole(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // Only a role of the user's own organisation is removed.
  if (auto done = pages.client->DeleteRole(user.UserID, user.OrganizationID, pages.ID(c, "RoleID")); !done)
    return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, std::string(kBasePath), 302);
}

void WgIndex(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto procedures = pages.client->ListTemplates(user.OrganizationID, user.UserID, {});
  if (!procedures) return middleware::render::Error(c, procedures.error());
  auto demands = pages.client->ListDemandTemplates(user.OrganizationID, user.UserID, {});
  if (!demands) return middleware::render::Error(c, demands.error());
  auto contracts = pages.client->ListContractTemplates(user.OrganizationID);
  if (!contracts) return middleware::render::Error(c, contracts.error());
  middleware::render::HTML(c, "configurator/specialroles/wg_index.html",
                           {{"templates", tmpl::Value::From(std::move(*procedures))},
                            {"demandTemplates", tmpl::Value::From(std::move(*demands))},
                            {"contractTemplates", tmpl::Value::From(std::move(*contracts))}});
}

// Whether the template is one of the organisation's of that document kind; rules carry no
// organisation, so this is what keeps them within it.
base::Result<bool> OwnTemplate(const Pages& pages, const lib::auth::User& user, std::string_view object,
                               std::uint64_t id) {
  base::Result<std::vector<services::configurator::Template>> list = std::vector<services::configurator::Template>{};
  if (object == "procedure")
    list = pages.client->ListTemplates(user.OrganizationID, user.UserID, {});
  else if (object == "demand")
    list = pages.client->ListDemandTemplates(user.OrganizationID, user.UserID, {});
  else if (object == "contract")
    list = pages.client->ListContractTemplates(user.OrganizationID);
  else
    return false;
  if (!list) return std::unexpected(list.error());
  return std::any_of(list->begin(), list->end(), [id](const auto& t) { return t.Id == id; });
}

bool Checked(const lib::vezede::Values& body, const std::string& name) {
  const std::string v = body.First(name);
  return v == "on" || v == "1";  // the browser's default value, and the dialog script's
}

void WgEdit(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::string object = c.Request.Param("Object");
  const std::uint64_t template_id = pages.ID(c, "TemplateID");
  auto own = OwnTemplate(pages, user, object, template_id);
  if (!own) return Fail(c, kLoadFailed, own.error());
  if (!*own) return Fail(c, kLoadFailed, base::Error(base::Code::kNotFound, "no such document type"));
  auto roles = pages.client->RolesAll(user.OrganizationID);
  if (!roles) return Fail(c, kLoadFailed, roles.error());
  if (!pages.work_groups) return Fail(c, kRulesLoadFailed, base::Error(base::Code::kUnavailable, "no work groups"));
  auto config = pages.work_groups->WorkGroup(object, template_id);
  if (!config) {
    logger::Stdout(config.error().Text());
    return Fail(c, kRulesLoadFailed, config.error());
  }

  if (c.Request.IsPost()) {
    auto form = lib::vezede::ParseRequest(c.Request.HTTP);
    if (!form) return Fail(c, kParseFailed, form.error());
    std::map<std::string, std::uint64_t> known;
    for (const auto& r : roles->Roles) known.emplace(std::to_string(r.RoleID), r.RoleID);
    static const std::regex kName("^([0-9]+)(_import|_changable)?");
    wg::Rules rules;
    for (const auto& [name, value] : form->body.Items()) {
      std::smatch m;
      if (!std::regex_search(name, m, kName)) continue;
      const std::string role = m[1].str();
      if (!known.contains(role) || rules.Map.contains(role)) continue;  // another organisation's roles are not kept
      wg::Rule rule{.RuleAlias = form->body.First(role),
                    .Changable = Checked(form->body, role + "_changable"),
                    .Imported = Checked(form->body, role + "_import")};
      if (!rule.RuleAlias.empty() && !wg::KnownAlias(rule.RuleAlias))
        return Fail(c, kParseFailed, base::Error(base::Code::kInvalid, "unknown rule " + rule.RuleAlias));
      rules.Map.emplace(role, std::move(rule));
    }
    config->Rules = std::move(rules);
    if (auto saved = pages.work_groups->SaveWorkGroupRules(object, template_id, *config); !saved) {
      logger::Stdout(saved.error().Text());
      return Fail(c, kSaveFailed, saved.error());
    }
    return middleware::render::JSON(c, lib::jvezede::Redirect(""));
  }

  std::vector<lib::jvezede::Options> choices;
  for (const auto& r : wg::RuleList())
    choices.push_back({.Name = std::string(r.RuleName), .Value = std::string(r.RuleAlias)});
  lib::jvezede::Form reply{.Success = true,
                           .Title = "Редактирование настроек рабочей группы",
                           .Action = {},
                           .ButtonText = "Сохранить",
                           .Size = {},
                           .Elements = {},
                           .Data = {}};
  for (const auto& r : roles->Roles) {
    const std::string key = std::to_string(r.RoleID);
    auto it = config->Rules.Map.find(key);
    const wg::Rule rule = it == config->Rules.Map.end() ? wg::Rule{} : it->second;
    reply.Elements.push_back({.Label = r.RoleName,
                              .Type = "select",
                              .Value = lib::vezede::Value::Of(rule.RuleAlias),
                              .Name = key,
                              .Options = choices});
    reply.Elements.push_back({.Label = std::string(kImportLabel),
                              .Type = "checkbox",
                              .Value = lib::vezede::Value::Of(rule.Imported),
                              .Name = key + "_import"});
  }
  middleware::render::JSON(c, reply);
}

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using middleware::authentication::Page;
  auto pages = std::make_shared<const Pages>(Pages{deps.clients.configurator, deps.work_groups, deps.ids, deps.binder});
  auto bind = handlers::Bind(pages);
  const std::string right(kRight);
  const std::string base(kBasePath);
  return {
      Page(Methods::kGet, base, right, bind(Index)),
      Page(Methods::kGet, base + "page/:page/", right, bind(Index)),
      Page(Methods::kForm, base + "add/", right, bind(Add)),
      Page(Methods::kForm, base + "edit/:RoleID/", right, bind(Edit)),
      Page(Methods::kGet, base + "delete/:RoleID/", right, bind(DeleteRole)).OneClick(),
      Page(Methods::kGet, base + "workgroups/", right, bind(WgIndex)),
      Page(Methods::kForm, base + "workgroups/edit/:Object/:TemplateID/", right, bind(WgEdit)),
  };
}

}  // namespace controller::configurator::specialroles
