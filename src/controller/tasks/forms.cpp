// The three dialogs of the task pages: a task added to a document from a template, a task's
// title, description and deadline, and a task's assignees.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/tasks/pages.h"
#include "controller/tasks/tasks.h"
#include "lib/business_events/event.h"
#include "lib/hdates/hdates.h"
#include "lib/sql/sqltypes.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/record.h"

namespace controller::tasks::detail {

namespace {

namespace render = middleware::render;
using lib::business_events::Event;

// Bounds of the edited texts, in characters.
constexpr std::size_t kMaxTitle = 1000;
// Counted in characters by MaxChars, so Cyrillic text gets the same room as Latin.
constexpr std::size_t kMaxDescription = 10000;

// TemplateId starts at 0, and 0 after parsing still means that no template was chosen: TasksAdd
// refuses it before it looks the template up.
struct AddForm {
  std::uint64_t TemplateId = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddForm;
    return record::Describe(TOLM_FIELD(TemplateId).With("form", "tid"));
  }
};

// The list is filled with the task's present assignees before the form is built, so the dialog
// opens with them; a parsed post puts the user's choice in their place.
struct ReassignForm {
  std::vector<std::uint64_t> A;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ReassignForm;
    return record::Describe(TOLM_FIELD(A).With("form", "a"));
  }
};

// The deadline travels as the wall clock of the user's zone written as if it were UTC, the
// form showing and reading "DD.MM.YYYY HH:MM" in UTC: the user sees and types his own time.
struct EditForm {
  std::string Title;
  std::string Description;
  lib::sql::Micros DueDate{};

  template <class = void>
  static constexpr auto Fields() {
    using Self = EditForm;
    return record::Describe(TOLM_FIELD(Title).With("form", "t"), TOLM_FIELD(Description).With("form", "d"),
                            TOLM_FIELD(DueDate).With("form", "dd"));
  }
};

lib::vezede::ValidatorPtr NotEmpty() { return lib::vezede::NotEmpty(std::string(kEmptyField)); }

// An option's value as text: a number in decimal, a text as it is.
std::string OptionText(const nlohmann::json& v) {
  // The unsigned test has to come before the integer one: nlohmann's is_number_integer is also
  // true for unsigned numbers, and an ID above the int64 range would come out negative. A stored
  // 42 gives "42", and so does the text "42", without quotes.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return v.dump();
}

// Values are compared as text, because an option may hold a number or a string while the caller
// has an ID in decimal: 7 matches both 7 and "7". The handlers use it to hold a post to the
// choices that the dialog itself would show.
bool Offered(const std::vector<lib::jvezede::Options>& options, std::string_view value) {
  for (const auto& o : options)
    if (OptionText(o.Value) == value) return true;
  return false;
}

void Answer(diverere::Context& c, lib::jvezede::JVezede& form) { render::JSON(c, form.Form()); }

// Whether the request carries a value for the field: a number 0 is a value, nothing is not.
bool Posted(const diverere::Context& c, const lib::jvezede::JVezede& form, std::string_view name) {
  // The request carries the field under its HashName, not under the plain name used in the code,
  // so the form's field table is asked first. A field the form lacks and a request that can't be
  // parsed both count as nothing posted.
  const auto field = form.Fields().find(name);
  if (field == form.Fields().end()) return false;
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  return posted && !posted->First(field->second.HashName).empty();
}

// The form again with the required field marked empty.
void EmptyField(diverere::Context& c, lib::jvezede::JVezede& form, std::string_view name) {
  // The error is put on the reply built by form.Form(), not on the form, so the form's own
  // validation state stays as it was. Elements bear the hashed input name, hence the same lookup
  // as in Posted.
  const auto field = form.Fields().find(name);
  const std::string input = field == form.Fields().end() ? std::string() : field->second.HashName;
  auto reply = form.Form();
  for (auto& e : reply.Elements)
    if (e.Name == input) e.Error = std::string(kEmptyField);
  render::JSON(c, reply);
}

// The task for an edit or reassign dialog; false when the answer was given.
std::optional<tasks2::Task2> Load(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // A TaskId that can't be decoded reaches the engine as 0, see Pages::ID. Callers must return at
  // once on an empty result, since the JSON answer has been sent by then; a missing task gets the
  // fixed text, other errors their public one.
  auto task = p.tasks->GetTask(p.ID(c, "TaskId"), user);
  if (task) return std::move(*task);
  if (task.error().code() == base::Code::kNotFound)
    JsonError(c, kNotFound);
  else
    render::JSON(
        c, lib::jvezede::ErrorReply{.Success = false, .Error = render::Public(c, task.error()).Text(), .Debug = {}});
  return std::nullopt;
}

// Used for the log line only: {3, 5} gives "[3 5]" and an empty list "[]".
std::string Join(const std::vector<std::uint64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? " " : "") + std::to_string(ids[i]);
  return out + "]";
}

// Creates the task on the target event; the answer is given.
void Create(diverere::Context& c, const lib::auth::User& user, const Pages& p, const Event& e, const Event& pe,
            const tasks2::TaskTemplate& t, std::string_view failure) {
  // An empty failure text means that the user is shown the error's own public reason. The reason
  // is kept in a named local because the chosen string_view may point into it until JsonError has
  // copied it.
  auto id = p.tasks->AddTask(e, pe, t, user);
  if (!id) {
    const std::string text = Detail(c, id.error());
    return JsonError(c, failure.empty() ? std::string_view(text) : failure, id.error());
  }
  // The new ID is encrypted with the same scrambler that Pages::ID decrypts with, so the task page
  // can read it back from the address.
  render::JSON(c, lib::jvezede::Redirect("/tasks/task/" + p.ids.EncryptURLUint(*id) + "/"));
}

}  // namespace

// The view check and the list of templates are worked out on each request, for showing and for
// posting alike, so a post is judged by the rights and templates of that moment. Only then does
// the method split: a GET gets the dialog, a POST goes on to choose the object the task is set on.
void TasksAdd(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  std::string entity = c.Request.Param("Entity");
  // This has to come before the view check: the client lookup, the templates and the event all use
  // the replaced kind.
  if (entity == "gpz") entity = "gpz_item";
  const std::uint64_t id = p.ID(c, "EntityID");
  auto checked = CheckView(p, entity, id, user);
  if (!checked) return JsonRefusal(c, checked);

  AddForm record;
  auto form = lib::jvezede::New(record, p.binder, user.SessionID, "form");
  // The choice depends on the document's kind, the user and the document's own template, which is
  // why the document must be read first.
  auto templates = p.tasks->TemplatesByEventManual(entity, "manual", user, checked.doc.TemplateId);
  if (!templates) {
    logger::Print("tasks: the manual templates are not read: " + templates.error().Text());
    return JsonError(c, "Ошибка получения шаблонов", templates.error());
  }
  std::vector<lib::jvezede::Options> options;
  for (const auto& t : *templates)
    options.push_back({.Name = fmt::format("[{}] {}", t.Title, t.MetaInfo.DefaultTitle), .Value = t.ID});
  form.SetValidators({{"tid", {NotEmpty()}}});
  form.Map("Тип задачи", "Создать",
           {{.Label = "Какую задачу Вы хотите создать?", .Type = "select", .Name = "tid", .Options = options}});
  if (!c.Request.IsPost()) return Answer(c, form);
  // Asked before parsing, because afterwards a missing value and a posted 0 would both leave
  // TemplateId at 0. Nothing posted marks the field as empty; a posted 0 gets the message about
  // the template below.
  if (!Posted(c, form, "tid")) return EmptyField(c, form, "tid");
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed || !form.IsValid()) return Answer(c, form);
  if (record.TemplateId == 0) return JsonError(c, "Не выбран шаблон");
  // The select limits only what the browser shows. A posted ID outside this user's list for this
  // document is refused before the template is read.
  if (!Offered(options, std::to_string(record.TemplateId))) return JsonError(c, kNotAllowed);
  auto t = p.tasks->TemplateById(record.TemplateId, user, "manual");
  if (!t) return JsonError(c, "Не удалось получить шаблон", t.error());

  Event e;
  e.Object = entity;
  e.ObjectId = id;
  e.BusinessEvent = "manual";
  e.SetUser(user);
  // The copy is taken while e still names the document. If e is later pointed at a container, pe
  // goes on naming the document the task came from.
  Event pe = e;
  // A custom setter runs before the task is added and takes precedence: such a template never gets
  // to the container choice below.
  if (!t->MetaInfo.Setter.empty()) {
    if (auto set = p.tasks->AddTaskByCustomSetter(*t, e, pe); !set)
      return JsonError(c, "Ошибка в модуле постановки задачи", set.error());
    return Create(c, user, p, e, pe, *t, "Ошибка при постановке задачи");
  }
  if (!t->MetaInfo.Component("use_doc_containers")) return Create(c, user, p, e, pe, *t, "");

  // The task goes on the first container of the first type the document has one of.
  logger::Print(fmt::format("Container types by config {}", Join(t->MetaInfo.ApplyToContainers)));
  // The container store exists only when there is a database pool, see Route.
  if (!p.containers) return JsonError(c, "documents.ListByType failed");
  // The order of the configured types is their priority. With types {4, 9}, no container of type 4
  // and two of type 9, the task goes on the first of type 9. A failed read ends the request
  // instead of moving on to the next type.
  for (auto type : t->MetaInfo.ApplyToContainers) {
    auto containers = p.containers->ListByType(entity, id, type, user);
    if (!containers) return JsonError(c, "documents.ListByType failed", containers.error());
    if (containers->empty()) continue;
    const auto& first = containers->front();
    logger::Print(fmt::format("Trying container {} {}", first.ID, logger::Field(first.Title)));
    e.Object = "doc_container";
    e.ObjectId = first.ID;
    return Create(c, user, p, e, pe, *t, "Failed to set task to doc_container");
  }
  Answer(c, form);
}

void TaskEdit(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto task = Load(c, user, p);
  if (!task) return;
  // Either the task's own edit right or the full access is enough here, unlike in TaskReassign.
  if (!task->HasAccess(tasks2::kRightEdit) && !p.FullAccess(user)) return JsonError(c, kNotAllowed);

  const lib::hdates::Zone zone = lib::hdates::UserZone(user.TimezoneID);
  EditForm record{.Title = task->MetaInfo.DefaultTitle, .Description = task->MetaInfo.DefaultDescription};
  // In a zone three hours ahead of UTC, a deadline at 12:00 UTC enters the record as 15:00; on
  // saving, FromWall takes 15:00 back to 12:00 UTC. Both ways must use the same zone, or each save
  // would shift the deadline. A task without one leaves the field at zero.
  if (!task->DueDate.IsZero()) record.DueDate = lib::sql::Micros(zone.ToWall(task->DueDate.At()).time_since_epoch());
  auto form = lib::jvezede::New(record, p.binder, user.SessionID, "form");
  namespace checks = controller::configurator::checks;
  form.SetValidators({{"t", {NotEmpty(), checks::MaxChars(kMaxTitle)}},
                      {"d", {checks::MaxChars(kMaxDescription)}},
                      {"dd", {NotEmpty()}}});
  form.Map("Изменение данных задачи", "Сохранить",
           {{.Label = "Наименование задачи", .Type = "text", .Name = "t"},
            {.Label = "Описание задачи", .Type = "textarea", .Name = "d"},
            {.Label = "Выполнить до (дата и время)", .Type = "datetimepicker", .Name = "dd"}});
  if (!c.Request.IsPost()) return Answer(c, form);
  // The form reader's own words about what was posted.
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(
        c, lib::jvezede::ErrorReply{.Success = false, .Error = parsed.error().Text(), .Debug = parsed.error().Text()});
  if (!form.IsValid()) return Answer(c, form);

  // The task is touched only after parsing and validation, and just these three values change; the
  // rest goes back to Edit as it was loaded.
  task->MetaInfo.DefaultTitle = record.Title;
  task->MetaInfo.DefaultDescription = record.Description;
  task->DueDate = zone.In(zone.FromWall(lib::hdates::Wall(record.DueDate.time_since_epoch())));
  if (auto saved = p.tasks->Edit(*task); !saved)
    return render::JSON(
        c, lib::jvezede::ErrorReply{.Success = false, .Error = render::Public(c, saved.error()).Text(), .Debug = {}});
  render::JSON(c, lib::jvezede::Redirect(""));
}

void TaskReassign(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto task = Load(c, user, p);
  if (!task) return;
  // The full access does not choose assignees.
  if (!task->HasAccess(tasks2::kRightAssign)) return JsonError(c, kNotAllowed);

  ReassignForm record{.A = task->Assignees};
  auto form = lib::jvezede::New(record, p.binder, user.SessionID, "form");
  std::vector<lib::jvezede::Options> candidates;
  // The rule is a pointer to a member function of the engine, picked for this task, hence the call
  // through ->*-like syntax. With no rule or a failed listing the candidates stay empty, and the
  // request ends with the message that there is nobody to assign.
  if (auto rule = tasks2::ReceiverRestrictor(*task)) {
    auto listed = ((*p.tasks).*rule)(user, *task);
    if (listed) candidates = std::move(*listed);
  }
  auto limit = p.tasks->RestrictAssigneesToUsers(*task);
  if (limit.Restricted && !limit.Error) {
    // The result is the overlap of both lists, in the order of the rule's list: candidates 4, 7, 9
    // with allowed users 7, 12 leave only 7.
    std::vector<lib::jvezede::Options> kept;
    for (const auto& o : candidates)
      for (auto id : limit.Users)
        if (OptionText(o.Value) == std::to_string(id)) kept.push_back(o);
    candidates = std::move(kept);
  }
  if (candidates.empty()) return JsonError(c, "Нет пользователей, на которых можно назначить задачу");

  form.SetValidators({{"a", {NotEmpty()}}});
  form.Map("Исполнители", "Изменить",
           {{.Label = "Пользователи", .Type = "select[]", .Name = "a", .Options = candidates}});
  if (!c.Request.IsPost()) return Answer(c, form);
  // The form reader's own words about what was posted.
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(
        c, lib::jvezede::ErrorReply{.Success = false, .Error = parsed.error().Text(), .Debug = parsed.error().Text()});
  if (!form.IsValid()) return Answer(c, form);
  // The not-empty check reads a list's text ("[]"), so an empty choice is refused here.
  if (record.A.empty()) {
    // The form has a single field, so marking every element marks just the list of users.
    auto reply = form.Form();
    for (auto& e : reply.Elements) e.Error = std::string(kEmptyField);
    return render::JSON(c, reply);
  }
  // One ID outside the candidates refuses the whole choice, before the task is changed.
  for (auto id : record.A)
    if (!Offered(candidates, std::to_string(id))) return JsonError(c, kNotAllowed);

  // Nothing is saved or announced unless the assignees were read and the task stored.
  std::vector<tasks2::AssignNotice> notices;
  if (auto assigned = p.tasks->Assign(*task, record.A, user, &notices); !assigned)
    return JsonError(c, Detail(c, assigned.error()), assigned.error());
  if (auto saved = p.tasks->Edit(*task); !saved)
    return render::JSON(
        c, lib::jvezede::ErrorReply{.Success = false, .Error = render::Public(c, saved.error()).Text(), .Debug = {}});
  p.tasks->Announce(*task, notices, user);
  render::JSON(c, lib::jvezede::Redirect(""));
}

// The view record's texts.

tmpl::Value TaskView::CallTextConditions(const tmpl::List& args) const {
  // A view without an engine, as the default constructor makes it, or a call without an argument
  // gives an empty map, so the template has nothing to loop over. Otherwise each event label leads
  // to its list of sentences.
  tmpl::Map out;
  if (!engine || args.empty()) return out;
  for (auto& [label, sentences] : engine->TextConditions(*this, args[0].String())) {
    tmpl::List list;
    for (auto& s : sentences) list.push_back(tmpl::Value::Safe(std::move(s)));
    out.emplace(label, std::move(list));
  }
  return out;
}

tmpl::Value TaskView::CallTextEvents(const tmpl::List& args) const {
  if (!engine || args.empty()) return std::string();
  return engine->TextEvents(*this, args[0].String());
}

// A call without an argument is answered with false, so a mistake in a template hides an act
// instead of offering it.
tmpl::Value TaskView::CallHasAccess(const tmpl::List& args) const {
  return !args.empty() && HasAccess(args[0].String());
}

std::string TaskView::DueText() const { return lib::hdates::Format(DueDate, zone); }
std::string TaskView::CreatedText() const { return lib::hdates::Format(DateCreated, zone); }

std::string TaskView::ReceiverDescription() const { return std::string(tasks2::RestrictReceiverDescription(*this)); }

}  // namespace controller::tasks::detail
