/*
 * Serves the trading-platform pages of a procedure and of a protocol container, together with the
 * two links that refresh their states. Route builds one const Pages with the clients, and the
 * bound handlers share it. Both pages follow the same path: load the object, fetch the
 * organisation's schema, map the object into a plan, validate the plan, then build the form over
 * the same conf. A valid post chooses files, submits the message and redirects; a GET or a refused
 * post renders the page with the collected errors. Helpers that answer the request themselves say
 * so by their result, and the handler must then return at once.
 */
#include "controller/registry/procedure/integration/sb_ast/sb_ast.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "bridge_messages/response/readable_states.h"
#include "bridge_messages/sb_ast/tender/tender.h"
#include "components/event_log/event_log.h"
#include "components/integration/log.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/integration/validator/validator.h"
#include "components/procedure/documents/documents.h"
#include "components/procedure/sb_ast/sb_ast.h"
#include "controller/registry/integration/messages.h"
#include "controller/registry/integration/pages.h"
#include "diverere/tools/tools.h"
#include "lib/sql/pq.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/tmpl/value.h"

namespace controller::registry::procedure::integration::sb_ast {

namespace {

namespace render = middleware::render;
namespace ci = ::components::integration;
namespace shared = ::controller::registry::integration;
namespace sb = ::components::procedure::sb_ast;
namespace documents = ::components::procedure::documents;
using lib::procedure::ApprovalEntity;
using lib::procedure::Lot;

// ProtocolPage compares this with the procedure's ETPIntegrationStatus.StateId; a procedure in
// another state gets the kNotSigned entry among the page's errors.
constexpr ci::ObjectStatus kSigned = 5;

// Filled in Route and afterwards shared as const between requests, so nothing that belongs to one
// request may be kept here. Per-request state lives in the conf objects of the handlers.
struct Pages : shared::Served {
  std::shared_ptr<const services::procedure::Client> procedures;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> clients;
  std::shared_ptr<const services::references::Client> refs;
  std::shared_ptr<const services::commission::Client> commission;
  lib::vezede::Binder binder;
  common::DocumentGUIData header;
  Handles handles;
  sb::Sources sources;

  // The handlers dereference these three clients without a check of their own, so a client added
  // to Pages and used that way has to be added here as well.
  bool Ready() const { return Served::Ready() && procedures && refs && commission; }
};

using shared::MessageOf;

// The send's outcome: a platform that refused the files or the message is shown with its text.
bool Failed(diverere::Context& c, const base::Result<ci::Sent>& sent) {
  // No outcome at all is kept apart from an outcome in the kSendError state: the first is rendered
  // from its error code, the second with the platform's own text. True means that a response has
  // been written and the caller must return.
  if (!sent) {
    render::Error(c, sent.error());
    return true;
  }
  // States other than kSendError count as sent, and the caller goes on to write its action log and
  // redirect.
  if (sent->state != ci::kSendError) return false;
  // The status has to be written before the body; the template gets the same 502 as a value to
  // show.
  c.WriteHeader(502);
  render::HTML(c, "errors/500.html",
               {{"error", tmpl::Value(fmt::format("Отправка на ЭТП не выполнена: {}", sent->error))},
                {"status", tmpl::Value(502)}});
  return true;
}

// The chosen files of the list in its order, each once, with their links; and the entries of
// each chosen id, once per time it was chosen, in the list's order.
struct Chosen {
  std::vector<ci::FileToSend> files;
  std::vector<std::uint64_t> listed;
  std::vector<std::uint64_t> changed;
};

// Walks the stored files rather than the posted ids, so an id that is not among them is dropped
// without an error. With stored 7, 8, 9, listed {9, 7, 9} and changed {7}, the result has files 7
// and 9, listed {7, 9, 9} and changed {7}; file 8 is skipped because both its counts are 0.
base::Result<Chosen> Choose(const lib::files::Files& stored, const std::vector<std::uint64_t>& listed,
                            const std::vector<std::uint64_t>& changed, const lib::auth::User& user, const Pages& p) {
  Chosen out;
  for (const auto& f : stored) {
    const auto times = std::count(listed.begin(), listed.end(), f.ID);
    const auto changes = std::count(changed.begin(), changed.end(), f.ID);
    if (times == 0 && changes == 0) continue;
    // The same id can occur twice in the stored list. Without this skip the file would be sent
    // twice, and its listed and changed entries, already added with their full counts, would be
    // doubled.
    if (std::any_of(out.files.begin(), out.files.end(), [&](const ci::FileToSend& s) { return s.id == f.ID; }))
      continue;
    // One link that cannot be had fails the whole choice, so a message never goes out with part of
    // the chosen files.
    auto link = p.storage->GetFile(f.ID, user);
    if (!link) return std::unexpected(link.error());
    // An empty Meta is replaced by an empty JSON object, and the date is reduced to its day by
    // CreatedDate.
    out.files.push_back(ci::FileToSend{.id = f.ID,
                                       .address = link->Url,
                                       .name = f.Name,
                                       .meta = f.Meta.empty() ? "{}" : f.Meta,
                                       .created_at = CreatedDate(f.Created)});
    // Inserts as many copies of the id as it was chosen; a count of 0 inserts nothing, so a file
    // chosen for one list alone stays out of the other.
    out.listed.insert(out.listed.end(), static_cast<std::size_t>(times), f.ID);
    out.changed.insert(out.changed.end(), static_cast<std::size_t>(changes), f.ID);
  }
  return out;
}

// An object that was never sent has no log rows, and that is a normal empty list here. Other
// failures keep their code and gain a prefix that names the call.
base::Result<std::vector<ci::PlanIntegrationMessage>> Messages(const Pages& p, std::uint64_t id,
                                                               std::string_view entity) {
  auto rows = p.log->GetVersionedIntegrationMessages(id, entity, ci::kSBAST);
  // The no-rows case is recognised by the error's text, so it must reach this point unwrapped.
  if (!rows && rows.error().Text() == lib::sql::kNoRows) return std::vector<ci::PlanIntegrationMessage>{};
  if (!rows)
    return std::unexpected(
        base::Error(rows.error().code(), fmt::format("GetIntegrationMessage error: {}", rows.error().Text())));
  return rows;
}

// Returns null on failure and puts the reason into failed; callers test the pointer first and read
// failed only when it is null. The schema is shared because the mapping and the NotEmpty validator
// both use it.
std::shared_ptr<const ci::formatter::Schema> Schema(const Pages& p, std::uint64_t organization_id,
                                                    std::string_view name, base::Result<>& failed) {
  // An unset reader becomes a kUnavailable error instead of a call through an empty handle.
  auto s =
      p.handles.GetSchema
          ? p.handles.GetSchema(organization_id, name)
          : base::Result<ci::formatter::Schema>(std::unexpected(base::Error(base::Code::kUnavailable, "no schemas")));
  if (!s) {
    // A missing schema gets the wording of SchemaFailure, while other errors keep their code and
    // are prefixed with the schema name, as in "Schema SBPurchase: ...".
    failed = std::unexpected(s.error().code() == base::Code::kNotFound
                                 ? ::controller::registry::integration::SchemaFailure(name, s.error())
                                 : base::Error(s.error().code(), fmt::format("Schema {}: {}", name, s.error().Text())));
    return nullptr;
  }
  return std::make_shared<const ci::formatter::Schema>(std::move(*s));
}

// The log rows as the pages list them.
tmpl::Value Rows(const std::vector<ci::PlanIntegrationMessage>& rows) {
  tmpl::List out;
  const auto& states = bridge_messages::response::ReadableStates();
  for (const auto& r : rows) {
    // A state that has no entry in the readable table is shown as its number, so an unknown state
    // still leaves a visible row.
    const auto state = states.find(r.MessageState);
    tmpl::List violations;
    for (const auto& v : r.ResponseMessage.Violations) violations.push_back(tmpl::Value(v));
    out.push_back(tmpl::Value(tmpl::Map{
        {"ID", tmpl::Value(r.ID)},
        {"Type", tmpl::Value(r.ReadableType())},
        {"Version", tmpl::Value(r.Version)},
        {"SentAt", tmpl::Value(r.SentAt.Format("02.01.2006 15:04:05"))},
        {"MessageState", tmpl::Value(static_cast<std::int64_t>(r.MessageState))},
        {"State", tmpl::Value(state == states.end() ? std::to_string(r.MessageState) : state->second)},
        {"Url", tmpl::Value(r.ResponseMessage.Url)},
        {"Violations", tmpl::Value(std::move(violations))},
    }));
  }
  return tmpl::Value(std::move(out));
}

// Uses the same MessageOf conversion as the send, so the page shows the plan in the form from
// which the outgoing message is built.
tmpl::Value Conf(const sb::Record& plan, std::uint64_t organization_id, std::string_view reason) {
  return tmpl::Value(shared::ConfValues(MessageOf(plan), organization_id, reason));
}

// Handles both the view and the send of a purchase. The object, the right, the schema and the plan
// are worked out anew on each request, so a post sends the procedure's current data, and the form
// adds only the files and the reason.
void SendPage(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  sb::Procedure conf{.OrganizationID = user.OrganizationID};
  auto procedure = p.procedures->GetObject(id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  // The right is tested on the loaded object, before the header, lots, files or log rows are
  // fetched.
  if (!procedure->HasAccess(kViewRight)) return shared::Forbidden(c);
  common::DocumentHeader header = p.header(c, "procedure", id, *procedure, user);
  // The header builder can answer the request itself; going on after that would write a second
  // response.
  if (c.Stopped()) return;
  base::Result<> failed;
  auto schema = Schema(p, conf.OrganizationID, "SBPurchase", failed);
  if (!schema) return render::Refusal(c, failed.error());
  auto lots = p.procedures->GetLotList(id, user.UserID);
  if (!lots) return render::Error(c, lots.error());
  sb::Mapped mapped = sb::MapProcedure(*schema, *procedure, *lots, user, p.sources);
  conf.Plan = std::move(mapped.message);
  // The message and the errors are moved out one by one, which leaves mapped.error intact for the
  // next test.
  sb::PlanErrors errors = std::move(mapped.errors);
  // A mapping failure becomes one more entry in the page's error list instead of ending the
  // request, so the user still sees what was mapped.
  if (mapped.error) errors.Append("Сборка данных процедуры", mapped.error->Text());
  // The validator has to be in place before Validate runs, as Validate reports what it finds into
  // the same errors list that the page shows.
  conf.Validators.push_back(ci::validator::NotEmpty(schema));
  (void)conf.Validate(sb::kPurchaseNode, conf.Plan, errors);
  // The form is tied to conf: after ParseForm the posted values are read from conf.SelectedFiles,
  // conf.ChangesFiles and conf.UpdateReason. So conf must outlive the form.
  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");

  auto files = shared::StoredFiles(*p.storage, "procedure", id);
  if (!files) return render::Error(c, files.error());
  // A successful answer can still hold a null pointer, which is taken as an empty file list.
  lib::files::Files stored = *files ? std::move((*files)->Files) : lib::files::Files{};
  // Read before a possible send, so these rows lack the new message; the redirect after a send
  // leads to a new request that reads the log again.
  auto messages = Messages(p, id, "procedure");
  if (!messages) return render::Error(c, messages.error());

  // The tests run left to right: the body is parsed only for a post, and IsValid looks at a form
  // that has been parsed. A failure at any of them falls through to rendering, where form.Fields()
  // goes back to the page.
  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP) && form.IsValid()) {
    auto chosen = Choose(stored, conf.SelectedFiles, conf.ChangesFiles, user, p);
    if (!chosen) return render::Error(c, chosen.error());
    nlohmann::json message = MessageOf(conf.Plan);
    // Both file arrays start empty, and plan.lists below names the same two paths with the ids
    // that belong there. A key renamed here has to be renamed in its path too.
    message["Files"] = nlohmann::json::array();
    message["ChangeInfo"] = {{"Reason", conf.UpdateReason}, {"Files", nlohmann::json::array()}};
    ci::SendPlan plan{.operation = "SendSBPurchase",
                      .organization_id = conf.OrganizationID,
                      .files = std::move(chosen->files),
                      .members = nlohmann::json::object(),
                      .platform = true,
                      .lists = {{.path = {"Files"}, .ids = std::move(chosen->listed)},
                                {.path = {"ChangeInfo", "Files"}, .ids = std::move(chosen->changed)}}};
    if (Failed(c, p.sender->SubmitAndSend("procedure", id, message, ci::kSBAST, plan))) return;
    // The action is logged only once Failed has returned false, so a refused send leaves no "sent"
    // entry.
    p.Log(user, "action", "procedure", id, "Процедура отправлена на ЭТП", {std::string(kLogTag)});
    // The redirect turns the post into a GET, so reloading the resulting page does not send the
    // message again.
    return diverere::tools::Redirect(c, "/registry/procedure/integration/sb/" + shared::Segment(c), 302);
  }

  // Reached by a plain GET and also by a post whose form was not accepted; both are logged as a
  // view.
  p.Log(user, "view", "procedure", id, "Просмотр страницы интеграции с ЭТП", {std::string(kLogTag)});
  tmpl::Context data =
      shared::PageValues(Conf(conf.Plan, conf.OrganizationID, conf.UpdateReason), id, errors,
                         tmpl::Value::From(std::move(header.xrefs)), tmpl::Value::From(std::move(header.links)));
  data.emplace("integrationMessages", Rows(*messages));
  data.emplace("fields", tmpl::Value::From(form.Fields()));
  data.emplace("procedure", tmpl::Value::From(std::move(*procedure)));
  // The stored list can be moved away here because Choose, its only other reader, has finished by
  // now.
  data.emplace("documents", tmpl::Value::From(std::move(stored)));
  render::HTML(c, "procedure/integration/sb-ast.html", std::move(data));
}

// The container's document and the procedure the right is tested on, the protocol's lots and
// the page header; none when answered.
struct Subject {
  ApprovalEntity document;
  std::vector<Lot> lots;
  common::DocumentHeader header;
};

// Returns nothing once a response has been written, so the caller just returns. Otherwise the lots
// match the scope of the container: a single lot or the lots of the whole procedure.
std::optional<Subject> Load(diverere::Context& c, const lib::auth::User& user, const Pages& p,
                            const documents::DocContainer& container) {
  auto loaded = shared::LoadContainerDocument(
      c, user, {.clients = p.clients, .procedures = *p.procedures, .header = p.header, .right = kViewRight}, container);
  if (!loaded) return std::nullopt;
  Subject out{.document = std::move(loaded->document), .lots = {}, .header = std::move(loaded->header)};
  if (loaded->lot_procedure) {
    // For a container on a lot, EntityID is the lot's id. GetLotByID takes the id in its encrypted
    // form, hence the conversion; the protocol then covers this lot alone.
    auto lot = p.procedures->GetLotByID(p.ids.EncryptURLUint(container.EntityID), user.UserID);
    if (!lot) {
      render::Error(c, lot.error());
      return std::nullopt;
    }
    out.lots.push_back(std::move(*lot));
  } else {
    auto lots = p.procedures->GetLotList(out.document.ProcId, user.UserID);
    if (!lots) {
      render::Error(c, lots.error());
      return std::nullopt;
    }
    out.lots = std::move(*lots);
  }
  return out;
}

// The plan is mapped twice: first without form values, so that the page can be shown, and again by
// RemapProtocol once the post has supplied the protocol type and the session.
void ProtocolPage(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  sb::Protocol conf{.OrganizationID = user.OrganizationID};
  auto container = shared::LiveContainer(*p.store, id, user);
  if (!container) return render::Error(c, container.error());
  auto subject = Load(c, user, p, *container);
  if (!subject) return;
  // Two ids are in play from here on: id is the container's and keys the message log and the send,
  // while procedure_id keys the sessions and references. It is copied because the document is
  // moved away at the end.
  const std::uint64_t procedure_id = subject->document.ProcId;
  base::Result<> failed;
  auto schema = Schema(p, conf.OrganizationID, "SBGenericProtocol", failed);
  if (!schema) return render::Refusal(c, failed.error());
  sb::Mapped mapped = sb::MapProtocol(*schema, subject->document, subject->lots, *container);
  conf.Plan = std::move(mapped.message);
  sb::PlanErrors errors = std::move(mapped.errors);
  if (mapped.error) errors.Append("Сборка данных протокола", mapped.error->Text());
  conf.Validators.push_back(ci::validator::NotEmpty(schema));
  (void)conf.Validate(sb::kProtocolNode, conf.Plan, errors);

  auto form = lib::vezede::New(conf, p.binder, user.SessionID, "vezede");
  // The validators must be set before IsValid is called in the post branch, or an empty protocol
  // type would pass.
  form.SetValidators({{"protocol_type", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  if (auto* kind = form.GetField("protocol_type")) {
    kind->Required = true;
    for (const auto& [value, label] : bridge_messages::sb_ast::tender::ProtocolNames)
      kind->Options.push_back({.Value = std::string(value), .Label = std::string(label)});
  }
  // Holds the ids offered in the session list, so that the post can be checked against them.
  std::set<std::uint64_t> closed;
  if (auto sessions = p.commission->GetInactiveSessions(user, procedure_id); sessions) {
    if (auto* choice = form.GetField("commissions"))
      for (const auto& s : *sessions) {
        choice->Options.push_back({.Value = std::to_string(s.SessionID), .Label = SessionOption(s)});
        closed.insert(s.SessionID);
      }
  } else {
    // Failing to read the sessions does not close the page. The set stays empty, so a post that
    // names a session is refused below, while one without a session can go on.
    logger::Print(fmt::format("closed sessions of procedure {}: {}", procedure_id, sessions.error().Text()));
  }
  auto messages = Messages(p, id, "protocol");
  if (!messages) return render::Error(c, messages.error());
  auto refs = p.refs->GetProcedureRefs(user, procedure_id);
  if (!refs)
    return render::Error(
        c, base::Error(refs.error().code(), fmt::format("GetProcedureRefs error: {}", refs.error().Text())));
  // Added before the post branch, so RemapProtocol receives a list that already holds this entry.
  if (refs->ETPIntegrationStatus.StateId != kSigned)
    errors.Append(std::string(kNotSigned), std::string(kNotSignedText));

  if (c.Request.IsPost() && form.ParseForm(c.Request.HTTP) && form.IsValid()) {
    // Only a closed session of this procedure: its decisions are what the protocol records.
    bool chosen_ok = true;
    // A CommissionID of 0 means that no session was chosen and passes. With closed sessions {12,
    // 15}, a posted 14 marks the field with kUnknownSession and nothing is sent.
    if (conf.CommissionID != 0 && !closed.contains(conf.CommissionID)) {
      if (auto* choice = form.GetField("commissions")) choice->Error = std::string(kUnknownSession);
      chosen_ok = false;
    }
    // When the session was refused, remapped is an empty success, which says nothing about the
    // plan; for that reason each later test also asks for chosen_ok.
    auto remapped =
        chosen_ok ? conf.RemapProtocol(subject->document, subject->lots, user, errors, p.sources) : base::Result<>();
    // This failure is recognised by its text and shown beside the protocol type field, where the
    // user can correct it.
    if (chosen_ok && !remapped && remapped.error().Text() == sb::kUnknownKind)
      if (auto* kind = form.GetField("protocol_type")) kind->Error = std::string(sb::kUnknownKind);
    if (chosen_ok && remapped) {
      // The protocol message has one file list only, so no changed ids are passed and
      // chosen->changed stays empty.
      auto chosen = Choose(container->LinkedFiles, conf.SelectedFiles, {}, user, p);
      if (!chosen) return render::Error(c, chosen.error());
      nlohmann::json message = MessageOf(conf.Plan);
      message["Files"] = nlohmann::json::array();
      message["Type"] = conf.ProtocolType;
      // The platform's flag is the reverse of the form's: Final set to true gives
      // AdditionalStagesRequired false.
      message["Options"] = {{"AdditionalStagesRequired", !conf.Final}};
      // The key is left out when no reason was given, rather than sent as an empty text.
      if (!conf.UpdateReason.empty()) message["FilesChangeReason"] = conf.UpdateReason;
      ci::SendPlan plan{.operation = "SendSBProtocol",
                        .organization_id = conf.OrganizationID,
                        .files = std::move(chosen->files),
                        .members = nlohmann::json::object(),
                        .platform = true,
                        .lists = {{.path = {"Files"}, .ids = std::move(chosen->listed)}}};
      if (Failed(c, p.sender->SubmitAndSend("protocol", id, message, ci::kSBAST, plan))) return;
      // The action log files this under "doc_container", whereas the message log and the send use
      // "protocol" for the same id.
      p.Log(user, "action", "doc_container", id, "Документ отправлен на ЭТП",
            {std::string(kLogTag), "КонтейнерыДокументов"});
      return diverere::tools::Redirect(c, "/registry/procedure/integration/sb_protocol/" + shared::Segment(c), 302);
    }
  }

  tmpl::Context data = shared::PageValues(Conf(conf.Plan, conf.OrganizationID, conf.UpdateReason), id, errors,
                                          tmpl::Value::From(std::move(subject->header.xrefs)),
                                          tmpl::Value::From(std::move(subject->header.links)));
  data.emplace("integrationMessages", Rows(*messages));
  data.emplace("fields", tmpl::Value::From(form.Fields()));
  // Under the "procedure" key the template receives the container's document, an ApprovalEntity,
  // and not the procedure object that SendPage passes.
  data.emplace("procedure", tmpl::Value::From(std::move(subject->document)));
  data.emplace("xlinks", tmpl::Value::From(std::move(subject->header.xlinks)));
  data.emplace("documents", tmpl::Value::From(container->LinkedFiles));
  render::HTML(c, "procedure/integration/sb-ast-protocol.html", std::move(data));
}

// The poll is given the user and no procedure id; the id in the address serves only to lead back
// to the page the link was on.
void RefreshProcedures(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  shared::Refreshed(c, p.polls->ObjectStatusProcedures(user),
                    "/registry/procedure/integration/sb/" + shared::Segment(c) + "/");
}

void RefreshProtocols(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  shared::Refreshed(c, p.polls->ObjectStatusProtocols(user),
                    "/registry/procedure/integration/sb_protocol/" + shared::Segment(c) + "/");
}

}  // namespace

std::string SessionOption(const lib::commission::Session& s) {
  return fmt::format("Заседаие №{} от {}", s.SessionID, s.DateStart.Format("02.01.2006"));
}

// Only the exact 19-character layout with a blank between date and time is read. A text with a
// fraction or a zone suffix has another length and yields the current date.
std::string CreatedDate(std::string_view created) {
  using namespace std::chrono;
  // Checks the bounds before indexing and accepts decimal digits only, so signs and blanks fail.
  // For "05" out goes 0, then 0 * 10 + 5 = 5.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > created.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (created[i] < '0' || created[i] > '9') return false;
      out = out * 10 + (created[i] - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The size test stands first, so the separator positions exist when they are indexed. The time
  // is checked although it is not printed: an hour of 24 makes the whole text unreadable.
  const bool reads = created.size() == 19 && digits(0, 4, y) && created[4] == '-' && digits(5, 2, mo) &&
                     created[7] == '-' && digits(8, 2, d) && created[10] == ' ' && digits(11, 2, h) &&
                     created[13] == ':' && digits(14, 2, mi) && created[16] == ':' && digits(17, 2, sec) && h <= 23 &&
                     mi <= 59 && sec <= 59;
  // Catches what digits alone cannot: 30 February parses as numbers but is not ok(). The value is
  // built even after a failed parse and matters only together with reads.
  const year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
  if (reads && day.ok()) return fmt::format("{:04}-{:02}-{:02}", y, mo, d);
  // system_clock counts in UTC, so near midnight this day can differ from the server's local one.
  const year_month_day today{floor<days>(system_clock::now())};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                     static_cast<unsigned>(today.day()));
}

// The lambdas capture the client pointers by value, so the clients live as long as the handlers.
// Without a client the matching source stays an empty function.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, common::DocumentGUIData header,
                                   Handles handles) {
  using diverere::Methods;
  auto commission = deps.clients.commission;
  auto procedures = deps.clients.procedure;
  ci::formatter::Context ctx;
  ctx.directory = shared::Directory(deps);
  sb::Sources sources{.pool = deps.pool, .ctx = std::move(ctx), .proposals = {}, .proposal = {}, .decisions = {}};
  if (procedures) {
    sources.proposals = [procedures](std::uint64_t procedure_id, const lib::auth::User& user) {
      return procedures->GetProcedureProposals(procedure_id, user.UserID);
    };
    sources.proposal = [procedures](std::uint64_t procedure_id, std::uint64_t proposal_id,
                                    const lib::auth::User& user) {
      return procedures->GetProcedureProposal(procedure_id, proposal_id, user.UserID);
    };
  }
  if (commission)
    sources.decisions = [commission](const lib::auth::User& user, std::uint64_t session_id)
        -> base::Result<std::vector<lib::commission::decisions::SessionDecision>> {
      // The session context carries more than is needed; only the DecisionParams of its protocol
      // decisions are moved out, in their order.
      auto context = commission->GetSessionContext(user, session_id);
      if (!context) return std::unexpected(context.error());
      std::vector<lib::commission::decisions::SessionDecision> out;
      out.reserve(context->ProtocolDecisions.size());
      for (auto& d : context->ProtocolDecisions) out.push_back(std::move(d.DecisionParams));
      return out;
    };
  Pages pages{shared::Served::From(deps, "trading platform")};
  pages.procedures = procedures;
  pages.clients = deps.clients.document_entity_clients;
  pages.refs = deps.clients.refs;
  pages.commission = commission;
  pages.binder = shared::StrictBinder(deps);
  pages.header = std::move(header);
  pages.handles = std::move(handles);
  pages.sources = std::move(sources);
  // From here on Pages is const and owned jointly by the bound handlers, so all fields have to be
  // set above this line.
  auto shared_pages = std::make_shared<const Pages>(std::move(pages));
  auto bind = shared::Bind(shared_pages, "trading platform pages are not served");
  namespace auth = middleware::authentication;
  // The parameters header and handles were moved into pages above and must not be read again; the
  // intake route takes its copies from the shared object.
  auto intake = ProposalsRoute(deps, shared_pages->header, shared_pages->handles);
  // The refreshes poll on GET too, as their links do: one-click rows.
  return {
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/sb/:cryptId/", bind(SendPage)),
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/sb_protocol/:cryptId/", bind(ProtocolPage)),
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/sb_update_states_proc/:cryptId/",
                     bind(RefreshProcedures))
          .OneClick(),
      auth::SignedIn(Methods::kForm, "/registry/procedure/integration/sb_update_states_protocol/:cryptId/",
                     bind(RefreshProtocols))
          .OneClick(),
      std::move(intake),
  };
}

}  // namespace controller::registry::procedure::integration::sb_ast
