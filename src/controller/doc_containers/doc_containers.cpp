/*
 * Serves the web pages and JSON answers for the document containers of plan items, procedure lots,
 * contracts, demands and procedures: listing, adding, editing, attaching and removing files,
 * deleting, and generating a document from a template. Routes builds one shared Pages value and
 * binds it into the handlers behind a check that the store and the file storage exist. A handler
 * unscrambles the ids in the path, loads the container or its owner through Pages, and tests the
 * owner's rights, looked up by kind in one table, before it changes anything. Changes to a stored
 * container go through the store's Update with a callback that tests the deleted flag again, and
 * are then written to the event log.
 */
#include "controller/doc_containers/doc_containers.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "components/event_log/event_log.h"
#include "components/procedure/documents/documents.h"
#include "platform/http/disposition.h"
#include "lib/files/file.h"
#include "lib/jvezede/jvezede.h"
#include "lib/sql/sqltypes.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/tmpl/gotime.h"

namespace controller::doc_containers {

namespace {

namespace render = middleware::render;
namespace documents = components::procedure::documents;
using documents::DocContainer;
using lib::procedure::ApprovalEntity;

constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
constexpr std::string_view kTooLong = "Не более 1000 символов";
constexpr std::size_t kMaxText = 1000;
// A Go-style layout, spelled with Go's reference date: day, month, year. The fifth of March 2024
// comes out as "05.03.2024".
constexpr std::string_view kDate = "02.01.2006";

// One kind of owner: its display name and the names of the three rights that are asked of the
// owner, not of the container.
struct KindRow {
  std::string_view name, view, edit, publish;
};

// The key is the kind as it stands in the route and in a container's Entity. Supporting a new kind
// takes a row here and a client in Pages::clients: without the client the owner cannot be loaded,
// without the row its names come out empty. Keys and values are views of string literals, so they
// stay valid for the whole run.
const std::map<std::string_view, KindRow>& Kinds() {
  static const std::map<std::string_view, KindRow> rows = {
      {"gpz_item", {"позиций плана", "gpz_documents_view", "gpz_documents_edit", "gpz_documents_publish"}},
      {"procedure_lot", {"лотов процедур", "lot_documents_view", "lot_documents_edit", "lot_documents_publish"}},
      {"contract", {"договоров", "contract_documents_view", "contract_documents_edit", "contract_documents_publish"}},
      {"demand", {"потребности", "demand_documents_view", "demand_documents_edit", "demand_documents_publish"}},
      {"procedure",
       {"процедуры", "procedure_documents_view", "procedure_documents_edit", "procedure_documents_publish"}},
  };
  return rows;
}

// Null for an unknown kind. The pointer may be kept, because the map is a static that does not
// change once it is built.
const KindRow* Row(std::string_view kind) {
  const auto it = Kinds().find(kind);
  return it == Kinds().end() ? nullptr : &it->second;
}

// {"err": text}, null for none.
struct ErrAnswer {
  // An unset err is the success answer, so handlers with nothing else to report send a plain
  // ErrAnswer{}.
  std::optional<std::string> err;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ErrAnswer;
    return record::Describe(TOLM_FIELD(err));
  }
};

// {"result": null, "err": text}.
struct FailAnswer {
  // Stays unset wherever this answer is made; it is there so that the failure has the same
  // "result" key as the success answer of Attach.
  std::optional<std::string> result;
  std::optional<std::string> err;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FailAnswer;
    return record::Describe(TOLM_FIELD(result), TOLM_FIELD(err));
  }
};

// The success answer of Attach: err stays unset, and file carries the files just attached, in the
// order they were posted.
struct AttachAnswer {
  std::optional<std::string> err;
  std::string result = "success";
  std::vector<lib::files::FileUrl> file;

  template <class = void>
  static constexpr auto Fields() {
    using Self = AttachAnswer;
    return record::Describe(TOLM_FIELD(err), TOLM_FIELD(result), TOLM_FIELD(file));
  }
};

// The add form: the chosen container type.
struct Cont {
  // Filled from the posted field "id". That name has to agree with the select and the validator
  // set up in Add. The value comes from the client, so Add compares it with the offered types
  // before using it.
  std::uint64_t TemplateId = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Cont;
    return record::Describe(TOLM_FIELD(TemplateId).With("form", "id"));
  }
};

// The properties form of a container.
struct Props {
  // The form names below tie these fields to the inputs that Edit maps. Renaming one side alone
  // would leave the input unconnected to its field.
  std::string Title;
  std::string DocumentNumber;
  lib::sql::Date DocumentDate;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Props;
    return record::Describe(TOLM_FIELD(Title).With("form", "title"),
                            TOLM_FIELD(DocumentNumber).With("form", "document_number"),
                            TOLM_FIELD(DocumentDate).With("form", "document_date"));
  }
};

// The commission form of a document built from a procedure's or lot's container.
struct ComSelector {
  // 0 means nothing chosen, for the session and the commission alike. CreateDocument accepts 0
  // without looking for it among the offered entries.
  std::uint64_t SessionID = 0;
  std::uint64_t CommissionID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ComSelector;
    return record::Describe(TOLM_FIELD(SessionID).With("form", "session_id"),
                            TOLM_FIELD(CommissionID).With("form", "commission_id"));
  }
};

// {"e": text, "s": false}.
struct BuildFailure {
  std::string e;
  // Stays false wherever this answer is made: a document that was built is sent as raw bytes
  // instead of JSON.
  bool s = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = BuildFailure;
    return record::Describe(TOLM_FIELD(e), TOLM_FIELD(s));
  }
};

// Asks the page to show the commission form. Action sets it apart from BuildFailure, which the
// same route can also answer with.
struct FormAnswer {
  std::string Action = "form";
  lib::jvezede::Form Form;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FormAnswer;
    return record::Describe(TOLM_FIELD(Action), TOLM_FIELD(Form));
  }
};

// What the handlers share. Routes makes it once and hands it out as const, so it holds nothing
// about a single request. Without a database pool store is empty and log is null. The bound
// handlers test store and storage up front; configurator, docx and commission are tested where
// they are first needed.
struct Pages {
  std::optional<documents::Store> store;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> clients;
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::storage::Client> storage;
  std::shared_ptr<const services::docx::Client> docx;
  std::shared_ptr<const services::commission::Client> commission;
  std::shared_ptr<components::event_log::Store> log;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  common::DocumentGUIData header;

  // The path carries scrambled ids. One that does not unscramble becomes 0 and goes on to the
  // lookup like any other id, so a handler needs no separate branch for it.
  std::uint64_t ID(const diverere::Context& c, std::string_view name) const {
    return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
  }

  // The document for the user; a kind without a document client is not found.
  base::Result<ApprovalEntity> Object(std::string_view kind, std::uint64_t id, const lib::auth::User& user) const {
    // The client gets the user's id along with the object's id, and the handlers then ask the
    // returned entity for that user's rights. An entity loaded for one user must therefore not be
    // reused for another.
    const auto it = clients.find(std::string(kind));
    if (it == clients.end()) return base::Fail(base::Code::kNotFound, fmt::format("no document client for {}", kind));
    return it->second->GetObject(id, user.UserID);
  }

  // The container, refusing a deleted one as missing.
  base::Result<DocContainer> Live(std::uint64_t id, const lib::auth::User& user) const {
    // Deleting a container only sets its flag, so the row can still be read and has to be filtered
    // here. The test covers the moment of reading; a handler that writes later repeats it inside
    // the Update callback.
    auto container = store->GetContainer(id, user);
    if (container && container->IsDeleted) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    return container;
  }

  // An entry of the container log; a failure is only printed.
  void Log(const lib::auth::User& user, std::string_view type, std::string_view object, std::uint64_t id,
           std::string_view comment, std::vector<std::string> tags,
           const components::event_log::Rows& rows = {}) const {
    // Logging is optional, and a failed entry does not undo or fail the action it describes: by
    // the time a change is logged it is already saved.
    if (!log) return;
    if (auto done = log->LogAdd(user.OrganizationID, user.UserID, type, object, id, comment, tags, rows); !done)
      logger::Print(fmt::format("doc_containers log: {}", done.error().Text()));
  }

  // Registers a new container in the log under its owner: id is the container, object_id the owner
  // it belongs to. Add and Extend call this before they write the "create" entry.
  void LogObject(const lib::auth::User& user, std::string_view kind, std::string_view title, std::uint64_t id,
                 std::uint64_t object_id) const {
    if (!log) return;
    if (auto done = log->LogAddObject("doc_container", kind, title, id, object_id, user.OrganizationID); !done)
      logger::Print(fmt::format("doc_containers log object: {}", done.error().Text()));
  }
};

// The error text as it may be shown to the user, after render::Public. The printed log lines use
// the error's own text instead.
std::string Text(const diverere::Context& c, const base::Error& e) { return render::Public(c, e).Text(); }

// Answers with an error page, for Index, which is opened as a page. The handlers that answer in
// JSON use NotAllowed.
void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

void NotAllowed(diverere::Context& c) { render::JSON(c, ErrAnswer{.err = std::string(kNotAllowed)}); }

// Sets the scrambled forms of the container and type ids. The routes of this controller take ids
// in that form, so the client can put these straight into a path, for example the two parameters
// of the extend route.
void Crypt(DocContainer& d, const lib::crypto::url::Scrambler& ids) {
  d.CryptID = ids.EncryptURLUint(d.ID);
  d.CryptTypeID = ids.EncryptURLUint(d.TypeID);
}

// The containers as JSON, each stored file with "k", its id scrambled for the download route.
nlohmann::json WithFileKeys(const std::vector<DocContainer>& list, const lib::crypto::url::Scrambler& ids) {
  // The list goes through text because the added key "k" is not a field of the file type. A
  // failure to marshal or parse gives an empty array rather than an error.
  auto text = record::Marshal(list);
  if (!text) return nlohmann::json::array();
  // With exceptions switched off, malformed text gives a discarded value, which the array test on
  // the next line turns away.
  auto out = nlohmann::json::parse(*text, nullptr, false);
  if (!out.is_array()) return nlohmann::json::array();
  for (auto& d : out) {
    auto files = d.find("LinkedFiles");
    if (files == d.end() || !files->is_array()) continue;
    // The object test has to come first, since value() throws on anything that is not an object. A
    // file without "i" gets the scrambled form of 0.
    for (auto& f : *files)
      if (f.is_object()) f["k"] = ids.EncryptURLUint(f.value("i", std::uint64_t{0}));
  }
  return out;
}

// Renders the page around the list; the containers themselves are fetched by Grid. The checks run
// in a fixed order: load the owner, test the view right, build the header, and only then log the
// view, so a refused or failed request leaves no "view" entry.
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string kind = c.Request.Param("Entity");
  const std::uint64_t id = p.ID(c, "ID");
  auto object = p.Object(kind, id, user);
  if (!object) return render::Error(c, object.error());
  if (!object->HasAccess(ViewRight(kind))) return Forbidden(c);
  common::DocumentHeader header;
  // A lot is shown under the header of its procedure, so the procedure is loaded as well. The
  // rights tested on this page are still those of the lot.
  if (kind == "procedure_lot") {
    auto procedure = p.Object("procedure", object->ProcId, user);
    if (!procedure) return render::Error(c, procedure.error());
    header = p.header(c, "procedure", object->ProcId, *procedure, user);
  } else {
    header = p.header(c, kind, id, *object, user);
  }
  // The header answered with its error page.
  if (c.Stopped()) return;
  // Marks the tab of this page among the header's links. The match is on the path prefix, because
  // the rest of the link holds the kind and the id.
  for (auto& link : header.links)
    if (link.Href.starts_with("/doc_containers/list/")) link.Active = true;
  // The event log may know a kind under another object name. A kind without an entry there is
  // logged under its own name.
  const auto& objects = components::event_log::LogObjects();
  const auto log_object = objects.find(kind);
  p.Log(user, "view", log_object == objects.end() ? kind : log_object->second, id,
        "Просмотр списка контейнеров документов", {std::string(kLogTag)});
  // The rights and the number are taken out here because the owner is moved into the template
  // values below. Reading it after that move would give unspecified contents.
  const bool can_edit = object->HasAccess(EditRight(kind));
  const bool can_publish = object->HasAccess(PublishRight(kind));
  std::string number = object->Entity_number;
  render::HTML(c, "procedure/doc_containers/index.html",
               {{"entity", tmpl::Value(kind)},
                {"entityId", tmpl::Value(id)},
                {"entityKey", tmpl::Value(p.ids.EncryptURLUint(id))},
                {"xlinks", tmpl::Value::From(std::move(header.xlinks))},
                {"xrefs", tmpl::Value::From(std::move(header.xrefs))},
                {"number", tmpl::Value(std::move(number))},
                {"links", tmpl::Value::From(std::move(header.links))},
                {"entityName", tmpl::Value(std::string(ObjName(kind)))},
                {"procedure", tmpl::Value::From(std::move(*object))},
                {"canEdit", tmpl::Value(can_edit)},
                {"canPublish", tmpl::Value(can_publish)}});
}

// Answers the containers of one owner as a JSON array. An owner that cannot be loaded gives an
// error page, while a missing right or a failed listing gives {"err": text}.
void Grid(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  std::string kind = c.Request.Param("Entity");
  // The route also accepts the short name "gpz". It has to be replaced before the lookups, as the
  // rights table and the calls below work with "gpz_item".
  if (kind == "gpz") kind = "gpz_item";
  const std::uint64_t id = p.ID(c, "ID");
  auto object = p.Object(kind, id, user);
  if (!object) return render::Error(c, object.error());
  if (!object->HasAccess(ViewRight(kind))) return NotAllowed(c);
  // A lot's publication flags follow its procedure's rights.
  ApprovalEntity deciding;
  if (kind == "procedure_lot") {
    auto procedure = p.Object("procedure", object->ProcId, user);
    if (!procedure) return render::Error(c, procedure.error());
    deciding = std::move(*procedure);
  } else {
    deciding = *object;
  }
  auto list = p.store->List(kind, id, user);
  if (!list) return render::JSON(c, ErrAnswer{.err = Text(c, list.error())});
  const bool eis = deciding.HasAccess("procedure_eis_integration_view");
  const bool etp = deciding.HasAccess("procedure_etp_integration_view");
  for (auto& d : *list) {
    Crypt(d, p.ids);
    // The rights can only switch a flag off. A container marked as integrated is shown as such
    // only to a user with the matching right, and an unmarked one stays unmarked whatever the
    // rights are.
    d.MetaInfo.IsIntegratedEis = d.MetaInfo.IsIntegratedEis && eis;
    d.MetaInfo.IsIntegratedEtp = d.MetaInfo.IsIntegratedEtp && etp;
  }
  render::JSON(c, WithFileKeys(*list, p.ids));
}

// Answers one container in the shape of a Grid entry. The path names only the container, so the
// owner's kind and id come from the stored row and the view right is tested on that owner.
void Single(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto container = p.store->GetContainer(p.ID(c, "ContainerID"), user);
  if (!container)
    return render::JSON(c, ErrAnswer{.err = fmt::format("documents.GetContainer: {}", Text(c, container.error()))});
  auto object = p.Object(container->Entity, container->EntityID, user);
  if (!object)
    return render::JSON(c, ErrAnswer{.err = fmt::format("DocumentEntityClients: {}", Text(c, object.error()))});
  if (!object->HasAccess(ViewRight(container->Entity))) return NotAllowed(c);
  Crypt(*container, p.ids);
  // The one-element list lets WithFileKeys be reused. If it hands back an empty array, the
  // non-const index operator fills the slot and the answer is null.
  render::JSON(c, WithFileKeys({*container}, p.ids)[0]);
}

// The container types the document's type offers.
base::Result<std::vector<lib::procedure::DocContainer>> Offered(const Pages& p, std::string_view kind,
                                                                const ApprovalEntity& object) {
  if (!p.configurator) return base::Fail(base::Code::kUnavailable, "no configurator client");
  // The kind and the owner's template select the types. For a lot, a type whose ParentObject is
  // "procedure" is then dropped and one with "procedure_lot" stays.
  auto types = p.configurator->DocumentContainerTypesByTemplate(kind, object.TemplateId);
  // The procedure family's types share their templates: only the kind's own.
  if (types) std::erase_if(*types, [&](const lib::procedure::DocContainer& t) { return t.ParentObject != kind; });
  return types;
}

// One handler for both methods: a GET answers the form with the offered types, a POST checks the
// choice and adds the container. The form is made before the owner is loaded so that later errors
// can be shown inside it.
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string kind = c.Request.Param("Entity");
  const std::uint64_t id = p.ID(c, "ID");
  Cont cont;
  auto form = lib::jvezede::New(cont, p.binder, user.SessionID, "form");
  auto object = p.Object(kind, id, user);
  if (!object) return render::JSON(c, form.Error("Ошибка получения данных объекта", render::Public(c, object.error())));
  if (!object->HasAccess(EditRight(kind))) return NotAllowed(c);
  auto types = Offered(p, kind, *object);
  if (!types)
    return render::JSON(c, form.Error("Ошибка получения данных о шаблонах", render::Public(c, types.error())));
  // The options are built anew on each request, and the posted id is compared with that same fresh
  // list. A type withdrawn after the form was opened is therefore refused.
  std::vector<lib::jvezede::Options> options;
  for (const auto& t : *types) options.push_back({.Name = t.Name, .Value = t.ID});
  form.SetValidators({{"id", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  form.Map("Добавить контейнер документов", "Добавить",
           {{.Label = "", .Type = "select", .Name = "id", .Required = true, .Options = options}});
  // A GET ends here, before anything is parsed, so the form goes out without validation messages.
  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(c, form.Error("Ошибка разбора данных", render::Public(c, parsed.error())));
  if (!form.IsValid()) return render::JSON(c, form.Form());
  // Only a type the document's type offers.
  std::optional<std::string> type_name;
  // Finds the name for the log and proves the choice at once: if no offered type has the posted
  // id, type_name stays unset and the request is refused.
  for (const auto& t : *types)
    if (t.ID == cont.TemplateId) type_name = t.Name;
  if (!type_name) return NotAllowed(c);
  auto added = p.store->Extend(user, kind, id, cont.TemplateId);
  if (!added)
    return render::JSON(c, form.Error("Ошибка при добавлении контейнера документов", render::Public(c, added.error())));
  p.LogObject(user, kind, fmt::format("Контейнер документов \"{}\"", *type_name), *added, id);
  p.Log(user, "create", "doc_container", *added, "Вручную добавлен контейнер документов", {std::string(kLogTag)});
  render::JSON(c, lib::jvezede::Redirect(""));
}

// Adds another container to the owner of an existing one. The source supplies the owner and the
// title for the log; the store gets only the owner's kind and id and the type from the path.
void Extend(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto source = p.Live(p.ID(c, "ContainerID"), user);
  if (!source) return render::JSON(c, ErrAnswer{.err = fmt::format("GetContainer: {}", Text(c, source.error()))});
  auto object = p.Object(source->Entity, source->EntityID, user);
  if (!object)
    return render::JSON(c, ErrAnswer{.err = fmt::format("DocumentEntityClients: {}", Text(c, object.error()))});
  if (!object->HasAccess(EditRight(source->Entity))) return NotAllowed(c);
  const std::uint64_t type_id = p.ID(c, "TypeID");
  auto types = Offered(p, source->Entity, *object);
  if (!types) return render::JSON(c, ErrAnswer{.err = fmt::format("Extend: {}", Text(c, types.error()))});
  // The type id comes from the path, not from the source container, so it passes the same test
  // against the offered types as in Add.
  if (std::ranges::none_of(*types, [&](const lib::procedure::DocContainer& t) { return t.ID == type_id; }))
    return NotAllowed(c);
  auto added = p.store->Extend(user, source->Entity, source->EntityID, type_id);
  if (!added) return render::JSON(c, ErrAnswer{.err = fmt::format("Extend: {}", Text(c, added.error()))});
  p.LogObject(user, source->Entity, fmt::format("Контейнер документов \"{}\"", source->Title), *added,
              source->EntityID);
  p.Log(user, "create", "doc_container", *added, "Вручную добавлен (скопирован) контейнер документов",
        {std::string(kLogTag)});
  render::JSON(c, ErrAnswer{});
}

// An unset date becomes empty text. Edit compares dates in this form, so two values on the same
// day count as equal.
std::string DateText(const lib::sql::Date& d) { return d.IsZero() ? std::string() : d.Format(kDate); }

// Shows and saves the title, number and date of a container. A GET answers the filled form, a POST
// validates and saves. The order matters at the start: container, form, owner, rights, and only
// then the posted values, which overwrite props.
void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t container_id = p.ID(c, "ContainerID");
  // The form takes its values when made: the stored ones go in first.
  Props props;
  auto old = p.Live(container_id, user);
  if (old) props = {.Title = old->Title, .DocumentNumber = old->DocumentNumber, .DocumentDate = old->DocumentDate};
  auto form = lib::jvezede::New(props, p.binder, user.SessionID, "form");
  // The load failure is reported only now because the error is shown inside the form, and the form
  // could not be made before props was filled.
  if (!old) {
    logger::Print(fmt::format("doc_containers edit {}: {}", container_id, old.error().Text()));
    return render::JSON(c, form.Error("Ошибка получения данных контейнера", render::Public(c, old.error())));
  }
  auto object = p.Object(old->Entity, old->EntityID, user);
  if (!object) return render::JSON(c, form.Error("Ошибка получения данных объекта", render::Public(c, object.error())));
  // Two rights are needed: the edit right on the owner and the container's own edit right. Either
  // one alone is refused.
  if (!object->HasAccess(EditRight(old->Entity)) || !old->HasAccess(documents::kRightEdit)) return NotAllowed(c);
  form.SetValidators({{"title", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  form.Map("Свойства контейнера документов", "Сохранить",
           {{.Label = "Наименование контейнера", .Type = "text", .Name = "title", .Required = true},
            {.Label = "Номер документа", .Type = "text", .Name = "document_number"},
            {.Label = "Дата документа", .Type = "datepicker", .Name = "document_date"}});
  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(c, form.Error("Ошибка разбора данных", render::Public(c, parsed.error())));
  if (!form.IsValid()) return render::JSON(c, form.Form());
  if (props.Title.size() > kMaxText || props.DocumentNumber.size() > kMaxText) {
    auto answer = form.Form();
    // The fields are recognised by their label, so these texts must stay equal to the labels given
    // to form.Map above. If they differ, the form comes back as unsuccessful with no message at
    // the field.
    for (auto& e : answer.Elements)
      if ((e.Label == "Наименование контейнера" && props.Title.size() > kMaxText) ||
          (e.Label == "Номер документа" && props.DocumentNumber.size() > kMaxText))
        e.Error = std::string(kTooLong);
    answer.Success = false;
    return render::JSON(c, answer);
  }
  // Only the properties change: the file list is the one under the row lock.
  auto saved = p.store->Update(user, container_id, [&](DocContainer& d) -> base::Result<> {
    // The container was read before the form was handled and may have been deleted since. Testing
    // again here keeps an edit from changing a deleted container.
    if (d.IsDeleted) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    d.Title = props.Title;
    d.DocumentNumber = props.DocumentNumber;
    d.DocumentDate = props.DocumentDate;
    return {};
  });
  if (!saved) return render::JSON(c, form.Error("Ошибка при сохранении данных", render::Public(c, saved.error())));
  // Each row pairs the new value with the one read before the save; unchanged properties give no
  // row. Changing only the number from "5" to "6" logs one row, and saving without changes still
  // logs the entry with no rows.
  components::event_log::Rows rows;
  if (props.Title != old->Title)
    rows.push_back({.Label = "Наименование", .CurrentValue = props.Title, .LastValue = old->Title});
  if (DateText(props.DocumentDate) != DateText(old->DocumentDate))
    rows.push_back({.Label = "Дата документа",
                    .CurrentValue = DateText(props.DocumentDate),
                    .LastValue = DateText(old->DocumentDate)});
  if (props.DocumentNumber != old->DocumentNumber)
    rows.push_back(
        {.Label = "Номер документа", .CurrentValue = props.DocumentNumber, .LastValue = old->DocumentNumber});
  p.Log(user, "update", "doc_container", container_id, "Изменены свойства контейнера документов",
        {std::string(kLogTag)}, rows);
  render::JSON(c, lib::jvezede::Redirect(""));
}

// Which rights Checked asks for: kPublish for attaching and removing single files, kEdit for
// deleting the whole container.
enum class Need { kPublish, kEdit };

// The container and its owner's checks shared by the file handlers; none when answered.
std::optional<DocContainer> Checked(diverere::Context& c, const lib::auth::User& user, const Pages& p, Need need) {
  // Every refusal below has already written its answer when it returns nullopt, so the caller must
  // simply return. Writing again would add a second answer to the same response.
  auto container = p.Live(p.ID(c, "ContainerID"), user);
  if (!container) {
    render::JSON(c, ErrAnswer{.err = fmt::format("GetContainer: {}", Text(c, container.error()))});
    return std::nullopt;
  }
  auto owner = p.Object(container->Entity, container->EntityID, user);
  if (!owner) {
    render::JSON(c, ErrAnswer{.err = fmt::format("DocumentEntityClients: {}", Text(c, owner.error()))});
    return std::nullopt;
  }
  // Deleting needs only the owner's edit right. Work on files needs the owner's publish right and,
  // on top of it, the container's own right to files.
  const bool allowed = need == Need::kEdit ? owner->HasAccess(EditRight(container->Entity))
                                           : owner->HasAccess(PublishRight(container->Entity)) &&
                                                 container->HasAccess(documents::kRightFiles);
  if (!allowed) {
    NotAllowed(c);
    return std::nullopt;
  }
  return std::move(*container);
}

// Strict decimal parsing of the whole text: "42" gives 42, while "42a", "-1", " 42", an empty
// string and a number beyond 64 bits all fail with the same message.
base::Result<std::uint64_t> ParseID(std::string_view text) {
  std::uint64_t v = 0;
  const auto* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || at != end)
    return base::Fail(base::Code::kInvalid, fmt::format("strconv.ParseUint: parsing \"{}\": invalid syntax", text));
  return v;
}

// A file belongs to the container's owner, not to the container. A file uploaded for demand 5 may
// thus go into any container of demand 5, but into none of demand 6.
bool Owns(const DocContainer& d, const lib::files::File& f) {
  return f.ObjectName == d.Entity && f.ObjectValue == d.EntityID;
}

// Adds files that are already uploaded to a container: the request posts their ids as "newId[]".
// It is all or nothing: one bad id, missing file or foreign file refuses the whole request before
// the container is touched.
void Attach(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto container = Checked(c, user, p, Need::kPublish);
  if (!container) return;
  auto fail = [&](std::string text) { render::JSONString(c, FailAnswer{.result = {}, .err = std::move(text)}); };
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return fail(Text(c, form.error()));
  const std::vector<std::string> posted = form->BodyAll("newId[]");
  bool done = false;
  // A failed attach takes back the files uploaded for it: the posted files of the owner that
  // no container of the owner holds.
  struct CleanUp {
    // Runs on every return after this point, so the error branches below need no clean-up of their
    // own. It does nothing once done is set. Errors inside it are only printed, since the answer
    // has been written by then.
    std::function<void()> run;
    ~CleanUp() { run(); }
  } clean_up{[&] {
    if (done) return;
    // Asks about all containers of the owner, not just this one: a posted id may name a file that
    // another container already holds, and that file must survive. If the question fails nothing
    // is deleted.
    auto held = p.store->ListFileIdsAttached(container->Entity, container->EntityID);
    if (!held) {
      logger::Print(fmt::format("attach clean-up: {}", held.error().Text()));
      return;
    }
    for (const auto& text : posted) {
      auto id = ParseID(text);
      if (!id) {
        logger::Print(fmt::format("attach clean-up: {}", id.error().Text()));
        continue;
      }
      // With ids 7 and 8 posted and 7 already held by some container, only 8 can be deleted, and
      // only if it belongs to this owner.
      if (std::ranges::find(*held, *id) != held->end()) continue;
      auto file = p.storage->GetFile(*id, user);
      if (!file || !Owns(*container, file->FileData)) continue;
      if (auto deleted = p.storage->DeleteFileById(*id, user); !deleted)
        logger::Print(fmt::format("attach clean-up: {}", deleted.error().Text()));
    }
  }};
  if (posted.empty()) return fail("Cannot get Ids");
  std::vector<lib::files::FileUrl> files;
  for (const auto& text : posted) {
    auto id = ParseID(text);
    if (!id) return fail(id.error().Text());
    auto file = p.storage->GetFile(*id, user);
    if (!file) return fail(Text(c, file.error()));
    if (!Owns(*container, file->FileData)) return fail(std::string(kNotAllowed));
    files.push_back(std::move(*file));
  }
  auto saved = p.store->Update(user, container->ID, [&](DocContainer& d) -> base::Result<> {
    if (d.IsDeleted) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    // Appends to the list as read for this update, so files attached by another request in the
    // meantime are kept.
    for (const auto& f : files) d.LinkedFiles.push_back(f.FileData);
    return {};
  });
  if (!saved) return fail(Text(c, saved.error()));
  // Must be set right after the save: from here the files are in use, and a return with done still
  // false would start the clean-up.
  done = true;
  for (const auto& f : files)
    p.Log(user, "create", "doc_container", container->ID, fmt::format("Добавлен файл {}", f.FileData.Name),
          {std::string(kLogTag), std::string(kFilesTag)});
  render::JSONString(c, AttachAnswer{.err = {}, .result = "success", .file = std::move(files)});
}

// Marks the container as deleted, then removes its files from the storage. In this order a failed
// save leaves the files untouched. A repeated call ends in Checked, where a deleted container
// counts as missing.
void Exterminate(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto container = Checked(c, user, p, Need::kEdit);
  if (!container) return;
  auto deleted = p.store->Update(user, container->ID, [&](DocContainer& d) -> base::Result<> {
    if (d.IsDeleted) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    d.IsDeleted = true;
    return {};
  });
  if (!deleted) return render::JSON(c, FailAnswer{.result = {}, .err = Text(c, deleted.error())});
  std::optional<std::string> failed;
  // Walks the list returned by Update rather than the one read in Checked, so a file attached in
  // between is removed too. One failure does not stop the loop: each is printed and the first is
  // kept for the answer.
  for (const auto& f : deleted->LinkedFiles) {
    if (auto gone = p.storage->DeleteFileById(f.ID, user); !gone) {
      logger::Print(fmt::format("Failed to kill file {}: {}", f.ID, gone.error().Text()));
      if (!failed) failed = Text(c, gone.error());
    }
  }
  p.Log(user, "delete", "doc_container", container->ID, "Контейнер удален", {std::string(kLogTag)});
  // The container is gone either way; a file left behind is reported once.
  if (failed) return render::JSON(c, FailAnswer{.result = {}, .err = std::move(failed)});
  render::JSON(c, ErrAnswer{});
}

// Takes one file out of a container and deletes it from the storage. The plain "fileId" is looked
// for in the posted body first and then in the query.
void ExterminateFile(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto container = Checked(c, user, p, Need::kPublish);
  if (!container) return;
  std::string text;
  if (auto form = lib::vezede::ParseRequest(c.Request.HTTP)) text = form->BodyFirst("fileId");
  if (text.empty()) text = c.Request.Get("fileId");
  auto id = ParseID(text);
  if (!id) return render::JSON(c, FailAnswer{.result = {}, .err = id.error().Text()});
  auto listed = [&](const DocContainer& d) {
    return std::ranges::any_of(d.LinkedFiles, [&](const lib::files::File& f) { return f.ID == *id; });
  };
  // Ties the id to this container, because the rights were tested only for this container and its
  // owner. Without this test the id could name a file from elsewhere.
  if (!listed(*container)) return NotAllowed(c);
  auto file = p.storage->GetFile(*id, user);
  // Fetched before the entry goes, for the name in the log. If the storage cannot give the file,
  // the name stays empty, the entry is still removed and the deletion below is skipped.
  const std::string name = file ? file->FileData.Name : std::string();
  // The entry goes first: a file may be left stored unlisted, never listed and gone.
  auto saved = p.store->Update(user, container->ID, [&](DocContainer& d) -> base::Result<> {
    if (d.IsDeleted) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    // The file may have been taken out by another request since the first test. In that case the
    // request is refused instead of logging a removal that it did not make.
    if (!listed(d)) return base::Fail(base::Code::kForbidden, std::string(kNotAllowed));
    std::erase_if(d.LinkedFiles, [&](const lib::files::File& f) { return f.ID == *id; });
    return {};
  });
  if (!saved) return render::JSON(c, FailAnswer{.result = {}, .err = Text(c, saved.error())});
  p.Log(user, "delete", "doc_container", container->ID, fmt::format("Из контейнера удален файл {}", name),
        {std::string(kLogTag), std::string(kFilesTag)});
  if (file) {
    if (auto gone = p.storage->DeleteFileById(*id, user); !gone) {
      logger::Print(fmt::format("exterminate_file {}: {}", *id, gone.error().Text()));
      return render::JSON(c, FailAnswer{.result = {}, .err = Text(c, gone.error())});
    }
  }
  render::JSON(c, ErrAnswer{});
}

// --- generating a document from a container's template

void BuildFailed(diverere::Context& c, std::string text) { render::JSON(c, BuildFailure{.e = std::move(text)}); }

// Standard Base64 as the builder answers the document; nothing for malformed text.
std::optional<std::string> FromBase64(std::string_view text) {
  // Padded Base64 comes in groups of four characters, each decoding to three bytes, which also
  // gives the exact size of the buffer.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes, so these have to be cut off. "QQ==" decodes
  // to 3 bytes with 2 of padding and leaves 1; without the cut the document would end in extra
  // zeros.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

std::string ContentDisposition(std::string_view name) { return http::AttachmentDisposition(name); }

// The text of one session in the commission select of CreateDocument: its number, its start and
// the name of its commission.
std::string SessionLabel(const lib::commission::Session& s) {
  const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(s.DateStart.At());
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(s.DateStart.At()));
  // Starts with the offset stored in the date and no zone name. If the local conversion below
  // succeeds, both are replaced by the server's zone, looked up for that very moment so that
  // summer time is respected.
  tmpl::Time t{at, s.DateStart.Offset(), {}};
  std::tm tm{};
  if (localtime_r(&secs, &tm) != nullptr) {
    t.offset = static_cast<std::int32_t>(tm.tm_gmtoff);
    if (tm.tm_zone != nullptr) t.zone = tm.tm_zone;
  }
  return fmt::format("Заседание #{} от {}. {}", s.SessionID, tmpl::TimeString(t), s.CommissionInstance.Commission.Name);
}

namespace {

// Sends the bytes as a download under the given name. The headers have to be set before the body
// is written, and together they keep the generated document out of caches.
void SendDocument(diverere::Context& c, std::string_view bytes, std::string_view name) {
  http::Headers& h = c.Header();
  h.Set("Content-Disposition", ContentDisposition(name));
  h.Set("Content-Type", "application/octet-stream");
  h.Set("Content-Length", std::to_string(bytes.size()));
  h.Set("Pragma", "no-cache");
  h.Set("Cache-Control", "no-cache, no-store, must-revalidate");
  h.Set("Expires", "0");
  c.Write(bytes);
}

// Builds a document from a template of the container's type. For procedures and lots the user
// first picks a commission session or a commission in a form; for the other kinds the document is
// built at once. Failures are answered as BuildFailure, a finished document as a download.
void CreateDocument(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto container = p.Live(p.ID(c, "ContainerID"), user);
  if (!container) return BuildFailed(c, fmt::format("GetContainer: {}", Text(c, container.error())));
  auto owner = p.Object(container->Entity, container->EntityID, user);
  if (!owner) return BuildFailed(c, fmt::format("DocumentEntityClients: {}", Text(c, owner.error())));
  if (!owner->HasAccess(PublishRight(container->Entity))) return BuildFailed(c, std::string(kNotAllowed));
  auto template_id = ParseID(c.Request.Param("TmplID"));
  if (!template_id) return BuildFailed(c, template_id.error().Text());
  auto file = p.storage->GetFile(*template_id, user);
  if (!file) return BuildFailed(c, Text(c, file.error()));
  // The template id in the path is a plain number, so it could name any stored file. It has to be
  // a template file that belongs to exactly this container's type.
  if (file->FileData.ObjectName != "protocol_template" || file->FileData.ObjectValue != container->TypeID)
    return BuildFailed(c, std::string(kNotAllowed));
  // Only a template the container's type lists now: an upload that never joined the type
  // (or was taken out of it) is not run.
  if (!p.configurator) return BuildFailed(c, "no configurator client");
  auto type = p.configurator->DocContainer(user, container->TypeID);
  if (!type) return BuildFailed(c, Text(c, type.error()));
  if (std::ranges::none_of(type->DocxTemplateList,
                           [&](const lib::procedure::DocxTemplate& t) { return t.FileId == *template_id; }))
    return BuildFailed(c, std::string(kNotAllowed));
  if (!p.docx) return BuildFailed(c, "createAndSendFile - RenderDocx: no document builder");
  const std::string name = container->Title + " - " + file->FileData.Name;
  auto log_view = [&] {
    p.Log(user, "view", "doc_container", container->ID, "Просмотрен автоматически сформированный документ",
          {std::string(kLogTag)});
  };
  // Renders, decodes and sends; each failure is answered here, so callers return straight after
  // it. It captures locals by reference and must not outlive this call.
  auto build = [&](std::uint64_t session, std::uint64_t commission) {
    auto built = p.docx->RenderDocx(file->Url, *container, session, commission, user);
    if (!built) return BuildFailed(c, fmt::format("createAndSendFile - RenderDocx: {}", Text(c, built.error())));
    auto bytes = FromBase64(built->Document);
    if (!bytes) return BuildFailed(c, "createAndSendFile - RenderDocx: the document does not decode");
    // Procedures and lots are logged only after the document has decoded. The other kinds are
    // logged before the build, so one document gives one entry in either case.
    if (container->Entity == "procedure" || container->Entity == "procedure_lot") log_view();
    SendDocument(c, *bytes, name);
  };
  // The other kinds have no commission step, so both ids are passed as 0.
  if (container->Entity != "procedure" && container->Entity != "procedure_lot") {
    log_view();
    return build(0, 0);
  }

  ComSelector chosen;
  auto form = lib::jvezede::New(chosen, p.binder, user.SessionID, "form");
  if (!p.commission) return BuildFailed(c, "Commission.GetInactiveSessions: no commission client");
  // Sessions are looked up by procedure. A container on procedure 12 whose ProcId is 0 uses its
  // own id, 12; a container on a lot whose ProcId is 12 also ends up with 12.
  const std::uint64_t procedure =
      container->Entity == "procedure" && owner->ProcId == 0 ? container->EntityID : owner->ProcId;
  auto sessions = p.commission->GetInactiveSessions(user, procedure);
  if (!sessions) return BuildFailed(c, fmt::format("Commission.GetInactiveSessions: {}", Text(c, sessions.error())));
  std::vector<lib::jvezede::Options> session_options;
  for (const auto& s : *sessions)
    session_options.push_back({.Name = SessionLabel(s), .Value = std::to_string(s.SessionID)});
  auto commissions = p.configurator->ListCommissions(user, false);
  if (!commissions) return BuildFailed(c, Text(c, commissions.error()));
  std::vector<lib::jvezede::Options> commission_options;
  for (const auto& m : *commissions) commission_options.push_back({.Name = m.Name, .Value = std::to_string(m.ID)});
  form.Map("Выбор заседания комиссии", "Сохранить",
           {{.Label = "Результаты какого заседания комиссии использовать в документе",
             .Type = "select",
             .Name = "session_id",
             .Options = session_options},
            {.Label = "Или какую комиссию использовать в документе (без данных заседания)",
             .Type = "select",
             .Name = "commission_id",
             .Options = commission_options}});
  // A GET, a body that does not parse and an invalid form all fall through to the form at the end.
  // The choice is tested against the lists loaded for this same request.
  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP) && form.IsValid()) {
    // Only what the form offered: another session or commission gets the form again.
    const bool session_offered =
        chosen.SessionID == 0 || std::ranges::any_of(*sessions, [&](const lib::commission::Session& s) {
          return s.SessionID == chosen.SessionID;
        });
    const bool commission_offered =
        chosen.CommissionID == 0 || std::ranges::any_of(*commissions, [&](const lib::commission::Commission& m) {
          return m.ID == chosen.CommissionID;
        });
    // Session 7 without a commission calls build(7, 0). Leaving both empty is accepted too and
    // calls build(0, 0).
    if (session_offered && commission_offered) return build(chosen.SessionID, chosen.CommissionID);
  }
  render::JSON(c, FormAnswer{.Action = "form", .Form = form.Form()});
}
}  // namespace

// This and the three lookups below give an empty view for an unknown kind. The views point to
// string literals, so they may be kept.
std::string_view ObjName(std::string_view kind) {
  const auto* row = Row(kind);
  return row ? row->name : std::string_view();
}
std::string_view ViewRight(std::string_view kind) {
  const auto* row = Row(kind);
  return row ? row->view : std::string_view();
}
std::string_view EditRight(std::string_view kind) {
  const auto* row = Row(kind);
  return row ? row->edit : std::string_view();
}
std::string_view PublishRight(std::string_view kind) {
  const auto* row = Row(kind);
  return row ? row->publish : std::string_view();
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, common::DocumentGUIData header) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  // Shared by all handlers: each bound function holds a reference, so the value lives as long as
  // any of the routes does.
  auto pages = std::make_shared<const Pages>(Pages{
      .store = deps.pool ? std::optional(documents::Store(*deps.pool)) : std::nullopt,
      .clients = deps.clients.document_entity_clients,
      .configurator = deps.clients.configurator,
      .storage = deps.clients.storage,
      .docx = deps.clients.docx,
      .commission = deps.clients.commission,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .ids = deps.ids,
      .binder = deps.binder,
      .header = std::move(header),
  });
  // Turns a plain handler into a route function. The test up front is what lets the handlers use
  // store and storage without a check of their own, so a new handler should be bound here too.
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->store || !pages->storage)
        return render::Error(c, base::Error(base::Code::kUnavailable, "container pages: no store"));
      fn(c, u, *pages);
    };
  };
  namespace auth = middleware::authentication;
  // Viewing, the two one-click links and the forms answer to GET; attaching files and removing a
  // file accept only POST. The parameter names must match those the handlers read, such as
  // "Entity", "ID" and "ContainerID".
  return {
      auth::SignedIn(Methods::kGet, "/doc_containers/list/:Entity/:ID/", bind(Index)),
      auth::SignedIn(Methods::kGet, "/doc_containers/grid/:Entity/:ID/", bind(Grid)),
      auth::SignedIn(Methods::kForm, "/doc_containers/add/:Entity/:ID/", bind(Add)),
      auth::SignedIn(Methods::kGet, "/doc_containers/extend/:ContainerID/:TypeID/", bind(Extend)).OneClick(),
      auth::SignedIn(Methods::kForm, "/doc_containers/create_form/:ContainerID/:TmplID/", bind(CreateDocument)),
      auth::SignedIn(Methods::kPost, "/doc_containers/attach/:ContainerID/", bind(Attach)),
      auth::SignedIn(Methods::kGet, "/doc_containers/single/:ContainerID/", bind(Single)),
      auth::SignedIn(Methods::kGet, "/doc_containers/exterminate/:ContainerID/", bind(Exterminate)).OneClick(),
      auth::SignedIn(Methods::kPost, "/doc_containers/exterminate_file/:ContainerID/", bind(ExterminateFile)),
      auth::SignedIn(Methods::kForm, "/doc_containers/edit/:ContainerID/", bind(Edit)),
  };
}

}  // namespace controller::doc_containers
