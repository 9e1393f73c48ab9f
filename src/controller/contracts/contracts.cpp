/*
 * Serves a contract's card, its edit form, the options and tree lists, the state move and the
 * deletion, and builds the table of routes under "/contract/". Routes packs the clients into one
 * shared, read-only Pages and binds the handlers to it, so a bound handler runs only when there is
 * a contracts client. View, Edit, MoveState and Delete first load the contract with the user's
 * rights on it, check those rights, and only then write or gather more. The Pages helpers turn a
 * failed read of files or form groups into an empty list and print the reason, so a side service
 * that is down leaves the page standing.
 */
#include "controller/contracts/contracts.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/contracts/pages.h"
#include "controller/procedure/journal.h"
#include "diverere/tools/tools.h"
#include "lib/jvezede/jvezede.h"
#include "lib/references/xrefs.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/counteragent/readers.h"
#include "services/users_classifiers/readers.h"

namespace controller::contracts {

namespace {

namespace render = middleware::render;
using detail::kObject;
using lib::contract::Contract;

constexpr std::uint64_t kFilesPage = 999;
// MoveState cuts this out of the reason before the user sees it.
constexpr std::string_view kCanceledPrefix = "transition canceled with error: ";
constexpr std::string_view kLoadFailed = "Ошибка получения данных";

// {"err": null} when the move was made, else why not.
struct MoveAnswer {
  std::optional<std::string> err;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MoveAnswer;
    return record::Describe(TOLM_FIELD(err));
  }
};

// {"error": text}.
struct TreeError {
  std::string error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TreeError;
    return record::Describe(TOLM_FIELD(error));
  }
};

// Only renders the refusal; a handler has to return with it, or it would go on working for a user
// without the right.
void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// The contract is both the owner of the files and its own parent here: contract 42 gives entity
// "contract", entityId 42 and parentId 42.
tmpl::Value Uploader(std::uint64_t id) {
  return tmpl::Value::From(nlohmann::json{{"entity", kObject}, {"entityId", id}, {"parentId", id}});
}

// A value of another JSON kind, a number or null for instance, gives an empty string, because
// get<std::string> would throw on it.
std::string FormText(const Contract& c, std::string_view alias) {
  const nlohmann::json& v = c.MetaInfo.FormValues.ValueOf(alias);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Everything derived from the contract (references, form, menu, states) is computed while it is
// still whole, since the page data takes it over by move at the end. Clearing the actions also has
// to come before that move to have an effect on the page.
void View(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto contract = p.Load(c, user);
  if (!contract) return render::Error(c, contract.error());
  // Either right opens the card, so a user who may edit but has no separate view right still sees
  // it.
  if (!contract->HasAccess("contract_view") && !contract->HasAccess("contract_edit")) return Forbidden(c);
  // A copy, because the contract is moved from before the last use of its id.
  const std::uint64_t id = contract->ContractId;
  auto files = p.Files(id);
  auto refs = detail::Refs(*contract);
  p.Log(user, "view", id, "Просмотр данных договора", {"Карточка"});
  auto form =
      contract->ViewGroups(user, contract->MetaInfo.Form, contract->MetaInfo.FormValues, p.Groups(), p.Env(user));
  auto links = contract->Menu(p.ids);
  auto states = contract->UsedContractStatesSorted();
  // The state buttons only for a user who may press them.
  if (!contract->HasAccess("contract_change_state")) contract->Actions.clear();
  // The braced entries are evaluated left to right: the contract is already moved into its entry
  // when Uploader runs, which is why Uploader gets the copied id.
  render::HTML(c, "procedure/contract/view.html",
               {{"xrefs", tmpl::Value::From(std::move(refs))},
                {"contract", tmpl::Value::From(std::move(*contract))},
                {"form", tmpl::Value::From(std::move(form))},
                {"links", tmpl::Value::From(std::move(links))},
                {"states", tmpl::Value::From(std::move(states))},
                {"documents", tmpl::Value::From(std::move(files))},
                {"uploader", Uploader(id)}});
}

// One handler for GET and POST. A GET renders the stored values; a POST parses, saves if the form
// is valid, and then renders the same page again instead of redirecting. The page tells the
// outcomes apart by two flags: formIsValid true with showAlert false for a GET, true and true
// after a save, false and true for a refused form.
void Edit(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto contract = p.Load(c, user);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess("contract_edit")) return Forbidden(c);
  const std::uint64_t id = contract->ContractId;
  // The copy has to be taken before ParseForm: MetaDiff compares against it to find what the post
  // changed.
  const lib::procedure::EntityValues before = contract->MetaInfo.FormValues;
  const auto env = p.Env(user);
  bool valid = true;
  const bool posted = c.Request.IsPost();
  components::event_log::Rows shown;
  if (posted) {
    // Only the fields the current state shows and opens are read; the others keep their values.
    auto parsed =
        contract->ParseForm(c.Request.HTTP, user, contract->MetaInfo.Form, contract->MetaInfo.FormValues, env);
    // Computed before the outcome is looked at, so the "view" entry further down carries the
    // changed rows of a refused post too. On a GET the rows stay empty.
    shown = detail::LogRows(contract->MetaDiff(before));
    // A refused form is no error page: nothing is saved, logged as an update or announced, and the
    // form is shown again.
    if (!parsed) {
      valid = false;
    } else {
      // The save comes first and its failure ends the request, so the log and the event speak only
      // of changes that were stored.
      if (auto saved = p.contracts->SaveContract(user, *contract); !saved) return render::Error(c, saved.error());
      p.Log(user, "update", id, "Изменение данных договора", {"Форма", "Карточка"}, shown);
      // The values are marshalled and parsed back to get them as a JSON tree. With the last
      // argument false, parse returns a discarded value instead of throwing on malformed text.
      p.Fire(user, id, "document_data_changed",
             {{"values", nlohmann::json::parse(record::MarshalString(contract->MetaInfo.FormValues), nullptr, false)}});
    }
  }
  auto files = p.Files(id);
  auto refs = detail::Refs(*contract);
  auto groups = p.Groups();
  // Written on each request that gets this far, so a successful post leaves two entries, "update"
  // and then "view", with the same rows.
  p.Log(user, "view", id, "Просмотр страницы редактирования договора", {"Форма", "Карточка"}, shown);
  // Has to follow the parse, as the form is built from the contract's values as they stand now.
  auto form = contract->FormGroups(user, contract->MetaInfo.Form, contract->MetaInfo.FormValues, groups, env);
  auto links = contract->Menu(p.ids);
  render::HTML(c, "procedure/contract/index.html",
               {{"sm", tmpl::Value(std::string("edit"))},
                {"xrefs", tmpl::Value::From(std::move(refs))},
                {"contract", tmpl::Value::From(std::move(*contract))},
                {"links", tmpl::Value::From(std::move(links))},
                {"documents", tmpl::Value::From(std::move(files))},
                {"uploader", Uploader(id)},
                {"form", tmpl::Value::From(std::move(form))},
                {"formIsValid", tmpl::Value(valid)},
                {"showAlert", tmpl::Value(posted)}});
}

void List(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto options = p.contracts->ListOptions(user.OrganizationID, c.Request.Get("q"));
  // The caller expects JSON, so a failure is answered in that form too: a fixed text for the user
  // in Error, and the detail in Debug only after it has passed through render::Public.
  if (!options)
    return render::JSON(c, lib::jvezede::ErrorReply{.Error = std::string(kLoadFailed),
                                                    .Debug = render::Public(c, options.error()).Text()});
  render::JSON(c, *options);
}

// Reads the tree without loading the contract; the user's organisation goes to the service along
// with the contract id. An id that does not unscramble is passed as 0.
void Tree(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto tree = p.contracts->Tree(user.OrganizationID, p.ID(c, "contractId"), c.Request.Get("node"));
  if (!tree) return render::JSON(c, TreeError{render::Reason(c, tree.error())});
  // Has to run before the reply is rendered: it orders the tree and gets the scrambler to fill it
  // in.
  tree->SortAndPopulate(p.ids);
  render::JSON(c, tree->T);
}

// Once the contract is loaded, each outcome is a MoveAnswer, a missing right included; only a
// failed load goes to render::Error.
void MoveState(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  // Only the body names the move: a link cannot carry it in its query.
  std::string action;
  // When the body cannot be parsed the action stays empty, and an empty name is then matched
  // against the offered moves like any other.
  if (auto form = lib::vezede::ParseRequest(c.Request.HTTP)) action = form->BodyFirst("a");
  auto contract = p.Load(c, user);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess("contract_change_state")) return render::JSON(c, MoveAnswer{.err = "FORBIDDEN"});
  lib::business_events::Event e{.Object = std::string(kObject), .ObjectId = contract->ContractId};
  // A button names one of the moves the card offers; an event name of any other road (an
  // approval's end, a closing document) is no move a user may ask for.
  const bool offered = std::ranges::any_of(
      contract->Actions, [&](const lib::contract::ContractAction& a) { return a.Event.Name == action; });
  if (offered) e.BusinessEvent = action;
  e.SetUser(user);
  // An action the card does not offer never reaches the service. It becomes a conflict error here
  // and takes the same path as a refusal by the service: printed, then answered with its reason.
  auto moved = offered ? p.contracts->MoveState(e, contract->ContractId)
                       : base::Result<>(base::Fail(base::Code::kConflict, std::string(lib::contract::kNothingToDo)));
  if (moved) return render::JSON(c, MoveAnswer{});
  // The log gets the full error text with the contract and the action, while the user gets only
  // what render::Reason lets through.
  logger::Print(fmt::format("contract {} move \"{}\": {}", contract->ContractId, action, moved.error().Text()));
  std::string reason = render::Reason(c, moved.error());
  // The prefix may stand in the text more than once, so the search starts over after each cut
  // until none is left: "transition canceled with error: transition canceled with error: no date"
  // becomes "no date". Each pass shortens the text, so the loop ends.
  for (auto at = reason.find(kCanceledPrefix); at != std::string::npos; at = reason.find(kCanceledPrefix))
    reason.erase(at, kCanceledPrefix.size());
  render::JSON(c, MoveAnswer{.err = fmt::format("Невозможно изменить статус договора: {}", reason)});
}

void Delete(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto contract = p.Load(c, user);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess("contract_delete")) return Forbidden(c);
  const std::uint64_t id = contract->ContractId;
  // Deleting goes first; the event and the log entry follow only when it succeeded. The user is
  // then sent to the registry, as the card just left is gone.
  if (auto deleted = p.contracts->DelContract(user, id); !deleted) return render::Error(c, deleted.error());
  p.Fire(user, id, "document_deleted", {});
  p.Log(user, "delete", id, "Договор удален", {"КарточкаДокумента"});
  diverere::tools::Redirect(c, "/registry/contracts/", 302);
}

}  // namespace

namespace detail {

std::uint64_t Pages::ID(const diverere::Context& c, std::string_view name) const {
  return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
}

// There is no check for 0 here: an id that does not unscramble is asked for as contract 0, and the
// caller gets the service's answer to that.
base::Result<Contract> Pages::Load(const diverere::Context& c, const lib::auth::User& user) const {
  return contracts->GetContract(ID(c, "contractId"), user);
}

// Built for each request, because the organisation is the user's, while the hooks and the clients
// are shared by all requests.
lib::contract::FormEnv Pages::Env(const lib::auth::User& user) const {
  return {.Render = {.OrganizationID = user.OrganizationID, .Loaders = loader_hooks},
          .Counteragents = services::counteragent::Counteragents(counteragents),
          .ListItems = services::users_classifiers::ListItems(list_items)};
}

std::vector<lib::procedure::meta::form::Group> Pages::Groups() const {
  // A missing client is a permitted setup and gives an empty list silently; a client that fails
  // gives the same list but leaves a line in the log.
  if (!configurator) return {};
  auto groups = configurator->GetFormGroups();
  if (!groups) {
    logger::Print(fmt::format("Failed to get form groups: {}", groups.error().Text()));
    return {};
  }
  return std::move(*groups);
}

lib::files::FilesList Pages::Files(std::uint64_t id) const { return Files(kObject, id); }

lib::files::FilesList Pages::Files(std::string_view object, std::uint64_t id) const {
  if (!storage) return {};
  // One call with a fixed page size and no loop for further pages, so the list shown is bounded by
  // kFilesPage.
  auto files = storage->GetObjectFiles(object, id, kFilesPage, 1);
  if (!files) {
    logger::Print(fmt::format("{} {} files: {}", object, id, files.error().Text()));
    return {};
  }
  return std::move(*files);
}

// Hands over a raw pointer that is null when Routes had no pool, and leaves that case to LogEntry.
// The object is fixed to the contract; LogOn takes it from the caller.
void Pages::Log(const lib::auth::User& user, std::string_view type, std::uint64_t id, std::string_view comment,
                const std::vector<std::string>& tags, const components::event_log::Rows& rows) const {
  controller::procedure::LogEntry(log.get(), user, type, kObject, id, comment, tags, rows);
}

void Pages::LogOn(const lib::auth::User& user, std::string_view type, std::string_view object, std::uint64_t id,
                  std::string_view comment, std::string_view tag, const components::event_log::Rows& rows) const {
  controller::procedure::LogEntry(log.get(), user, type, object, id, comment, {std::string(tag)}, rows);
}

void Pages::Register(const lib::auth::User& user, std::string_view object, std::string_view title, std::uint64_t id,
                     std::uint64_t contract_id) const {
  // Needed here, unlike in Log and LogOn, because the store is called directly below.
  if (!log) return;
  if (auto added = log->LogAddObject(object, kObject, title, id, contract_id, user.OrganizationID); !added)
    logger::Print(fmt::format("{} {} log object: {}", object, id, added.error().Text()));
}

void Pages::Fire(const lib::auth::User& user, std::uint64_t id, std::string_view event,
                 std::map<std::string, nlohmann::json> data) const {
  controller::procedure::Announce(firer, user, kObject, id, event, std::move(data));
}

// The number and the name come from the form values and are empty when the form holds no text for
// them; the id and the type name come from the contract itself.
lib::references::XRefs Refs(const Contract& c) {
  return {.Type = std::string(kObject),
          .Id = c.ContractId,
          .Number = FormText(c, "contract_number"),
          .Name = FormText(c, "contract_object"),
          .TypeName = c.MetaInfo.TypeName};
}

}  // namespace detail

// The right given to a route is only the first gate. Delete, for example, is routed with the edit
// right and then asks the loaded contract for "contract_delete".
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, WorkGroups work_groups, OneC onec) {
  using diverere::Methods;
  // Shared and const: the bound handlers each hold a pointer to it, so it outlives this function
  // and cannot be reassigned by a request. The event log store exists only when there is a pool.
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{
      .contracts = deps.clients.contract,
      .configurator = deps.clients.configurator,
      .storage = deps.clients.storage,
      .procedures = deps.clients.procedure,
      .counteragents = deps.clients.counteragent,
      .list_items = deps.clients.users_classifiers,
      .ids = deps.ids,
      .loader_hooks = deps.loader_hooks,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .firer = deps.firer,
      .work_groups = std::move(work_groups),
      .onec = std::move(onec),
  });
  // Adapts a handler of three arguments to the two that a route passes. The client is checked on
  // each request, so without it the routes still exist and answer "unavailable", and the handlers
  // may use p.contracts without a check of their own.
  auto bind = [pages](auto fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->contracts)
        return render::Error(c, base::Error(base::Code::kUnavailable, "contract pages: no contracts client"));
      fn(c, u, *pages);
    };
  };
  namespace auth = middleware::authentication;
  using S = detail::Schedule;
  // Fixes the schedule of a stage handler so that bind can take it. With S::kShipments and
  // AddStage, a request ends in AddStage(c, u, p, kShipments); the payments routes reuse the same
  // functions with the other value.
  auto stage = [](S s, void (*fn)(diverere::Context&, const lib::auth::User&, const detail::Pages&, S)) {
    return [s, fn](diverere::Context& c, const lib::auth::User& u, const detail::Pages& p) { fn(c, u, p, s); };
  };
  const std::string view(kViewRight), edit(kEditRight);
  // Handlers on kForm routes get both GET and POST and tell them apart themselves. OneClick()
  // stands on the routes where a plain GET deletes, finishes or stores something, and a new route
  // of that kind needs it too. Some handlers serve two addresses, such as ListClDocs, where only
  // the longer one carries :entity and :entityId.
  return {
      auth::Page(Methods::kGet, "/contract/view/:contractId/", view, bind(View)),
      auth::Page(Methods::kForm, "/contract/edit/:contractId/", edit, bind(Edit)),
      auth::Page(Methods::kForm, "/contract/add/", edit, bind(detail::Add)),
      auth::Page(Methods::kForm, "/contract/add/:procedureId/:lotId", edit, bind(detail::Add)),
      auth::JSON(Methods::kGet, "/contract/listjson/", view, bind(List)),
      auth::JSON(Methods::kGet, "/contract/treejson/:contractId", view, bind(Tree)),
      auth::JSON(Methods::kPost, "/contract/moveState/:contractId", edit, bind(MoveState)),
      auth::Page(Methods::kGet, "/contract/delete/:contractId/", edit, bind(Delete)).OneClick(),
      auth::Page(Methods::kGet, "/contract/fulfilment/:contractId/", view, bind(detail::ListClDocs)),
      auth::Page(Methods::kGet, "/contract/shipments/:contractId/", view,
                 bind(stage(S::kShipments, detail::ListStages))),
      auth::Page(Methods::kGet, "/contract/payments/:contractId/", view, bind(stage(S::kPayments, detail::ListStages))),
      auth::Page(Methods::kGet, "/contract/cl_docs/:contractId/list/:entity/:entityId/", view,
                 bind(detail::ListClDocs)),
      auth::Page(Methods::kForm, "/contract/shipments/:contractId/add/", view,
                 bind(stage(S::kShipments, detail::AddStage))),
      auth::Page(Methods::kGet, "/contract/shipments/:contractId/view/:itemId/", view,
                 bind(stage(S::kShipments, detail::ViewStage))),
      auth::Page(Methods::kForm, "/contract/shipments/:contractId/edit/:itemId/", view,
                 bind(stage(S::kShipments, detail::EditStage))),
      auth::Page(Methods::kGet, "/contract/shipments/:contractId/exterminate/:itemId/", view,
                 bind(stage(S::kShipments, detail::DeleteStage)))
          .OneClick(),
      auth::Page(Methods::kForm, "/contract/payments/:contractId/add/", view,
                 bind(stage(S::kPayments, detail::AddStage))),
      auth::Page(Methods::kGet, "/contract/payments/:contractId/view/:itemId/", view,
                 bind(stage(S::kPayments, detail::ViewStage))),
      auth::Page(Methods::kForm, "/contract/payments/:contractId/edit/:itemId/", view,
                 bind(stage(S::kPayments, detail::EditStage))),
      auth::Page(Methods::kGet, "/contract/payments/:contractId/exterminate/:itemId/", view,
                 bind(stage(S::kPayments, detail::DeleteStage)))
          .OneClick(),
      auth::Page(Methods::kForm, "/contract/cl_docs/:contractId/add/:entity/:entityId/", view, bind(detail::AddClDoc)),
      auth::Page(Methods::kForm, "/contract/cl_docs/:contractId/edit/:itemId/", view, bind(detail::EditClDoc)),
      auth::Page(Methods::kGet, "/contract/cl_docs/:contractId/view/:itemId/", view, bind(detail::ViewClDoc)),
      auth::Page(Methods::kGet, "/contract/cl_docs/:contractId/exterminate/:itemId/", view, bind(detail::DeleteClDoc))
          .OneClick(),
      // Its GET stores storage's list, as the uploader calls it.
      auth::JSON(Methods::kForm, "/contract/update_cl_docs_files/:itemId/", view, bind(detail::UpdateClDocFiles))
          .OneClick(),
      auth::Page(Methods::kGet, "/contract/cl_docs/:contractId/finish/:itemId/", view, bind(detail::FinishClDoc))
          .OneClick(),
      auth::Page(Methods::kForm, "/contract/integration/onec/:contractId/", view, bind(detail::OnecSend)),
  };
}

}  // namespace controller::contracts
