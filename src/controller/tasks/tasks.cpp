/*
 * Registers the task routes and answers the task lists, the page of one task and the link that
 * closes, cancels or reopens it. Route builds one constant Pages from the dependencies, and its
 * wrappers pass it to the handlers with the signed-in user. Here, a handler for a document or task
 * decodes the ID in the address and must get through CheckView before it shows or changes
 * anything. The pages then take their header's document from HeaderOf, stop if the header callback
 * has ended the request, and move the collected values into the template data. JSON routes answer
 * with an error reply or a redirect.
 */
#include "controller/tasks/tasks.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/tasks/pages.h"
#include "lib/business_events/event.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::tasks {

namespace {

// The name is in the genitive plural and reaches the templates as entityName; view_right is looked
// up among the rights of the document that was read, not among the user's route rights.
struct Kind {
  std::string_view name;
  std::string_view view_right;
};

// Built once on first use and never changed, so views into it stay valid for the whole run. A new
// document kind needs a row here as well as a client: without a row CheckView refuses it.
const std::map<std::string_view, Kind>& Kinds() {
  static const std::map<std::string_view, Kind> kinds{
      {"gpz", {"позиций плана", "gpz_view"}},      {"gpz_item", {"позиций плана", "gpz_view"}},
      {"procedure_lot", {"процедур", "lot_view"}}, {"contract", {"договоров", "contract_view"}},
      {"demand", {"потребностей", "demand_view"}}, {"procedure", {"процедур", "view_procedure"}},
  };
  return kinds;
}

}  // namespace

std::string_view ObjName(std::string_view entity) {
  auto it = Kinds().find(entity);
  return it == Kinds().end() ? std::string_view() : it->second.name;
}

// The empty result for an unknown kind has to be treated as a refusal, as CheckView does:
// "contract" gives "contract_view", an unlisted kind gives "".
std::string_view ViewRight(std::string_view entity) {
  auto it = Kinds().find(entity);
  return it == Kinds().end() ? std::string_view() : it->second.view_right;
}

// Any other state, the empty one included, counts as the plain list.
std::string_view ListComment(std::string_view state) {
  if (state == "closed") return "Просмотр закрытых задач документа";
  if (state == "canceled") return "Просмотр снятых задач документа";
  return "Просмотр задач документа";
}

namespace detail {

namespace render = middleware::render;
using lib::procedure::ApprovalEntity;

// The pointer is owned by the documents map and lives as long as the Pages; callers must test it,
// as it is null for an unknown kind. The key is copied into a string because this map can't be
// searched by a view.
const middleware::deps::ObjectClient* Pages::Client(std::string_view entity) const {
  auto it = documents.find(std::string(entity));
  return it == documents.end() ? nullptr : it->second.get();
}

// A missing or undecodable parameter becomes 0 instead of an error, so callers need no branch of
// their own and the read that follows decides on the answer.
std::uint64_t Pages::ID(const diverere::Context& c, std::string_view name) const {
  return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
}

bool Pages::FullAccess(const lib::auth::User& user) const { return user.HasAccess(rights, kFullAccess); }

void Pages::LogView(const lib::auth::User& user, std::string_view kind, std::uint64_t id,
                    std::string_view comment) const {
  if (!log) return;
  // A kind without a log object is still logged, with an empty object name. The result of writing
  // is not returned, so a failing log can't keep the user from the page.
  const auto& objects = components::event_log::LogObjects();
  auto object = objects.find(kind);
  auto logged = log->LogAdd(user.OrganizationID, user.UserID, "view",
                            object == objects.end() ? std::string_view() : std::string_view(object->second), id,
                            comment, {std::string(kLogTag)}, {});
  if (!logged) logger::Print("tasks: view entry not written: " + logged.error().Text());
}

// The outcome tells which step stopped the check. error is set only with kReadFailed and doc only
// with kOk, so callers must test the result before they use either.
Checked CheckView(const Pages& p, std::string_view entity, std::uint64_t id, const lib::auth::User& user) {
  Checked out;
  const auto* client = p.Client(entity);
  if (client == nullptr) {
    out.outcome = Checked::Outcome::kNoClient;
    return out;
  }
  auto doc = client->GetObject(id, user.UserID);
  if (!doc) {
    out.outcome = Checked::Outcome::kReadFailed;
    out.error = doc.error();
    return out;
  }
  const std::string_view right = ViewRight(entity);
  // The empty right is tested first, so that a kind which has a client but no row in Kinds is
  // refused without asking the document about a nameless right.
  if (right.empty() || !doc->HasAccess(right)) {
    out.outcome = Checked::Outcome::kRefused;
    return out;
  }
  out.doc = std::move(*doc);
  return out;
}

std::string Detail(const diverere::Context& c, const base::Error& e) { return render::Reason(c, e); }

// The message goes to the user as it is; Debug holds the public reason of the error, or stays
// empty when no error is given.
void JsonError(diverere::Context& c, std::string_view message, const std::optional<base::Error>& e) {
  render::JSON(c, lib::jvezede::ErrorReply{
                      .Success = false, .Error = std::string(message), .Debug = e ? Detail(c, *e) : std::string()});
}

void JsonRefusal(diverere::Context& c, const Checked& checked) {
  // Callers come here only after a failed check; kOk is listed to cover the whole enum, and gives
  // a refusal too.
  switch (checked.outcome) {
    case Checked::Outcome::kNoClient:
      return JsonError(c, kNotFound);
    case Checked::Outcome::kReadFailed:
      return JsonError(c, kReadFailed, checked.error);
    case Checked::Outcome::kRefused:
    case Checked::Outcome::kOk:
      return JsonError(c, kNotAllowed);
  }
}

namespace {

// The check's refusal as a page.
void PageRefusal(diverere::Context& c, const Checked& checked) {
  switch (checked.outcome) {
    case Checked::Outcome::kNoClient:
      return render::Error(c, base::Error(base::Code::kNotFound, std::string(kNotFound)));
    case Checked::Outcome::kReadFailed:
      // The dereference relies on CheckView, which sets the error whenever it reports kReadFailed.
      return render::Error(c, *checked.error);
    case Checked::Outcome::kRefused:
    case Checked::Outcome::kOk:
      return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
  }
}

// The header's kind, id and document: a lot's pages are shown under its procedure.
struct Header {
  std::string entity;
  std::uint64_t id = 0;
  ApprovalEntity doc;
};

// A lot with ID 12 in procedure 5 gives {"procedure", 5, the procedure}; any other kind comes back
// unchanged. The document is taken by value so that it can be moved on. If the procedure can't be
// read, the page fails as a whole, since there would be no header to show.
base::Result<Header> HeaderOf(const Pages& p, std::string_view entity, std::uint64_t id, ApprovalEntity doc,
                              const lib::auth::User& user) {
  if (entity != "procedure_lot") return Header{std::string(entity), id, std::move(doc)};
  const auto* procedures = p.Client("procedure");
  if (procedures == nullptr) return base::Fail(base::Code::kUnavailable, "tasks: no procedure client");
  auto procedure = procedures->GetObject(doc.ProcId, user.UserID);
  if (!procedure) return std::unexpected(procedure.error());
  return Header{"procedure", doc.ProcId, std::move(*procedure)};
}

tmpl::Context PageData(const Header& h, const std::string& real_entity, std::uint64_t real_id,
                       common::DocumentHeader header) {
  // entity and entityId name the header's document, realEntity and realEntityId the one the tasks
  // belong to; they differ for a lot. The "procedure" key holds the header's document of whatever
  // kind, so on a contract's page it is the contract.
  return {
      {"entity", tmpl::Value(h.entity)},
      {"entityId", tmpl::Value(h.id)},
      {"realEntity", tmpl::Value(real_entity)},
      {"realEntityId", tmpl::Value(real_id)},
      {"xlinks", tmpl::Value::From(std::move(header.xlinks))},
      {"xrefs", tmpl::Value::From(std::move(header.xrefs))},
      {"number", tmpl::Value(h.doc.Entity_number)},
      {"links", tmpl::Value::From(std::move(header.links))},
      {"entityName", tmpl::Value(std::string(ObjName(real_entity)))},
      {"procedure", tmpl::Value::From(h.doc)},
  };
}

// Marks the "Задачи" sub-link of the task's own list.
void MarkActive(std::vector<common::HeaderLink>& links, const tasks2::Task2& task, const Pages& p) {
  // The link is found by comparing addresses, so this text must match the header's own link to the
  // letter, closing slash included. A task on a lot whose parent is the procedure marks the lot's
  // list, not the procedure's; parents of other kinds mark nothing.
  std::string href;
  if (task.ParentObject == "procedure") {
    href = task.Object == "procedure_lot"
               ? "/tasks/documenttasks/procedure_lot/" + p.ids.EncryptURLUint(task.ObjectID) + "/"
               : "/tasks/documenttasks/procedure/" + p.ids.EncryptURLUint(task.ParentObjectID) + "/";
  } else if (task.ParentObject == "procedure_lot") {
    href = "/tasks/documenttasks/procedure_lot/" + p.ids.EncryptURLUint(task.ParentObjectID) + "/";
  } else {
    return;
  }
  for (auto& link : links) {
    if (link.Value != "Задачи") continue;
    for (auto& sub : link.Sub)
      if (sub.Href == href) sub.Active = true;
  }
}

}  // namespace

void ActiveTasks(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // Without the client the template still gets a list, just an empty one.
  tmpl::Value tasks = tmpl::List{};
  if (p.personal_tasks) tasks = tmpl::Value::From(p.personal_tasks->GetUserTasks(user));
  render::HTML(c, "tasks/index.html", {{"tasks", std::move(tasks)}});
}

void DocumentTasks(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string entity = c.Request.Param("Entity");
  const std::uint64_t id = p.ID(c, "EntityID");
  auto checked = CheckView(p, entity, id, user);
  if (!checked) return PageRefusal(c, checked);
  // From here on h describes the header, while entity and id go on naming the document from the
  // address, whose tasks are listed.
  auto h = HeaderOf(p, entity, id, std::move(checked.doc), user);
  if (!h) return render::Error(c, h.error());
  auto header = p.header(c, h->entity, h->id, h->doc, user);
  // The header callback can end the request itself; rendering after that would answer twice.
  if (c.Stopped()) return;

  tasks2::Filters filters;
  tmpl::Map filter_values;
  // Each filter goes two ways: to the engine to narrow the list, and back to the page to show what
  // is selected. The copy for the page has to be made before the value is moved.
  for (const char* name : {"st", "type", "self", "overdue"}) {
    std::string value = c.Request.Get(name);
    filter_values.emplace(name, value);
    filters.emplace(name, std::move(value));
  }
  std::vector<TaskView> tasks;
  if (auto listed = p.tasks->ListByEntity(entity, id, user, filters)) {
    tasks.reserve(listed->size());
    for (auto& t : *listed) tasks.emplace_back(std::move(t), p.tasks, lib::hdates::UserZone(user.TimezoneID));
  }

  // Plan items are read and listed under their own kind and only shown and logged as "gpz";
  // switching earlier would ask the client and the engine for another kind.
  const std::string shown = entity == "gpz_item" ? "gpz" : entity;
  p.LogView(user, shown, id, ListComment(c.Request.Get("st")));
  auto data = PageData(*h, shown, id, std::move(header));
  data.emplace("tasks", tmpl::Value::From(std::move(tasks)));
  data.emplace("taskTypes", tmpl::Value::From(p.tasks->TemplateOptionsByEntity(user, shown)));
  data.emplace("filterValues", tmpl::Value(std::move(filter_values)));
  render::HTML(c, "procedure/tasks/index.html", std::move(data));
}

void Task(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto task = p.tasks->GetTask(p.ID(c, "TaskId"), user);
  if (!task) return render::Error(c, task.error());
  // Access is decided on the parent document, which may differ from the object the task is set on,
  // such as a container.
  auto checked = CheckView(p, task->ParentObject, task->ParentObjectID, user);
  if (!checked) return PageRefusal(c, checked);
  auto h = HeaderOf(p, task->ParentObject, task->ParentObjectID, std::move(checked.doc), user);
  if (!h) return render::Error(c, h.error());
  auto header = p.header(c, h->entity, h->id, h->doc, user);
  if (c.Stopped()) return;
  // It needs both the task and the header's links, so it must run before the lines below move them
  // away.
  MarkActive(header.links, *task, p);

  TaskView view(std::move(*task), p.tasks, lib::hdates::UserZone(user.TimezoneID));
  // Renamed only after the view check and the header, which need the original kind.
  if (view.ParentObject == "gpz_item") view.ParentObject = "gpz";
  // The page offers every act to a holder of the full access; the task keeps its own rights.
  if (p.FullAccess(user)) {
    // These additions live in the view alone and are not saved. They match TaskAct, which lets the
    // full access past both the task's rights and the manual settings.
    for (auto right : {tasks2::kRightCancel, tasks2::kRightClose, tasks2::kRightEdit, tasks2::kRightReopen})
      view.Rights.emplace_back(right);
    view.MetaInfo.ManualClose = true;
    view.MetaInfo.ManualCancel = true;
  }
  p.LogView(user, view.Object, view.ObjectID, fmt::format("Просмотр Задачи #{}", view.ID));
  // PageData reads the parent from the view, so it must come before the next line moves the view
  // into the data.
  auto data = PageData(*h, view.ParentObject, view.ParentObjectID, std::move(header));
  data.emplace("task", tmpl::Value::From(std::move(view)));
  render::HTML(c, "procedure/tasks/task.html", std::move(data));
}

void TaskAct(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto task = p.tasks->GetTask(p.ID(c, "TaskId"), user);
  if (!task) {
    if (task.error().code() == base::Code::kNotFound) return JsonError(c, kNotFound);
    return JsonError(c, kReadFailed, task.error());
  }
  // One row per act in the address: what Close is told to do, the approval passed with it, and
  // what the user and the task's settings must allow.
  struct Row {
    std::string_view action;
    std::string_view approval;
    std::string_view right;
    bool tasks2::TaskMeta::*manual;  // null: no manual setting asked
  };
  // "close" and "close_d" ask for the same right and setting and differ only in the approval,
  // "approve" or "decline". The action "new" is what sends "reopen" to Reopen instead of Close.
  static const std::map<std::string_view, Row> acts{
      {"close", {"complete", "approve", tasks2::kRightClose, &tasks2::TaskMeta::ManualClose}},
      {"close_d", {"complete", "decline", tasks2::kRightClose, &tasks2::TaskMeta::ManualClose}},
      {"cancel", {"cancel", "", tasks2::kRightCancel, &tasks2::TaskMeta::ManualCancel}},
      {"reopen", {"new", "", tasks2::kRightReopen, nullptr}},
  };
  auto act = acts.find(c.Request.Param("Action"));
  if (act == acts.end()) return JsonError(c, kNotAllowed);
  const Row& row = act->second;
  // Without the full access, "cancel" needs both the task's cancel right and ManualCancel switched
  // on, while "reopen" needs the right alone. The null test must stand before the member is read.
  if (!p.FullAccess(user) && (!task->HasAccess(row.right) || (row.manual != nullptr && !(task->MetaInfo.*row.manual))))
    return JsonError(c, kNotAllowed);
  // This holds for the full access as well: it replaces the task's rights, not the right to view
  // the document.
  auto checked = CheckView(p, task->ParentObject, task->ParentObjectID, user);
  if (!checked) return JsonRefusal(c, checked);

  lib::business_events::Event e;
  e.BusinessEvent = "manual";
  e.EventData = std::map<std::string, nlohmann::json>{};
  e.SetUser(user);
  // One event serves as both event arguments of Close, as a manual act has no other event behind
  // it.
  auto done = row.action == "new" ? p.tasks->Reopen(*task, e, user)
                                  : p.tasks->Close(*task, e, e, user, row.action, row.approval);
  if (!done) return JsonError(c, kActFailed, done.error());
  render::JSON(c, lib::jvezede::Redirect(""));
}

}  // namespace detail

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, common::DocumentGUIData header) {
  using diverere::Methods;
  namespace auth = middleware::authentication;
  // The handlers hold this object through a shared pointer, so it lives as long as any route does,
  // and being const it is the same for all requests. Without a database pool there is no visit log
  // and no container store; the handlers test for both.
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{
      .documents = deps.clients.document_entity_clients,
      .tasks = deps.tasks,
      .personal_tasks = deps.clients.personal_tasks,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .containers = deps.pool ? std::optional(components::procedure::documents::Store(*deps.pool)) : std::nullopt,
      .header = std::move(header),
      .ids = deps.ids,
      .binder = deps.binder,
      .rights = deps.rights,
  });
  // Every page but the user's own list reads tasks through the engine.
  auto page = [pages](auto fn) {
    // The returned handler captures the pointer and the function by value, because it outlives
    // this call.
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->tasks)
        return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "tasks: no task engine"));
      fn(c, u, *pages);
    };
  };
  // The same engine test as for pages, answered as JSON because these routes are called by scripts
  // that expect it.
  auto json = [pages](auto fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->tasks) return detail::JsonError(c, kReadFailed);
      fn(c, u, *pages);
    };
  };
  // No route guard: a visitor who is not signed in is a user without rights, who sees no task.
  auto unguarded = [pages](auto fn) {
    return [pages, fn](diverere::Context& c) {
      // The user is looked up by hand, since a public route hands none to its handler. The lookup
      // may come back empty, so it is tested before IsAuth.
      const auto user = auth::CurrentUser(c);
      if (!user || !user->IsAuth()) return detail::JsonError(c, kNotFound);
      if (!pages->tasks) return detail::JsonError(c, kReadFailed);
      fn(c, *user, *pages);
    };
  };
  // The kForm routes both show and save a dialog; the handler tells the two apart with IsPost.
  return {
      auth::SignedIn(Methods::kGet, "/tasks/activetasks",
                     [pages](diverere::Context& c, const lib::auth::User& u) { detail::ActiveTasks(c, u, *pages); }),
      auth::SignedIn(Methods::kGet, "/tasks/documenttasks/:Entity/:EntityID/", page(detail::DocumentTasks)),
      auth::JSON(Methods::kForm, "/tasks/documenttasks/:Entity/:EntityID/add/", "", json(detail::TasksAdd)),
      auth::SignedIn(Methods::kGet, "/tasks/task/:TaskId/", page(detail::Task)),
      // It changes the task and may approve or decline its document.
      auth::JSON(Methods::kGet, "/tasks/task/:TaskId/:Action/", "", json(detail::TaskAct)).OneClick(),
      auth::Public(Methods::kForm, "/tasks/task_edit/:TaskId/", unguarded(detail::TaskEdit)),
      auth::Public(Methods::kForm, "/tasks/task_reassign/:TaskId/", unguarded(detail::TaskReassign)),
  };
}

}  // namespace controller::tasks
