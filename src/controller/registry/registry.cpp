/*
 * Serves the settings requests common to the registries (saved filter sets, column choice) and
 * assembles the routes of all four registries. NewEnv builds the shared Env, and Route hands it to
 * every registry, so they work on one view state, one form builder and one export store. Route
 * initialises the view state and the builder last, after the rows have been collected.
 */
#include "controller/registry/registry.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "controller/registry/contracts/contracts.h"
#include "controller/registry/demands/demands.h"
#include "controller/registry/export.h"
#include "controller/registry/gpz/gpz.h"
#include "controller/registry/procedure/procedure.h"
#include "diverere/tools/tools.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "services/personal_settings/client.h"
#include "services/personal_settings/response.h"

namespace controller::registry {

namespace {

namespace render = middleware::render;

// Also the answer of a successful delete, with an empty text, so a client has to look at the text
// and not at the presence of the field.
struct ErrorAnswer {
  std::string error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ErrorAnswer;
    return record::Describe(TOLM_FIELD(error));
  }
};

struct ResultAnswer {
  services::personal_settings::response::RSResponse result;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ResultAnswer;
    return record::Describe(TOLM_FIELD(result));
  }
};

void JsonError(diverere::Context& c, std::string text) { render::JSON(c, ErrorAnswer{.error = std::move(text)}); }

// Ties the objectName of the request to the registry whose form is read and to the page shown
// after the save.
struct SaveTarget {
  std::string_view object_name;
  Registry registry;
  std::string_view redirect;
};

// The registries a filter set is saved for, in the order they are tried.
constexpr SaveTarget kSaveTargets[] = {
    {"procedure", Registry::kProcedure, "/registry/procedure/"},
    {"gpz", Registry::kGpz, "/registry/gpz/"},
    {"demands", Registry::kDemands, "/registry/demands/"},
    {"contracts", Registry::kContracts, "/registry/contracts/"},
};

// The save step of every registry: the registry's filter form read from the post and stored
// under the registry's entity.
base::Result<> SaveSettings(diverere::Context& c, const lib::auth::User& user, const Env& env, Registry r) {
  auto f = FilterForm(env, r, user);
  if (!f) return std::unexpected(f.error());
  // The fixed kSaveFailed text is a signal as well: UserFilterSettings compares with it to decide
  // which wording the user sees.
  if (c.Request.IsPost() && !f->ParseForm(c.Request.HTTP))
    return base::Fail(base::Code::kInvalid, std::string(kSaveFailed));
  // The entity name keeps the filter sets of different registries apart; the outcome of the save
  // is passed on unchanged.
  return env.settings->SaveUserFilters(f->Serialize(), user, std::string(KindOf(r).entity));
}

}  // namespace

// Serves two routes. The GET has no object name and receives the title dialog as JSON; a post for
// a known registry saves and redirects. A post with an unknown name saves nothing and receives the
// dialog too.
void UserFilterSettings(diverere::Context& c, const lib::auth::User& user, const SettingsPages& p) {
  UserFilters record;
  auto dialog = lib::jvezede::New(record, p.binder, user.SessionID, "form");
  dialog.SetValidators({{"title", {lib::vezede::NotEmpty("Поле не должно быть пустым")}}});
  dialog.Map("Сохранить набор фильтров", "Сохранить", {{.Label = "Название", .Type = "text", .Name = "title"}});
  if (c.Request.IsPost()) {
    const std::string name = c.Request.Param("objectName");
    for (const auto& target : kSaveTargets) {
      if (name != target.object_name) continue;
      if (auto saved = SaveSettings(c, user, *p.env, target.registry); !saved) {
        // The form's own message is shown as it stands, while other errors pass through
        // PublicText, so internal wording does not reach the page.
        const std::string text = saved.error().Text() == kSaveFailed ? std::string(kSaveFailed)
                                                                     : std::string(render::PublicText(saved.error()));
        // The status follows the error code and has to be written before the page body.
        c.WriteHeader(render::ErrorFor(saved.error().code()).status);
        return render::HTML(c, "errors/500.html", {{"error", tmpl::Value(text)}});
      }
      return diverere::tools::Redirect(c, target.redirect, 302);
    }
  }
  render::JSON(c, dialog.Form());
}

void UserFilterDelete(diverere::Context& c, const lib::auth::User& user, const SettingsPages& p) {
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return JsonError(c, std::string(render::PublicText(form.error())));
  // An id that is absent or does not decrypt becomes 0 and is still passed on together with the
  // user, so the answer then comes from the settings service.
  const std::uint64_t id = p.env->ids.DecryptURLUint(form->BodyFirst("id")).value_or(0);
  if (auto deleted = p.env->settings->DeleteUserFilter(id, user); !deleted)
    return JsonError(c, std::string(render::PublicText(deleted.error())));
  JsonError(c, "");
}

void UserFieldSettings(diverere::Context& c, const lib::auth::User& user, const SettingsPages& p) {
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return JsonError(c, std::string(render::PublicText(form.error())));
  // Without an object name there is nothing to store the columns under, so the request ends before
  // the service is called.
  if (!form->Has("object")) return JsonError(c, std::string(kNoObject));
  auto saved = p.env->settings->SaveRegistrySettings(user, form->First("object"), form->All("settings[]"));
  if (!saved) return JsonError(c, std::string(render::PublicText(saved.error())));
  render::JSON(c, ResultAnswer{.result = *saved});
}

// A caller may bring its own view state; otherwise one is made with its key limit taken from the
// settings.
std::shared_ptr<Env> NewEnv(const middleware::deps::Deps& deps, std::shared_ptr<lib::registry::kvs::KVS> view_state) {
  if (!view_state)
    view_state = std::make_shared<lib::registry::kvs::KVS>(
        lib::registry::kvs::Options{.max_keys = deps.settings.registry_view_states});
  // Must come before the Env is built: view_state is moved into the Env there, and the builder
  // needs the same instance, not an emptied pointer.
  auto builder = std::make_shared<form_render::Builder>(form_render::SourcesOf(deps, view_state));
  return std::make_shared<Env>(
      Env{.registry = deps.clients.front_registry,
          .settings = deps.clients.personal_settings,
          .procedure = deps.clients.procedure,
          .view_state = std::move(view_state),
          .builder = std::move(builder),
          .ids = deps.ids,
          .hooks = deps.loader_hooks,
          .exports = std::make_shared<Exports>(ExportOptions{.pool = deps.pool,
                                                             .dir = deps.settings.upload_dir,
                                                             .chunk = deps.settings.registry_export_chunk,
                                                             .slots = deps.settings.registry_export_slots})});
}

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, std::shared_ptr<Env> env, Mounted mounted) {
  namespace auth = middleware::authentication;
  using diverere::Methods;
  // Has to happen before the lambdas below copy env, or they would hold a null pointer.
  if (!env) env = NewEnv(deps);
  auto pages = std::make_shared<const SettingsPages>(SettingsPages{.env = env, .binder = deps.binder});
  // Adapts plain functions to route handlers; each adapter holds the shared pages, so they stay
  // alive as long as the routes do.
  auto bind = [pages](void (*handler)(diverere::Context&, const lib::auth::User&, const SettingsPages&)) {
    return [pages, handler](diverere::Context& c, const lib::auth::User& user) { handler(c, user, *pages); };
  };
  std::vector<diverere::Route> rows;
  // The column choice is saved by GET too: that GET acts, so it is refused cross-site.
  rows.push_back(auth::JSON(Methods::kForm, "/registry/settings/fields/", "", bind(UserFieldSettings)).OneClick());
  rows.push_back(
      auth::SignedIn(Methods::kPost, "/registry/settings/userfilter/:objectName/", bind(UserFilterSettings)));
  rows.push_back(auth::JSON(Methods::kGet, "/registry/settings/userfilter/", "", bind(UserFilterSettings)));
  rows.push_back(auth::JSON(Methods::kPost, "/registry/settings/deleteuserfilter/", "", bind(UserFilterDelete)));
  rows.push_back(
      auth::JSON(Methods::kGet, std::string(kProgressPath), "",
                 [env](diverere::Context& c, const lib::auth::User& user) { ExportProgress(c, user, *env); }));
  // The registries get a const view of the same object, while the non-const env is kept for the
  // Init calls at the end.
  std::shared_ptr<const Env> shared = env;
  // The elements of a braced list are const, so each is copied into built, and the rows can then
  // be moved out of that copy. Rows are added in the order procedure, gpz, contracts, demands.
  for (auto built : {procedure::Route(deps, shared, std::move(mounted.procedure_integration),
                                      std::move(mounted.procedure_trading_platform)),
                     gpz::Route(deps, shared), contracts::Route(deps, shared, std::move(mounted.contracts_integration)),
                     demands::Route(deps, shared)})
    for (auto& row : built) rows.push_back(std::move(row));
  // Runs on the instances that the handlers already share through env, and the view state comes
  // before the builder that was made over it.
  env->view_state->Init();
  env->builder->Init();
  return rows;
}

}  // namespace controller::registry
