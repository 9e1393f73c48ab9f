/*
 * Serves the pages and calls of a single demand: view, edit, state move and deletion, and builds
 * the route table that also takes in the add page, the plan position page, the pick lists and the
 * consolidation calls. The handlers here share one path: the id is decrypted from the URL, the
 * demand is read for the user, its access flags are checked, and then the work is done and logged.
 * The route right is a first gate; the check on the loaded demand is the second. Routes creates
 * one constant Pages object, which the bound handlers share and through which they reach the
 * clients, the log and the event firer.
 */
#include "controller/demands/demands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/demands/consolidation.h"
#include "controller/demands/create_gpz.h"
#include "controller/demands/pages.h"
#include "controller/procedure/journal.h"
#include "diverere/tools/tools.h"
#include "lib/demands/card.h"
#include "lib/references/xrefs.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/counteragent/readers.h"

namespace controller::demands {

namespace {

namespace render = middleware::render;
using lib::demands::DemandItem;

// One name for log entries, business events, file lookups and the uploader; they must agree for a
// demand's records to be found together.
constexpr std::string_view kObject = "demand";
constexpr std::uint64_t kFilesPage = 999;
// MoveState cuts this text out of a refusal before showing it to the user.
constexpr std::string_view kCanceledPrefix = "transition canceled with error: ";

// The answer of a state move: null when it was made, else why not.
struct MoveAnswer {
  // Left empty when the move succeeded; the text is ready to show otherwise.
  std::optional<std::string> err;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MoveAnswer;
    return record::Describe(TOLM_FIELD(err));
  }
};

// The answer when the demand was read but its access flags do not allow the action.
void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// The demand named by the path, read with the user's rights.
base::Result<DemandItem> Load(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  // An id that cannot be decrypted arrives as 0, so a bad link is left to GetItem to answer.
  return p.demands->GetItem(p.ID(c), user);
}

// Name is filled from the "tender_object" form value when that is a string, and stays empty
// otherwise.
lib::references::XRefs Refs(const DemandItem& item) {
  lib::references::XRefs refs{.Type = std::string(kObject),
                              .Id = item.Id,
                              .Number = item.MetaInfo.Number,
                              .Name = {},
                              .TypeName = item.MetaInfo.TypeName};
  if (const auto it = item.MetaInfo.FormValues.find("tender_object");
      it != item.MetaInfo.FormValues.end() && it->second.Value.is_string())
    refs.Name = it->second.Value.get<std::string>();
  return refs;
}

// Entity and parent are the same demand, so uploads are tied directly to it.
tmpl::Value Uploader(std::uint64_t id) {
  return tmpl::Value::From(nlohmann::json{{"entity", kObject}, {"entityId", id}, {"parentId", id}});
}

// The demand's own files; a failure shows none.
lib::files::FilesList Files(const detail::Pages& p, std::uint64_t id) {
  auto files = p.storage->GetObjectFiles(kObject, id, kFilesPage, 1);
  if (!files) {
    logger::Print(fmt::format("demand {} files: {}", id, files.error().Text()));
    return {};
  }
  // Moves the list out of the result, which is about to be destroyed, instead of copying it.
  return std::move(*files);
}

// What the card renderer needs besides the demand: the user's organization and the option loaders.
// View and Edit both build it here, so the two cards load their options alike.
lib::procedure::meta::render::Env Env(const lib::auth::User& user, const detail::Pages& p) {
  return {.OrganizationID = user.OrganizationID, .Loaders = p.loader_hooks};
}

std::vector<std::map<std::string, std::string>> Links(const DemandItem& item, const detail::Pages& p) {
  return item.Menu(p.ids);
}

// Either the view or the edit flag is enough, so someone who may edit a demand can also open it
// for reading.
void View(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto item = Load(c, user, p);
  if (!item) return render::Error(c, item.error());
  if (!item->HasAccess("demand_view") && !item->HasAccess("demand_edit")) return Forbidden(c);
  auto files = Files(p, item->Id);
  p.Log(user, "view", item->Id, "Просмотр данных потребности", {"Карточка"});
  // Without the right to change state the actions are dropped before rendering, so the template
  // has none to show. MoveState checks the same flag again, as hiding them does not block a direct
  // request.
  if (!item->HasAccess("demand_change_state")) item->Actions.clear();
  auto form = lib::demands::CardView(*item, user.SessionID, Env(user, p));
  auto links = Links(*item, p);
  // Taken out before the item is moved into the page data below. In that braced list the order
  // matters too: Refs reads the item in the first row, and the next row moves it away.
  const std::uint64_t id = item->Id;
  render::HTML(c, "procedure/demands/view.html",
               {{"xrefs", tmpl::Value::From(Refs(*item))},
                {"demand", tmpl::Value::From(std::move(*item))},
                {"form", tmpl::Value::From(std::move(form))},
                {"links", tmpl::Value::From(std::move(links))},
                {"states", tmpl::Value::From(lib::demands::StatesSorted())},
                {"documents", tmpl::Value::From(std::move(files))},
                {"uploader", Uploader(id)}});
}

// Shows the card on GET; on POST it first parses and saves, then falls through to show the same
// page with the outcome.
void Edit(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto item = Load(c, user, p);
  if (!item) return render::Error(c, item.error());
  if (!item->HasAccess("demand_edit")) return Forbidden(c);
  // A copy, not a reference: ParseCard works on the item itself, and MetaDiff needs the old values
  // to compare with.
  const lib::procedure::EntityValues before = item->MetaInfo.FormValues;
  bool valid = true;
  std::string refusal;
  const bool posted = c.Request.IsPost();
  if (posted) {
    auto parsed = lib::demands::ParseCard(*item, c.Request.HTTP, p.CardUser(user), p.Counteragents(), p.ListItems(),
                                          p.loader_hooks);
    if (!parsed) {
      // A refused form is not an error page. Nothing is saved, and the card is shown again with
      // the reason in formError.
      valid = false;
      refusal = parsed.error().Text();
    } else {
      // Saving comes before the diff is logged and announced, so a failed save leaves neither an
      // update entry nor an event.
      if (auto saved = p.demands->SaveDemand(user, *item); !saved) return render::Error(c, saved.error());
      components::event_log::Rows rows;
      for (auto& row : lib::demands::MetaDiff(*item, before))
        rows.push_back({.Label = std::move(row.Label),
                        .CurrentValue = std::move(row.CurrentValue),
                        .LastValue = std::move(row.LastValue)});
      // A save that changed nothing writes no update entry and fires no event.
      if (!rows.empty()) {
        p.Log(user, "update", item->Id, "Изменение данных потребности", {"Карточка", "Форма"}, rows);
        // The values go through text to become JSON. The last argument turns off parse exceptions,
        // so bad text would give a discarded value and not throw after the demand is already
        // saved.
        p.Fire(user, item->Id, "document_data_changed",
               {{"values", nlohmann::json::parse(record::MarshalString(item->MetaInfo.FormValues), nullptr, false)}});
      }
    }
  }
  auto files = Files(p, item->Id);
  p.Log(user, "view", item->Id, "Просмотр страницы редактирования потребности", {"Карточка", "Форма"});
  auto form = lib::demands::CardForm(*item, user.SessionID, Env(user, p));
  auto links = Links(*item, p);
  // Read before the item is moved away, for the uploader row at the end.
  const std::uint64_t id = item->Id;
  render::HTML(c, "procedure/demands/index.html",
               {{"xrefs", tmpl::Value::From(Refs(*item))},
                {"demand", tmpl::Value::From(std::move(*item))},
                {"form", tmpl::Value::From(std::move(form))},
                {"links", tmpl::Value::From(std::move(links))},
                {"documents", tmpl::Value::From(std::move(files))},
                {"formIsValid", tmpl::Value(valid)},
                {"formError", tmpl::Value(std::move(refusal))},
                {"showAlert", tmpl::Value(posted)},
                {"uploader", Uploader(id)}});
}

// Answers in JSON. A move that was turned down comes back in err, while a failed load or a missing
// right goes through render::Error.
void MoveState(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto item = Load(c, user, p);
  if (!item) return render::Error(c, item.error());
  if (!item->HasAccess("demand_change_state")) return Forbidden(c);
  // Only the body names the move: a link cannot carry it in its query.
  std::string action;
  // If the body cannot be parsed, action stays empty and is still passed on; the refusal then has
  // to come from MoveState of the client.
  if (auto form = lib::vezede::ParseRequest(c.Request.HTTP)) action = form->BodyFirst("a");
  // The event carries the action's name, the demand and the acting user to the service that makes
  // the move.
  lib::business_events::Event e{.Object = std::string(kObject), .ObjectId = item->Id, .BusinessEvent = action};
  e.SetUser(user);
  auto moved = p.demands->MoveState(e, item->Id);
  if (moved) return render::JSON(c, MoveAnswer{});
  // A refusal's reason reaches the user; an outage's details (addresses) stay in the log.
  const base::Error& failure = moved.error();
  std::string reason = failure.code() == base::Code::kUnavailable ? render::Public(c, failure).Text() : failure.Text();
  // The prefix can occur more than once, so the search restarts after each cut. With the prefix
  // twice before "no rights", two passes leave "no rights". Every pass shortens the text, so the
  // loop ends.
  for (auto at = reason.find(kCanceledPrefix); at != std::string::npos; at = reason.find(kCanceledPrefix))
    reason.erase(at, kCanceledPrefix.size());
  render::JSON(c, MoveAnswer{.err = fmt::format("Невозможно изменить статус потребности: {}", reason)});
}

// The event and the log entry follow the deletion, so a failed one announces nothing. They use the
// id from the copy loaded beforehand, which outlives the stored demand.
void Delete(diverere::Context& c, const lib::auth::User& user, const detail::Pages& p) {
  auto item = Load(c, user, p);
  if (!item) return render::Error(c, item.error());
  if (!item->HasAccess("demand_delete")) return Forbidden(c);
  if (auto deleted = p.demands->DeleteItem(item->Id, user); !deleted) return render::Error(c, deleted.error());
  p.Fire(user, item->Id, "document_deleted", {});
  p.Log(user, "delete", item->Id, "Удаление потребности", {"Карточка"});
  diverere::tools::Redirect(c, "/registry/demands/", 302);
}

}  // namespace

namespace detail {

// Text that does not decrypt gives 0 instead of an error, so callers need no separate branch for
// it.
std::uint64_t Pages::ID(const diverere::Context& c) const {
  return ids.DecryptURLUint(c.Request.Param("ID")).value_or(0);
}

// Narrows the signed-in user to the four ids that card parsing takes.
lib::procedure::meta::render::User Pages::CardUser(const lib::auth::User& user) const {
  return {.UserID = user.UserID,
          .OrganizationID = user.OrganizationID,
          .SubdivisionID = user.SubdivisionID,
          .SessionID = user.SessionID};
}

lib::procedure::meta::render::CounteragentReader Pages::Counteragents() const {
  return services::counteragent::Counteragents(counteragents);
}

// Without a client this returns an empty function, so whoever receives the reader must test it
// before calling.
lib::procedure::meta::render::ListItemReader Pages::ListItems() const {
  if (!list_items) return nullptr;
  // The lambda holds its own copy of the client pointer and does not refer back to this Pages
  // object.
  return [client = list_items](std::uint64_t organization, std::uint64_t classifier,
                               std::uint64_t item) -> base::Result<std::string> {
    // The argument order differs: the reader gets organization, classifier, item, while the client
    // takes classifier, item, organization. All three are 64-bit numbers, so the compiler would
    // not notice a mix-up.
    auto read = client->GetListItem(classifier, item, organization);
    if (!read) return std::unexpected(read.error());
    return std::move(read->ViewMeta);
  };
}

// Fixes the store and the object type, so handlers in this controller pass just what differs
// between entries.
void Pages::Log(const lib::auth::User& user, std::string_view type, std::uint64_t id, std::string_view comment,
                const std::vector<std::string>& tags, const components::event_log::Rows& rows) const {
  controller::procedure::LogEntry(log.get(), user, type, kObject, id, comment, tags, rows);
}

// Announces an event on the demand through the shared firer; data is moved on, so the caller's map
// is used up.
void Pages::Fire(const lib::auth::User& user, std::uint64_t id, std::string_view event,
                 std::map<std::string, nlohmann::json> data) const {
  controller::procedure::Announce(firer, user, kObject, id, event, std::move(data));
}

}  // namespace detail

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const detail::Pages&);
  // Built once when the routes are made and constant afterwards, so requests share it without
  // changing it. Without a database pool the log is null.
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{
      .demands = deps.clients.demands,
      .configurator = deps.clients.configurator,
      .storage = deps.clients.storage,
      .counteragents = deps.clients.counteragent,
      .list_items = deps.clients.users_classifiers,
      .ids = deps.ids,
      .loader_hooks = deps.loader_hooks,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .firer = deps.firer,
  });
  // Without a pool the guards stay unset, and CreateGpz then answers that the page is not wired.
  auto gpz_pages = std::make_shared<const detail::GpzPages>(detail::GpzPages{
      .gpz = deps.clients.gpz,
      .refs = deps.clients.refs,
      .specification = deps.clients.specification,
      .subdivisions = deps.clients.subdivisions,
      .guards = deps.pool ? std::optional(components::fsm_conditions::Deps{.pool = *deps.pool}) : std::nullopt,
  });
  // Captures pages by value, so a handler keeps the object alive after Routes has returned.
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); };
  };
  // Captures by reference, which is fine because it is called only while Routes runs; the handlers
  // it returns come from bind and hold their own copies.
  auto page = [&](Methods m, std::string pattern, std::string_view right, Fn fn) {
    return middleware::authentication::Page(m, std::move(pattern), std::string(right), bind(fn));
  };
  std::vector<diverere::Route> rows = {
      page(Methods::kForm, "/demand_item/edit/:ID/", kEditRight, Edit),
      page(Methods::kGet, "/demand_item/view/:ID/", kViewRight, View),
      page(Methods::kForm, "/demand_item/add/", kEditRight, detail::Add),
  };
  // The rows come back as a temporary vector that lives for the whole loop, so they can be moved
  // out one by one.
  for (auto& row : detail::PickListRows(deps)) rows.push_back(std::move(row));
  // Registered as JSON and for POST, in line with MoveState, which answers in JSON and reads the
  // action from the body.
  rows.push_back(middleware::authentication::JSON(Methods::kPost, "/demand_item/moveState/:ID/",
                                                  std::string(kEditRight), bind(MoveState)));
  rows.push_back(page(Methods::kGet, "/demand_item/delete/:ID/", kEditRight, Delete).OneClick());
  // Written out instead of using page, because CreateGpz takes a fourth argument and does not fit
  // the Fn signature.
  rows.push_back(middleware::authentication::Page(Methods::kForm, "/demand_item/create_gpz/:ID/",
                                                  std::string(kEditRight),
                                                  [pages, gpz_pages](diverere::Context& c, const lib::auth::User& u) {
                                                    detail::CreateGpz(c, u, *pages, *gpz_pages);
                                                  }));
  for (auto& row : detail::ConsolidationRows(deps)) rows.push_back(std::move(row));
  return rows;
}

}  // namespace controller::demands
